// The player started from another working folder, through a link on the PATH
// or by the link's own path (as a desktop entry starts it), shows the logo and
// the about texts of the files beside its real program file.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

const QString kPrefix = "Lumo Test Brand V";
const QString kTag = "9.8.7-test";
const QString kTitle = kPrefix + kTag;
const QString kAboutText = "About text from beside the program.\nIts second line.";
// Where the window shows the logo and the about button.
const QRect kLogo(15, 618, 200, 27);
const QPoint kAboutButtonCentre(949 + 24, 607 + 24);

// Runs a tool and returns its standard output; ok tells whether it ended with 0.
QString toolOutput(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool finished = p.waitForFinished(30000);
    if (!finished)
        p.kill();
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool xdotool(const QStringList& args)
{
    bool ok = false;
    toolOutput("xdotool", args, &ok);
    return ok;
}

// Position and size of the top-level window with this exact title, or an empty rectangle.
QRect findWindow(const QString& title)
{
    const QString info = toolOutput("xwininfo", {"-name", title});
    auto field = [&](const char* name) {
        const auto m = QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(name)).match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const int width = field("Width");
    if (width <= 0)
        return {};
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), width, field("Height")};
}

QRect waitForWindow(const QString& title)
{
    QDeadlineTimer deadline(30000);
    QRect r;
    while ((r = findWindow(title)).isEmpty() && !deadline.hasExpired())
        QThread::msleep(100);
    return r;
}

// The pixels of a rectangle of the screen, as the X server shows them.
QImage grabScreen(const QRect& r)
{
    const QString input = QString("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(r.x()).arg(r.y());
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-f", "x11grab", "-video_size", QString("%1x%2").arg(r.width()).arg(r.height()),
                            "-i", input, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(30000);
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    if (bytes.size() != qsizetype(r.width()) * r.height() * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), r.width(), r.height(), r.width() * 3,
                  QImage::Format_RGB888)
        .copy();
}

// A logo no build ships: colour bands that change along both axes.
QImage testLogo()
{
    QImage logo(kLogo.size(), QImage::Format_RGB888);
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            logo.setPixelColor(x, y, QColor((x * 7) % 256, (y * 9) % 256, (x / 10) * 12 % 256));
    return logo;
}

class PlayerDataFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path bin = lumotest::binDir();
        fs::create_directories(m_program + "/img");
        fs::copy_file(bin / "lumoplayer", m_program + "/lumoplayer");
        fs::copy_file(bin / "layout.ini", m_program + "/layout.ini");
        ASSERT_TRUE(testLogo().save(QString::fromStdString(m_program + "/img/logo.png")));
        {
            QSettings about(QString::fromStdString(m_program + "/about.ini"), QSettings::IniFormat);
            about.setValue("ABOUT/TEXT_WORD", kAboutText);
            about.setValue("BRAND/UI_PREFIX_STRING", kPrefix);
            QSettings version(QString::fromStdString(m_program + "/Version.ini"), QSettings::IniFormat);
            version.setValue("VERSION/UI_TAG_STRING", kTag);
        }
        fs::create_directories(m_dir.file("links"));
        fs::create_symlink("../lumo player/lumoplayer", m_dir.file("links/lumoplayer"));
        fs::create_directories(m_dir.file("work"));
    }
    void TearDown() override
    {
        if (m_player && m_player->state() != QProcess::NotRunning) {
            m_player->kill();
            m_player->waitForFinished();
        }
    }

    // Starts the player in the working folder "work" with program and arguments.
    void start(const QString& program, const QStringList& args)
    {
        m_player = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("SDL_AUDIODRIVER", "dummy");
        m_player->setProcessEnvironment(env);
        m_player->setWorkingDirectory(QString::fromStdString(m_dir.file("work")));
        m_player->setProcessChannelMode(QProcess::MergedChannels);
        m_player->start(program, args);
        ASSERT_TRUE(m_player->waitForStarted());
    }
    QString links() const { return QString::fromStdString(m_dir.file("links")); }
    QString program() const { return QString::fromStdString(m_program); }

    // Waits until the window shows the test logo where the logo belongs.
    bool showsLogo(const QRect& window)
    {
        const QImage expected = testLogo();
        QDeadlineTimer deadline(20000);
        while (grabScreen(kLogo.translated(window.topLeft())) != expected)
            if (deadline.hasExpired())
                return false;
        return true;
    }

    lumotest::TempDir m_dir;
    std::string m_program = m_dir.file("lumo player");
    std::unique_ptr<QProcess> m_player;
};

TEST_F(PlayerDataFiles, StartedByNameThroughThePath)
{
    // As from a shell: a bare name that PATH finds as a link.
    start("env", {"PATH=" + links() + ":" + qEnvironmentVariable("PATH"), "lumoplayer"});
    const QRect window = waitForWindow(kTitle);
    ASSERT_FALSE(window.isEmpty()) << toolOutput("xwininfo", {"-root", "-tree"}).toStdString();
    EXPECT_TRUE(showsLogo(window));

    // The about box: its title, and its text as the box copies it.
    const QPoint button = window.topLeft() + kAboutButtonCentre;
    ASSERT_TRUE(xdotool({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"}));
    const QRect box = waitForWindow("About " + kTitle);
    ASSERT_FALSE(box.isEmpty()) << toolOutput("xwininfo", {"-root", "-tree"}).toStdString();
    const QPoint firstLine = box.topLeft() + QPoint(box.width() / 2, 24);
    xdotool({"mousemove", QString::number(firstLine.x()), QString::number(firstLine.y()), "click", "--repeat", "3", "1"});
    xdotool({"key", "ctrl+a", "ctrl+c"});
    QString copied;
    QDeadlineTimer deadline(10000);
    // The box shows the text of "about.ini" first, then the list of keys.
    const QString expected = kAboutText + "\n\n";
    while (!(copied = toolOutput("xclip", {"-o", "-selection", "clipboard"})).startsWith(expected)
           && !deadline.hasExpired())
        QThread::msleep(100);
    EXPECT_TRUE(copied.startsWith(expected)) << copied.toStdString();
}

TEST_F(PlayerDataFiles, StartedByTheLinksPath)
{
    // As a desktop entry or a file manager starts it: the full path of the link.
    start(links() + "/lumoplayer", {});
    const QRect window = waitForWindow(kTitle);
    ASSERT_FALSE(window.isEmpty()) << toolOutput("xwininfo", {"-root", "-tree"}).toStdString();
    EXPECT_TRUE(showsLogo(window));
    // Its application folder is the real program folder, not the link's or the working folder.
    QDeadlineTimer deadline(10000);
    QString output;
    while (!output.contains("Path:  \"" + program() + "\"") && !deadline.hasExpired()) {
        m_player->waitForReadyRead(100);
        output += QString::fromLocal8Bit(m_player->readAll());
    }
    EXPECT_TRUE(output.contains("Path:  \"" + program() + "\"")) << output.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
