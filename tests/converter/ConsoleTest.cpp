// The converter as a console tool: --help and --version, unknown options
// refused, the video libraries' messages only with -v, and the progress as
// one line updated in place on a terminal but a line per percent in a pipe.
#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace convtest;

namespace {

std::string usageStart() { return "\n\n\n\n\nUSAGE: \n   Lumoconvert -i inputfilepath [-o outputfilepath] \n"; }
const std::string kUsageEnd = "  Lumoconverter.exe -m 2 D:/test.lumo \"C:/My File/test.lumo\" -L 0";

// Single quotes for a shell word.
std::string shellWord(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class Console : public ::testing::Test {
protected:
    // Two H.263 streams: both go through the H.264 encoder (libx264).
    static void SetUpTestSuite()
    {
        s_dir = new lumotest::TempDir;
        lumotest::makeFixture({"-o", s_dir->file("call.lumo"), "--streams", "local,remote,audio", "--duration", "4000",
                               "--local", "h263:352x288:15:256", "--remote", "h263p:352x288:15:256"});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string recording() { return s_dir->file("call.lumo"); }

    lumotest::TempDir dir;
    std::string home = dir.file("home");
    std::string out = dir.file("out");

    void SetUp() override { std::filesystem::create_directories(out); }

    static lumotest::TempDir* s_dir;
};
lumotest::TempDir* Console::s_dir = nullptr;

TEST_F(Console, VersionAndHelp)
{
    auto r = runConverter({"--version"}, home);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, std::string("lumoconverter ") + LUMO_TEST_VERSION + "\n");

    const std::string usage = runConverter({"-h"}, home).output;
    ASSERT_EQ(usage.rfind(usageStart(), 0), 0u) << usage;
    // --help prints the same text, also among other arguments, and converts nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"-i", recording(), "-o", out + "/x.mov", "--help"}}) {
        r = runConverter(args, home);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, usage);
    }
    EXPECT_TRUE(listFolder(out).empty());
}

TEST_F(Console, UnknownOptionsAreRefusedWithTheUsageText)
{
    const std::string movie = out + "/call.mov";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-x"}, "-x"},
        {{"/Q"}, "/Q"},
        {{"--verbose"}, "--verbose"},
        {{"-h", "-x"}, "-x"},
        {{"--help", "--bogus"}, "--bogus"},
        {{"-i", recording(), "-o", movie, "-Z"}, "-Z"},
        {{"-i", recording(), "-o", movie, "-L", "1", "3", "-p", "7"}, "-p"},
    };
    for (const auto& [args, option] : cases) {
        const auto r = runConverter(args, home);
        EXPECT_EQ(r.exitCode, 1) << option;
        EXPECT_EQ(r.output.rfind("lumoconverter: unknown option " + option + "\n" + usageStart(), 0), 0u) << r.output;
        EXPECT_NE(r.output.find(kUsageEnd), std::string::npos) << option;
        EXPECT_EQ(r.output.find("Start Convert"), std::string::npos) << option;
    }
    EXPECT_TRUE(listFolder(out).empty());

    // Values that look like options are values: "-z" is taken as a movie
    // format here, and refused as one, before anything is converted.
    const auto refused = runConverter({"-i", recording(), "-o", movie, "-L", "1", "3", "-f", "-z", "-v"}, home);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("unknown movie format: -z"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("unknown option"), std::string::npos) << refused.output;
    EXPECT_TRUE(listFolder(out).empty());

    // -v and -f are known.
    const auto r = runConverter({"-i", recording(), "-o", movie, "-L", "1", "3", "-f", "mov", "-v"}, home);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(out + "/call_Near-Far.mov"));
}

TEST_F(Console, LibraryMessagesOnlyWithMinusV)
{
    // Standard output and standard error into a pipe, as a script reads them.
    auto r = runConverter({"-i", recording(), "-o", out + "/quiet.mov"}, home);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("x264"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[h263"), std::string::npos) << r.output;
    // Our own lines stay: the stages and a line per percent, nothing drawn in place.
    for (const char* line : {"Parsing file:\n", "Transcoding file:\n", "\n1 %\n", "\n50 %\n",
                             "Create mov file, please wait ...\n", "Success !! \n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
    EXPECT_EQ(r.output.find('\r'), std::string::npos);

    r = runConverter({"-v", "-i", recording(), "-o", out + "/verbose.mov"}, home);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[libx264 @ "), std::string::npos) << r.output;
    EXPECT_EQ(ffmpegDecodeErrors(out + "/verbose_Near-Far.mov"), "");
}

TEST_F(Console, ProgressLineInPlaceOnATerminal)
{
    // script(1) gives the converter a pseudo-terminal as standard output.
    const std::string command = shellWord(lumotest::binDir() + "/lumoconverter") + " -i " + shellWord(recording())
                                + " -o " + shellWord(out + "/tty.mov");
    const auto r = lumotest::run({"script", "-q", "-e", "-c", command, "/dev/null"}, {"HOME=" + home});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(out + "/tty_Near-Far.mov"));

    const std::string& text = r.output;
    const std::regex parsing("\rParsing +[0-9]+ %  elapsed [0-9]{2}:[0-9]{2}  left ([0-9]{2}:[0-9]{2}|--:--)");
    const std::regex transcoding("\rTranscoding +([0-9]+) %  elapsed [0-9]{2}:[0-9]{2}  left ([0-9]{2}:[0-9]{2}|--:--)");
    EXPECT_TRUE(std::regex_search(text, parsing)) << text;
    int lastPercent = -1, redraws = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), transcoding); it != std::sregex_iterator(); ++it) {
        const int percent = std::stoi((*it)[1]);
        EXPECT_GE(percent, lastPercent);
        lastPercent = percent;
        ++redraws;
    }
    EXPECT_GT(redraws, 10) << text;
    EXPECT_GE(lastPercent, 90);
    // No line per percent, and our other lines each start a line of their own.
    EXPECT_FALSE(std::regex_search(text, std::regex("(^|\n)[0-9]+ %\r?\n"))) << text;
    for (const char* line : {"\nTranscoding file:\r\n", "\nCreate mov file, please wait ...\r\n", "\nSuccess !! \r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // MP4: the composition of the pictures is a stage of its own on the line.
    const auto mp4 = lumotest::run({"script", "-q", "-e", "-c", command + " -f mp4", "/dev/null"}, {"HOME=" + home});
    ASSERT_EQ(mp4.exitCode, 0) << mp4.output;
    EXPECT_TRUE(std::filesystem::exists(out + "/tty_Near-Far.mp4"));
    EXPECT_TRUE(std::regex_search(mp4.output, std::regex("\rComposing +100 %  elapsed [0-9]{2}:[0-9]{2}"))) << mp4.output;
    EXPECT_FALSE(std::regex_search(mp4.output, std::regex("(^|\n)[0-9]+ %\r?\n"))) << mp4.output;
    EXPECT_NE(mp4.output.find("\nSuccess !! \r\n"), std::string::npos) << mp4.output;
}

} // namespace
