// Player pieces that need no window: the instance segment protocol, the
// process list, the converter command line and the dialog's texts.
#include "TestSupport.h"

#include "AppDirectory.h"
#include "ConverterCommand.h"
#include "ConverterProcesses.h"
#include "OwnedSegment.h"
#include "LumoConvert.h"
#include "ProcessKiller.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Builds a string of n copies of one character, used below to hit exact length limits in the
// segment, the status line and the converter path.
QString repeated(QChar c, int n) { return QString(n, c); }

} // namespace

TEST(InstanceSegment, ByteLayoutIsQDataStreamOfOneString)
{
    // QDataStream writes a string as a 32-bit big-endian byte count followed by big-endian UTF-16
    // code units, so three characters give a count of 6 and ten bytes in all.
    const QByteArray bytes = CInstanceSegment::encode(QStringLiteral("/a\u00e9"));
    const QByteArray expected("\x00\x00\x00\x06\x00/\x00\x61\x00\xe9", 10);
    EXPECT_EQ(bytes, expected);
}

TEST(InstanceSegment, DecodeTable)
{
    struct {
        QByteArray bytes;
        QString path;
    } const cases[] = {
        {QByteArray(200, '\0'), QString()},                                          // nothing pending
        {CInstanceSegment::encode("/home/u/call.lumo"), "/home/u/call.lumo"},
        {CInstanceSegment::encode(repeated('x', 98)), repeated('x', 98)},            // exactly fills 200 bytes
        {CInstanceSegment::encode(repeated('x', 99)), QString()},                    // cut by the writer: ignored
        {QByteArray("\xff\xff\xff\xff", 4) + QByteArray(196, '\0'), QString()},      // a null string
    };
    for (const auto& c : cases) {
        // left() and the padding on the next line keep every case exactly kSize bytes, the size
        // decode sees in a real segment.
        QByteArray segment = c.bytes.left(CInstanceSegment::kSize);
        segment.append(QByteArray(CInstanceSegment::kSize - segment.size(), '\0'));
        EXPECT_EQ(CInstanceSegment::decode(segment), c.path) << c.path.size();
        EXPECT_TRUE(CInstanceSegment::decode(segment).isEmpty() == c.path.isEmpty());
    }
}

// The first open creates the segment and owns it; a later open in the same process finds it owned
// and becomes the hand-over side.
TEST(InstanceSegment, SecondInstanceHandsItsPathToTheFirst)
{
    CInstanceSegment first;
    ASSERT_EQ(first.open(), CInstanceSegment::Role::First);
    EXPECT_EQ(first.takePending(), QString());
    {
        CInstanceSegment second;
        ASSERT_EQ(second.open(), CInstanceSegment::Role::Second);
        for (const QString& path : {QStringLiteral("/tmp/\u00fcber call.lumo"), repeated('p', 98), repeated('q', 99)}) {
            // handOver succeeds even for the 99-character path; the first instance then reads an
            // empty path, because the encoded request no longer fits.
            ASSERT_TRUE(second.handOver(path));
            const QString expected = path.size() <= 98 ? path : QString();
            EXPECT_EQ(first.takePending(), expected);
            EXPECT_EQ(first.takePending(), QString()); // taken once, then the segment is clear
        }
    }
    // The hand-over process has gone; the first instance still owns the segment.
    CInstanceSegment third;
    // The third instance still gets Second because first is alive until the end of the test, even
    // after second has been destroyed.
    EXPECT_EQ(third.open(), CInstanceSegment::Role::Second);
}

TEST(InstanceSegment, SegmentLeftByADeadPlayerIsTakenOver)
{
    // A segment nobody owns, holding a stale request: what a killed player leaves.
    QSharedMemory stale(QString::fromLatin1(CInstanceSegment::kKey));
    // The segment exists under the instance key but nobody holds it as an owner; open is still
    // expected to report First here.
    ASSERT_TRUE(stale.create(CInstanceSegment::kSize));
    const QByteArray request = CInstanceSegment::encode("/old/request.lumo");
    stale.lock();
    memcpy(stale.data(), request.constData(), size_t(request.size()));
    stale.unlock();

    CInstanceSegment next;
    EXPECT_EQ(next.open(), CInstanceSegment::Role::First);
    // The pending bytes written above are dropped on takeover, not returned by takePending.
    EXPECT_EQ(next.takePending(), QString()); // the stale request is not replayed
    CInstanceSegment another;
    EXPECT_EQ(another.open(), CInstanceSegment::Role::Second);
}

// The conversion lock: a lock segment that a crashed player left is taken
// over like the instance segment; one that a live player holds is not.
TEST(ConversionLock, ALockLeftByACrashedPlayerIsTakenOver)
{
    // The key is written out here and must match the one endStrayConverter checks.
    const QString key = QStringLiteral("SMForLumoConvert");
    {
        QSharedMemory stale(key);
        ASSERT_TRUE(stale.create(1)); // nobody owns it: what a crashed player leaves
        EXPECT_TRUE(endStrayConverter());
    }
    {
        // While this COwnedSegment holds the lock, endStrayConverter treats the conversion as
        // running and returns false.
        COwnedSegment live(key, 1);
        ASSERT_EQ(live.take(), COwnedSegment::Take::Owned);
        EXPECT_FALSE(endStrayConverter()) << "another player is checking or converting";
    }
    // Once live has gone out of scope at the closing brace, the lock is free again and the check
    // succeeds.
    EXPECT_TRUE(endStrayConverter());
    QSharedMemory probe(key);
    // create only succeeds if no segment with this key exists, which shows the check released
    // whatever it opened.
    EXPECT_TRUE(probe.create(1)) << "the check leaves no segment behind";
}

// The record of the running converter: its process id and start time, gone
// once the converter is forgotten.
TEST(ConversionLock, ConverterRecordNamesTheProcessAndItsStart)
{
    lumotest::TempDir dir;
    // The record path is derived from XDG_RUNTIME_DIR, so pointing it at a temporary folder keeps
    // the test off the real record; it is unset again at the end.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.path()));
    EXPECT_EQ(converterRecordPath(), QString::fromStdString(dir.file("lumoplayer-converter.pid")));
    QProcess child;
    child.start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    const quint64 start = processStartTime(child.processId());
    EXPECT_GT(start, 0u);
    rememberConverter(child.processId());
    QFile record(converterRecordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // The record is one line: process id, a space, the start time, then a newline.
    EXPECT_EQ(record.readAll(), QByteArray::number(child.processId()) + ' ' + QByteArray::number(start) + '\n');
    // forgetConverter removes the record only for the process id it names.
    forgetConverter(child.processId() + 1); // another process: the record stays
    EXPECT_TRUE(QFile::exists(converterRecordPath()));
    forgetConverter(child.processId());
    EXPECT_FALSE(QFile::exists(converterRecordPath()));
    child.kill();
    child.waitForFinished();
    // After the child is killed and reaped its id no longer resolves, and processStartTime reports
    // 0.
    EXPECT_EQ(processStartTime(child.processId()), 0u);
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(ProcessKiller, EndsOnlyTheNamedProcessesIgnoringCase)
{
    lumotest::TempDir dir;
    // Names carry this test's process id so no other process on the machine can match them.
    const QString doomed = QStringLiteral("lumokill%1").arg(getpid());
    const QString kept = QStringLiteral("lumokeep%1").arg(getpid());
    for (const QString& name : {doomed, kept})
        ASSERT_TRUE(QFile::copy("/bin/sleep", QString::fromStdString(dir.file(name.toStdString()))));
    QProcess a, b, c;
    a.start(QString::fromStdString(dir.file(doomed.toStdString())), {"60"});
    b.start(QString::fromStdString(dir.file(doomed.toStdString())), {"60"});
    c.start(QString::fromStdString(dir.file(kept.toStdString())), {"60"});
    ASSERT_TRUE(a.waitForStarted() && b.waitForStarted() && c.waitForStarted());
    EXPECT_EQ(processExecutableName(long(a.processId())), doomed);

    // The upper-case name still matches both copies, and the call returns how many processes it
    // ended; the signal makes QProcess report CrashExit.
    EXPECT_EQ(terminateProcessesNamed(doomed.toUpper()), 2);
    EXPECT_TRUE(a.waitForFinished(10000));
    EXPECT_TRUE(b.waitForFinished(10000));
    EXPECT_EQ(a.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(c.state(), QProcess::Running);
    // A second call finds nothing left with that name and returns 0.
    EXPECT_EQ(terminateProcessesNamed(doomed), 0);
    c.kill();
    c.waitForFinished();
}

// Every command starts with -u and the encoded input; -o appears only when an output is given, -l
// gives the id count then the ids in order, -s the value passed in, and -f mp4 only for Mp4.
TEST(ConverterCommand, ArgumentsForEachChoice)
{
    using lumo::MovieFormat;
    struct {
        QString output;
        QList<int> ids;
        MovieFormat format;
        QStringList tail;
    } const cases[] = {
        {QString(), {}, MovieFormat::Mov, {"-l", "0", "-s", "4500"}},
        {QString(), {2, 0, 7}, MovieFormat::Mov, {"-l", "3", "2", "0", "7", "-s", "4500"}},
        {"/out/call.lumo", {5}, MovieFormat::Mov, {"-o", base64Utf16Le("/out/call.lumo"), "-l", "1", "5", "-s", "4500"}},
        {QString(), {2}, MovieFormat::Mp4, {"-l", "1", "2", "-s", "4500", "-f", "mp4"}},
    };
    for (const auto& c : cases) {
        const ConverterCommand cmd = buildConverterCommand("/opt/lumo", "/rec/call.lumo", c.output, c.ids, 4500, c.format);
        EXPECT_EQ(cmd.program, "/opt/lumo/lumoconverter");
        EXPECT_EQ(cmd.arguments, QStringList({"-u", base64Utf16Le("/rec/call.lumo")}) + c.tail);
    }
}

TEST(ConverterCommand, PathsTravelAsBase64OfUtf16LittleEndian)
{
    // Two characters are four UTF-16LE bytes, which base64 renders as eight characters including
    // two padding signs.
    EXPECT_EQ(base64Utf16Le("a/"), "YQAvAA==");
    const QString longPath = "/r/" + repeated(QChar(0x901a), 1500) + "/\u00e9t\u00e9.lumo";
    const ConverterCommand cmd = buildConverterCommand("/x", longPath, QString(), {}, 4500);
    // Index 1 is the encoded input path that follows -u.
    const QByteArray raw = QByteArray::fromBase64(cmd.arguments.at(1).toLatin1());
    ASSERT_EQ(raw.size(), longPath.size() * 2); // nothing cut, however long
    QString back;
    for (int i = 0; i < raw.size(); i += 2)
        back.append(QChar(char16_t(uchar(raw[i]) | (uchar(raw[i + 1]) << 8))));
    EXPECT_EQ(back, longPath);
}

TEST(ConverterCommand, MessageForEveryExitCode)
{
    const char* const messages[] = {
        "Conversion completed.",
        "Wrong input directory",
        "Wrong output directory.",
        "Can't open layout.ini!",
        "Can't open directory of user's folder ",
        "There is no more space of disk with user's folder!",
        "There is no more space of disk for conversion!",
        "Fail to convert file!",
        "Fail to parse .lumo file!",
        "Fail to build .mov file!",
        "Can't convert file with format H261.",
    };
    // Codes 0 to 10 each have their own message; any code outside that range gets the fallback
    // text.
    for (int code = 0; code < 11; ++code)
        EXPECT_EQ(conversionMessage(code), messages[code]) << code;
    for (int code : {-1, 11, 255})
        EXPECT_EQ(conversionMessage(code), "Unexpected error") << code;
}

TEST(ConvertDialogText, LongFileNamesAreShortenedInTheStatusLine)
{
    const QString name30 = repeated('a', 25) + ".lumo";
    const QString name31 = repeated('b', 26) + ".lumo";
    EXPECT_EQ(LumoConvert::statusText(name30), "Converting " + name30 + ", Please wait...");
    // A name of 30 characters is kept whole; at 31 it is cut to its first 14 characters followed
    // by three dots.
    EXPECT_EQ(LumoConvert::statusText(name31), "Converting " + repeated('b', 14) + "..., Please wait...");
}

TEST(AppDirectory, FolderOfTheProgram)
{
    struct {
        const char* program;
        const char* folder;
    } const cases[] = {
        {"/opt/lumo/lumoplayer", "/opt/lumo"},
        {"C:\\Program Files\\Lumo\\lumoplayer.exe", "C:/Program Files/Lumo"},
        {"./lumoplayer", "."},
        {"lumoplayer", ""},
    };
    // Backslashes come back as forward slashes, and a bare program name with no folder gives an
    // empty string.
    for (const auto& c : cases)
        EXPECT_EQ(directoryOfProgram(c.program), c.folder) << c.program;
}

int main(int argc, char** argv)
{
    // A plain QApplication, without the xcb platform or dummy audio driver that runGuiTests sets,
    // since none of these tests opens a window.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
