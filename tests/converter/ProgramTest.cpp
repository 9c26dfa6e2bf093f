// The converter program around the conversion: usage text, the log, the
// batch list of config.ini, the command-line rules, paths with spaces and
// non-ASCII characters (plain and Base64 UTF-16LE), ending stray transcoders.
#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

// Turns the UTF-8 text into a QString and writes each UTF-16 code unit as two bytes, low byte
// first, then encodes the bytes as Base64. For example "A" (U+0041) gives the bytes 0x41 0x00 and
// the string "QQA=". A character outside the Basic Multilingual Plane becomes two code units, so
// it takes four bytes.
std::string base64Utf16(const std::string& utf8)
{
    const QString text = QString::fromStdString(utf8);
    QByteArray bytes;
    for (QChar c : text) {
        // The low byte goes first and the high byte second, which makes the bytes little-endian.
        // The reverse order would give UTF-16BE.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes.toBase64().toStdString();
}

// Reads the whole file as raw bytes, so the log's "\r\n" line ends are kept for the exact
// comparisons below.
std::string readText(const std::string& path)
{
    const auto b = lumotest::readFile(path);
    return std::string(b.begin(), b.end());
}

// Each test gets a fresh temporary folder with its own copy of the program in "bin". Because of
// this, config.ini and ConversionLog.txt never carry over from one test to the next. SetUp only
// names "home" and does not create it.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = dir.file("bin");
        copyProgram(bin);
        exe = bin + "/lumoconverter";
        home = dir.file("home");
    }
    // The default std::ofstream mode truncates the file, so each call replaces the whole
    // config.ini instead of adding to it.
    void writeConfig(const std::string& text) { std::ofstream(bin + "/config.ini") << text; }
    // Creates any missing parent folders first, then builds a 1500-duration recording that holds
    // the named streams. It returns the path so a call can sit inside an argument list.
    std::string makeRecording(const std::string& path, const std::string& streams = "local,remote,audio")
    {
        fs::create_directories(fs::path(path).parent_path());
        lumotest::makeFixture({"-o", path, "--streams", streams, "--duration", "1500"});
        return path;
    }

    lumotest::TempDir dir;
    std::string bin, exe, home;
};

TEST_F(Program, UsageForMinusHAndSlashHAlone)
{
    // All four spellings, with either '-' or '/' and either case, must print the same usage text
    // and end with 0.
    for (const char* opt : {"-h", "/H", "/h", "-H"}) {
        const auto r = runConverter({opt}, home, exe);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output.rfind("\n\n\n\n\nUSAGE: \n   Lumoconvert -i inputfilepath [-o outputfilepath] \n", 0), 0u) << opt;
        EXPECT_NE(r.output.find("If there is no \xE2\x80\x93o argument, lumoconverter uses the same path as the input file\n"),
                  std::string::npos);
        const std::string tail = "  Lumoconverter.exe -m 2 D:/test.lumo \"C:/My File/test.lumo\" -L 0";
        ASSERT_GE(r.output.size(), tail.size());
        EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << opt;
    }
    // With other arguments -h is ignored: no usage, and -i without a value converts nothing.
    const auto r = runConverter({"-h", "-i"}, home, exe);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.find("USAGE"), std::string::npos);
}

TEST_F(Program, NothingToDoEndsWithZero)
{
    // No arguments and no config.ini; -i as the last argument.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-i"},
                                                 std::vector<std::string>{"-u"}}) {
        const auto r = runConverter(args, home, exe);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("Start Convert"), std::string::npos);
    }
    // The Quillonex folder under HOME must exist even though nothing was converted.
    EXPECT_TRUE(fs::is_directory(home + "/Quillonex")) << "the user folder is created at start";
}

TEST_F(Program, LogWithSwitchOn)
{
    writeConfig("[Log]\nSwitch=1\n");
    const std::string rec = makeRecording(dir.file("rec/call.lumo"));
    // "-L 1 3" means one layout follows, and that layout is 3. The log echoes each argument on its
    // own CRLF line, right after the ExePath line.
    const auto r = runConverter({"-i", rec, "-L", "1", "3"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string log = readText(bin + "/ConversionLog.txt");
    const std::string first = "ExePath = " + bin + "/UserFolder" + home + "/Quillonex\r\n-i\r\n" + rec + "\r\n-L\r\n1\r\n3\r\n";
    EXPECT_EQ(log.rfind(first, 0), 0u) << log.substr(0, 300);
    for (const char* line : {"Start Check Path------------\r\n", "Finish Check Path------------ \r\n\r\n",
                             "Start Check Space------------\r\n", "Start Conversion------------\r\n",
                             "   1. Parsing file.\r\n", "   2. Transcoding.\r\n", "   3. Create mov file.\r\n",
                             "nLayoutId = 3\r\n", "leave send\r\n", "leave recv\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // A finished run closes the log with this line and a blank line, so the log must end with
    // exactly these bytes.
    const std::string end = "End Convert, return 0\r\n\r\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);

    // A run without arguments starts a new log with only its own lines.
    ASSERT_EQ(runConverter({}, home, exe).exitCode, 0);
    EXPECT_EQ(readText(bin + "/ConversionLog.txt"),
              "ExePath = " + bin + "/UserFolder" + home + "/Quillonex\r\nEnd Convert, return 0\r\n\r\n");

    // Any other switch value leaves the log off.
    fs::remove(bin + "/ConversionLog.txt");
    // Only Switch=1 turns the log on. With 2 no log file is written.
    writeConfig("[Log]\nSwitch=2\n");
    ASSERT_EQ(runConverter({}, home, exe).exitCode, 0);
    EXPECT_FALSE(fs::exists(bin + "/ConversionLog.txt"));
}

TEST_F(Program, BatchListConvertsEveryItemWithItsOwnLayouts)
{
    // The first input has spaces and non-ASCII characters in its name, so the batch list in
    // config.ini must carry such paths through unchanged.
    const std::string a = makeRecording(dir.file("a/réunion n° 1.lumo"));
    const std::string b = makeRecording(dir.file("b/two.lumo"));
    fs::create_directories(dir.file("outb"));
    // Output1 is empty, so the movies of item 1 land beside its input. Output2 gives a full name,
    // and the layout suffix is added to it, so "renamed.mov" becomes "renamed_Near-Far.mov".
    writeConfig("[FileList]\nItemNum=2\nInput1=" + a + "\nOutput1=\nLayout1=1 x 0\nInput2=" + b + "\nOutput2=" +
                dir.file("outb/renamed.mov") + "\nLayout2=3\n");
    const auto r = runConverter({}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir.file("a/réunion n° 1_Far.mov")));
    EXPECT_TRUE(fs::exists(dir.file("a/réunion n° 1_Near.mov")));
    // The layout value "1 x 0" must give both a Near and a Far movie, so folder a holds three
    // files in all: the recording and two movies.
    EXPECT_EQ(listFolder(dir.file("a")).size(), 3u);
    EXPECT_TRUE(fs::exists(dir.file("outb/renamed_Near-Far.mov")));
    EXPECT_EQ(listFolder(dir.file("outb")).size(), 1u);
    EXPECT_EQ(ffmpegDecodeErrors(dir.file("outb/renamed_Near-Far.mov")), "");
    // With the log off, the batch run must leave the user folder empty.
    EXPECT_TRUE(listFolder(home + "/Quillonex").empty());
}

// The movie format of each batch item: its own "FormatN", else -f, else the
// list's "Format", else QuickTime. An unknown name converts nothing.
TEST_F(Program, BatchItemsChooseTheirMovieFormat)
{
    const std::string a = makeRecording(dir.file("a/one.lumo"));
    const std::string b = makeRecording(dir.file("b/two.lumo"));
    // One row per config.ini variant. An empty globalKey or ownKey2 leaves that line out, and an
    // empty b means item 2 must be refused.
    struct Case {
        std::string globalKey, ownKey2; // "Format" and "Format2" lines, or ""
        std::vector<std::string> args;
        std::string a, b;               // extension of each item's movie
        int exitCode;
    } const cases[] = {
        {"", "", {}, ".mov", ".mov", 0},
        {"Format=mp4\n", "", {}, ".mp4", ".mp4", 0},
        {"Format=mp4\n", "Format2=MOV\n", {}, ".mp4", ".mov", 0},
        {"Format=mov\n", "", {"-f", "mp4"}, ".mp4", ".mp4", 0},
        {"", "Format2=mov\n", {"/F", "mp4"}, ".mp4", ".mov", 0},
        {"", "Format2=avi\n", {}, ".mov", "", 1}, // the first item converts, the second is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globalKey + c.ownKey2);
        // Deletes the movies of the previous row and keeps only the recordings, so each row's
        // folder listings start from just the .lumo file.
        for (const std::string folder : {"a", "b"})
            for (const std::string& name : listFolder(dir.file(folder)))
                if (name.find(".lumo") == std::string::npos)
                    fs::remove(dir.file(folder + "/" + name));
        // No OutputN lines are given, so each movie goes beside its input. Layout 0 gives the
        // "_Near" suffix and layout 1 gives "_Far".
        writeConfig("[FileList]\nItemNum=2\n" + c.globalKey + c.ownKey2 + "Input1=" + a + "\nLayout1=0\nInput2=" + b
                    + "\nLayout2=1\n");
        const auto r = runConverter(c.args, home, exe);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        const auto sorted = [](std::vector<std::string> names) {
            std::sort(names.begin(), names.end());
            return names;
        };
        EXPECT_EQ(sorted(listFolder(dir.file("a"))), (std::vector<std::string>{"one.lumo", "one_Near" + c.a}));
        // When "Format2=avi" is refused, item 1 has already been converted. Folder b keeps only
        // its recording, and the output names the bad format.
        if (c.b.empty()) {
            EXPECT_EQ(listFolder(dir.file("b")), std::vector<std::string>{"two.lumo"});
            EXPECT_NE(r.output.find("unknown movie format: avi"), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(sorted(listFolder(dir.file("b"))), (std::vector<std::string>{"two.lumo", "two_Far" + c.b}));
        }
    }
}

TEST_F(Program, BatchStopsAtTheFirstFailingItem)
{
    const std::string b = makeRecording(dir.file("b/two.lumo"));
    // Item 1 points to a file that does not exist.
    writeConfig("[FileList]\nItemNum=2\nInput1=" + dir.file("missing.lumo") + "\nLayout1=0\nInput2=" + b + "\nLayout2=0\n");
    const auto r = runConverter({}, home, exe);
    EXPECT_EQ(r.exitCode, 1);
    // The path check fails before any conversion starts, so item 2 in folder b is never converted
    // either.
    EXPECT_NE(r.output.find("checkpath error:1\n"), std::string::npos);
    EXPECT_EQ(r.output.find("Start Convert"), std::string::npos);
    EXPECT_EQ(listFolder(dir.file("b")).size(), 1u);
}

TEST_F(Program, CommandLineRules)
{
    const std::string rec = makeRecording(dir.file("r/call.lumo"));
    // -i wins over -u; an incomplete -L falls back to the default layout (3 for Near+Far).
    auto r = runConverter({"-u", base64Utf16(dir.file("missing.lumo")), "/I", rec, "-l", "3", "0", "1"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir.file("r/call_Near-Far.mov")));
    EXPECT_EQ(listFolder(dir.file("r")).size(), 2u);
    // Only the first -L counts; -s as the last argument leaves the socket off.
    r = runConverter({"-i", rec, "-L", "1", "0", "-L", "1", "1", "-s"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir.file("r/call_Near.mov")));
    EXPECT_FALSE(fs::exists(dir.file("r/call_Far.mov")));
    // -f names the format; a name that is no format converts nothing.
    r = runConverter({"-i", rec, "-L", "1", "1", "-f", "mkv"}, home, exe);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("unknown movie format: mkv"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.file("r/call_Far.mov")));
    EXPECT_FALSE(fs::exists(dir.file("r/call_Far.mkv")));
    // The format name is matched without regard to case, so "Mp4" picks mp4 and no .mov is
    // written.
    r = runConverter({"-i", rec, "-L", "1", "1", "-F", "Mp4"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir.file("r/call_Far.mp4")));
    EXPECT_FALSE(fs::exists(dir.file("r/call_Far.mov")));
    // A layout chosen twice: one whole movie of that name.
    r = runConverter({"-i", rec, "-L", "2", "1", "1", "-f", "mp4"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ffmpegDecodeErrors(dir.file("r/call_Far.mp4")), "");
    EXPECT_EQ(listFolder(dir.file("r")).size(), 4u); // the recording, Near-Far.mov, Near.mov, Far.mp4
}

TEST_F(Program, LayoutShowingAStreamTheRecordingLacks)
{
    // Near is shown by layouts 0 and 3 but the recording has no Near pictures.
    const std::string rec = makeRecording(dir.file("r/far.lumo"), "remote,audio");
    // Three layouts: 0, 3 and 1. The recording has no "local" stream, which every layout that
    // shows Near depends on.
    const auto r = runConverter({"-i", rec, "-L", "3", "0", "3", "1"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The Near-only movie keeps just its audio stream, while the other two movies carry both video
    // and audio. Each of the three must still decode without errors.
    const std::vector<std::pair<std::string, std::vector<std::string>>> movies = {
        {"far_Near.mov", {"audio"}}, {"far_Near-Far.mov", {"video", "audio"}}, {"far_Far.mov", {"video", "audio"}}};
    for (const auto& [name, types] : movies) {
        const std::string movie = dir.file("r/" + name);
        std::vector<std::string> got;
        for (const auto& s : probeStreams(movie))
            got.push_back(s.type);
        EXPECT_EQ(got, types) << name;
        EXPECT_EQ(ffmpegDecodeErrors(movie), "") << name;
    }
}

TEST_F(Program, PathsWithSpacesAndNonAsciiCharacters)
{
    // The folder names mix spaces, accented Latin letters and CJK characters, and the file name
    // adds an apostrophe and an en dash.
    const std::string folder = dir.file("Mes vidéos/会議 録画");
    const std::string rec = makeRecording(folder + "/Appel d'équipe – Ünïcode.lumo");
    const std::string outFolder = dir.file("Sortie été/出力");
    fs::create_directories(outFolder);

    // Plain UTF-8 arguments.
    auto r = runConverter({"-i", rec, "-o", outFolder + "/Résumé.mov", "-L", "1", "3"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(outFolder + "/Résumé_Near-Far.mov"));

    // Base64 of UTF-16LE, as the player passes them (with -u, -o is Base64 too).
    r = runConverter({"-u", base64Utf16(rec), "-o", base64Utf16(outFolder + "/Zweite Ausgabe.mov"), "-L", "1", "0"},
                     home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(outFolder + "/Zweite Ausgabe_Near.mov"));
    EXPECT_EQ(ffmpegDecodeErrors(outFolder + "/Zweite Ausgabe_Near.mov"), "");

    // Without -o the movie lands beside the recording.
    r = runConverter({"-i", rec, "-L", "1", "1"}, home, exe);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(folder + "/Appel d'équipe – Ünïcode_Far.mov"));
}

TEST_F(Program, EndsStrayTranscodersOfItsUserOnly)
{
    // "vidrecode" of this user, "vidrecode" of another user (nobody) and a
    // process whose name only starts like it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string stray = dir.file("vidrecode"), other = dir.file("vidrecodex");
    // Copies of sleep under new file names make /proc/<pid>/comm show those names, which is what
    // the converter is tested to match on.
    fs::copy_file("/bin/sleep", stray);
    fs::copy_file("/bin/sleep", other);
    // Forks and execs argv. If exec fails, the child exits with 127. A failed fork returns a
    // negative pid, which the asserts below catch.
    auto spawn = [](std::vector<std::string> argv) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid;
    };
    const pid_t mine = spawn({stray, "60"});
    const pid_t othersName = spawn({other, "60"});
    // setpriv drops to nobody before it execs the copy. Until then its comm still reads "setpriv".
    const pid_t othersUser = spawn({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", stray, "60"});
    ASSERT_GT(mine, 0);
    ASSERT_GT(othersName, 0);
    ASSERT_GT(othersUser, 0);
    // Wait until all three run under their final names.
    auto comm = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(in, name);
        return name;
    };
    // Polls for up to 400 × 5 ms, which is 2 seconds, until each process has exec'd and shows its
    // final name.
    for (int i = 0; i < 400 && !(comm(mine) == "vidrecode" && comm(othersName) == "vidrecodex" && comm(othersUser) == "vidrecode"); ++i)
        usleep(5000);
    ASSERT_EQ(comm(othersUser), "vidrecode");

    // A usage-only run is enough: the strays are expected to be ended even when nothing is
    // converted.
    EXPECT_EQ(runConverter({"-h"}, home, exe).exitCode, 0);

    int status = 0;
    // This blocks until "mine" exits. If the converter had not ended it, the wait would last the
    // full 60 seconds of sleep, and then WIFSIGNALED would fail.
    ASSERT_EQ(waitpid(mine, &status, 0), mine);
    EXPECT_TRUE(WIFSIGNALED(status));
    // With WNOHANG, waitpid returns 0 while the child is still running.
    EXPECT_EQ(waitpid(othersName, &status, WNOHANG), 0) << "a differently named process must live on";
    EXPECT_EQ(waitpid(othersUser, &status, WNOHANG), 0) << "another user's process must live on";
    // Kills and reaps the two survivors, so no sleeping process outlives the test.
    for (pid_t pid : {othersName, othersUser}) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

} // namespace
