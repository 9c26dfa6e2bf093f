// Two player processes side by side: the second hands its recording to the
// first, or warns, and a killed player does not block the next one.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

QString binDir() { return QString::fromStdString(lumotest::binDir()); }

QString windowTitles();

class Player {
public:
    // display: the X display to use (the test's own one when empty).
    explicit Player(const QStringList& args, const QString& display = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        env.insert("SDL_AUDIODRIVER", "dummy");
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(binDir());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(binDir() + "/lumoplayer", args);
        EXPECT_TRUE(m_process.waitForStarted());
    }
    // Waits for the end without a limit: the next start must find the segment's
    // owner lock and the local ports released.
    ~Player()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
    // Waits for a line of the player's debug output after position `from`;
    // returns where it was found, or -1.
    qsizetype waitForOutput(const QString& text, qsizetype from = 0, int limitMs = 60000)
    {
        QDeadlineTimer deadline(limitMs);
        for (;;) {
            m_output += QString::fromLocal8Bit(m_process.readAll());
            const qsizetype at = m_output.indexOf(text, from);
            if (at >= 0 || deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return at;
            m_process.waitForReadyRead(100);
        }
    }
    bool exitsWith(int code, int limitMs = 30000)
    {
        return m_process.waitForFinished(limitMs) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == code;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    void kill()
    {
        m_process.kill(); // SIGKILL: no chance to clean anything up
        m_process.waitForFinished(-1);
    }
    const QString& output() const { return m_output; }
    // What the player printed and how it ended, for a failure message.
    std::string report()
    {
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(1000);
        m_output += QString::fromLocal8Bit(m_process.readAll());
        QString state = QStringLiteral("still running");
        if (ended)
            state = m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                   : QStringLiteral("exited with %1").arg(m_process.exitCode());
        return (m_output + "\n[player " + state + "; windows:\n" + windowTitles() + "]").toStdString();
    }
    qint64 pid() const { return m_process.processId(); }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }

private:
    QProcess m_process;
    QString m_output;
};

// Top-level window titles on the X server.
QString windowTitles()
{
    QProcess tree;
    tree.start("xwininfo", {"-root", "-tree"});
    tree.waitForFinished();
    return QString::fromLocal8Bit(tree.readAllStandardOutput());
}

bool waitForWindow(const QString& title, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!windowTitles().contains('"' + title + '"')) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

class Recordings {
public:
    static Recordings& get()
    {
        static Recordings r;
        return r;
    }
    QString first() const { return QString::fromStdString(m_dir.file("first.lumo")); }
    QString second() const { return QString::fromStdString(m_dir.file("second call.lumo")); }

private:
    Recordings()
    {
        lumotest::makeFixture({"-o", m_dir.file("first.lumo"), "--duration", "60000", "--local", "h264:176x144:5:32",
                               "--remote", "h264:176x144:5:32", "--streams", "local,remote,audio"});
        lumotest::makeFixture({"-o", m_dir.file("second call.lumo"), "--duration", "60000", "--streams", "local,audio",
                               "--local", "h264:176x144:5:32"});
    }
    lumotest::TempDir m_dir;
};

const QString kTitle = "Ostrel LumoPlayer V1.0.0";

} // namespace

TEST(PlayerInstances, SecondStartWithAPathHandsItToTheFirst)
{
    Player first({Recordings::get().first()});
    const qsizetype started = first.waitForOutput("playThread run");
    ASSERT_GE(started, 0) << first.report();

    Player second({Recordings::get().second()});
    EXPECT_TRUE(second.exitsWith(0));
    EXPECT_FALSE(second.output().contains("playThread")); // no window, no playback of its own

    const qsizetype handed = first.waitForOutput("SharedMemory \"" + Recordings::get().second() + "\"", started);
    ASSERT_GE(handed, 0) << first.output().toStdString();
    const qsizetype restarted = first.waitForOutput("PlayStoped", handed);
    ASSERT_GE(restarted, 0) << first.output().toStdString();
    EXPECT_GE(first.waitForOutput("playThread run", restarted), 0);
    EXPECT_TRUE(first.running());
}

TEST(PlayerInstances, SecondStartWithoutAPathWarnsAndLeavesTheFirstAlone)
{
    Player first({});
    ASSERT_TRUE(waitForWindow(kTitle)) << first.report();
    Player second({});
    EXPECT_TRUE(waitForWindow("Warning !")) << windowTitles().toStdString();
    EXPECT_GE(second.waitForOutput("Attach to shared memory segment."), 0);
    EXPECT_TRUE(second.running()); // the box waits for the user
    second.kill();
    EXPECT_TRUE(first.running());

    // More than one argument: nothing handed over, silent exit.
    Player third({Recordings::get().first(), Recordings::get().second()});
    EXPECT_TRUE(third.exitsWith(0));
    EXPECT_LT(first.waitForOutput("SharedMemory", 0, 1000), 0);
}

TEST(PlayerInstances, AKilledPlayerIsReplacedByTheNextStart)
{
    {
        Player doomed({});
        ASSERT_TRUE(waitForWindow(kTitle)) << doomed.report();
        doomed.kill();
    }
    Player next({});
    ASSERT_TRUE(waitForWindow(kTitle)) << next.report();
    EXPECT_FALSE(windowTitles().contains("\"Warning !\""));
    EXPECT_TRUE(next.running());

    // And it really is the first instance now: it takes hand-overs.
    Player handOver({Recordings::get().second()});
    EXPECT_TRUE(handOver.exitsWith(0));
    EXPECT_GE(next.waitForOutput("SharedMemory \"" + Recordings::get().second() + "\""), 0) << next.output().toStdString();
}

// kill, Ctrl+C and logging out end the player at once and cleanly: the next
// start is the first instance again.
TEST(PlayerInstances, QuitSignalsEndThePlayerAndFreeTheSegment)
{
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(nSignal);
        {
            Player playing({Recordings::get().first()});
            ASSERT_GE(playing.waitForOutput("playThread run"), 0) << playing.report();
            ASSERT_EQ(::kill(pid_t(playing.pid()), nSignal), 0);
            // Ended by the signal, not by the end of the 60 s recording: the limit
            // is well below the time left to play, and well above what a
            // sanitizer build on a loaded machine needs to tear the player down.
            EXPECT_TRUE(playing.exitsWith(0, 30000)) << playing.report();
            EXPECT_GE(playing.waitForOutput("quitting", 0, 1000), 0);
        }
        Player next({});
        ASSERT_TRUE(waitForWindow(kTitle)) << next.report();
        EXPECT_LT(next.waitForOutput("Attach to shared memory segment", 0, 500), 0) << "the segment was free";
        EXPECT_LT(next.waitForOutput("Took over", 0, 10), 0) << "released, not left behind";
        next.kill();
    }
}

// When the X server goes away after playback has ended, the player ends
// without a crash (no thread is left using the display while the program's
// objects are torn down).
TEST(PlayerInstances, LostDisplayEndsThePlayerWithoutACrash)
{
    // An X server of this test's own, on a display nobody uses.
    int number = 90 + int(getpid() % 100);
    while (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number)) || QFile::exists(QString("/tmp/.X%1-lock").arg(number)))
        ++number;
    const QString display = QString(":%1").arg(number);
    QProcess xvfb;
    xvfb.start("Xvfb", {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted());
    QDeadlineTimer ready(30000);
    while (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number)) && !ready.hasExpired())
        QThread::msleep(50);
    QThread::msleep(300);

    lumotest::TempDir dir;
    const std::string path = dir.file("short.lumo");
    lumotest::makeFixture({"-o", path, "--duration", "2000", "--streams", "local,audio", "--local", "h264:176x144:5:32"});
    Player player({QString::fromStdString(path)}, display);
    ASSERT_GE(player.waitForOutput("playThread run"), 0) << player.output().toStdString();
    ASSERT_GE(player.waitForOutput("readFinish"), 0) << player.output().toStdString();
    QThread::msleep(500); // playback has ended; the screen thread idles on the display
    xvfb.kill();
    xvfb.waitForFinished();
    ASSERT_TRUE(player.exitsWith(1, 20000) || !player.running()) << player.output().toStdString();
    EXPECT_FALSE(player.crashed()) << player.output().toStdString();
    EXPECT_FALSE(player.output().contains("AddressSanitizer")) << player.output().toStdString();
    EXPECT_FALSE(player.output().contains("runtime error")) << player.output().toStdString();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
