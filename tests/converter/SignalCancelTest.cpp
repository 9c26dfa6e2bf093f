// Ctrl+C (SIGINT) and SIGTERM in each stage of a conversion end it as a
// cancel does: the stage's result code, no temporary file left in the user
// folder, no partial movie under any name, and the earlier movie of the same
// name as it was.
#include "ConverterTestSupport.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

// Recordings made once for the whole program: each keeps its stage busy long
// enough for the signal to find it there.
const std::string& recording(const std::string& name)
{
    static lumotest::TempDir dir;
    static std::map<std::string, std::string> made;
    static const std::map<std::string, std::vector<std::string>> options = {
        {"parse", {"--streams", "local,audio", "--duration", "900000", "--local", "h264:176x144:1:16"}},
        {"transcode", {"--streams", "local,audio", "--duration", "40000", "--local", "h263:352x288:30:512"}},
        // Two re-encoded streams: transcoded side by side.
        {"transcode2", {"--streams", "local,remote,audio", "--duration", "40000", "--local", "h263:352x288:30:512",
                        "--remote", "h263p:352x288:30:512"}},
        {"write", {"--streams", "local,remote,audio", "--duration", "60000", "--local", "h264:176x144:10:6000",
                   "--remote", "h264:176x144:10:6000", "--filler"}},
    };
    auto it = made.find(name);
    if (it == made.end()) {
        const std::string path = dir.file(name + ".lumo");
        std::vector<std::string> args{"-o", path};
        args.insert(args.end(), options.at(name).begin(), options.at(name).end());
        lumotest::makeFixture(args);
        it = made.emplace(name, path).first;
    }
    return it->second;
}

struct SignalCase {
    const char* recording;
    const char* stageLine; // the converter's console line as the stage begins
    int signal;
    int exitCode;
};

std::string caseName(const ::testing::TestParamInfo<SignalCase>& info)
{
    return std::string(info.param.recording) + (info.param.signal == SIGINT ? "_SIGINT" : "_SIGTERM");
}

class SignalCancelTest : public ::testing::TestWithParam<SignalCase> {};

} // namespace

TEST_P(SignalCancelTest, EndsTheStageAndLeavesNothingBehind)
{
    const SignalCase& c = GetParam();
    lumotest::TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directories(out);
    // Layout 3 shows Near and Far side by side; the movie it would write already exists.
    QSettings ini(QString::fromStdString(lumotest::binDir() + "/layout.ini"), QSettings::IniFormat);
    const std::string movie = "x_" + ini.value(QStringLiteral("3/description")).toString().toStdString() + ".mov";
    const std::vector<uint8_t> earlier(4096, 0x5A);
    ASSERT_TRUE(lumotest::writeFile(out + "/" + movie, earlier));

    auto converter = startConverter({"-i", recording(c.recording), "-o", out + "/x.mov", "-L", "1", "3"}, dir.file("home"));
    ASSERT_TRUE(converter->waitForOutput(c.stageLine, 600000)) << converter->output();
    converter->sendSignal(c.signal);
    const lumotest::RunResult r = converter->wait();

    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find("convert error:" + std::to_string(c.exitCode) + "\n"), std::string::npos) << r.output;
    EXPECT_TRUE(listFolder(dir.file("home/Quillonex")).empty()) << "temporary files left behind";
    EXPECT_EQ(listFolder(out), std::vector<std::string>{movie}) << "no partial movie under any name";
    EXPECT_EQ(lumotest::readFile(out + "/" + movie), earlier);
}

INSTANTIATE_TEST_SUITE_P(Stages, SignalCancelTest, ::testing::Values(
    SignalCase{"parse", "Parsing file:\n", SIGINT, 8},
    SignalCase{"parse", "Parsing file:\n", SIGTERM, 8},
    SignalCase{"transcode", "Transcoding file:\n", SIGINT, 7},
    SignalCase{"transcode", "Transcoding file:\n", SIGTERM, 7},
    SignalCase{"transcode2", "Transcoding file:\n", SIGINT, 7},
    SignalCase{"transcode2", "Transcoding file:\n", SIGTERM, 7},
    SignalCase{"write", "Create mov file, please wait ...\n", SIGINT, 9},
    SignalCase{"write", "Create mov file, please wait ...\n", SIGTERM, 9}), caseName);

TEST(SignalCancel, ASignalEndsTheBatchList)
{
    // One after another (-j 1), a signal in the first conversion of the list:
    // no further conversion starts. (Items side by side: BatchSideBySideTest.)
    lumotest::TempDir dir;
    const std::string bin = dir.file("bin");
    copyProgram(bin);
    const std::string rec = recording("parse");
    std::string list = "[FileList]\nItemNum=3\n";
    for (int i = 1; i <= 3; ++i)
        list += "Input" + std::to_string(i) + "=" + rec + "\nOutput" + std::to_string(i) + "=" + dir.file("m" + std::to_string(i) + ".mov")
            + "\nLayout" + std::to_string(i) + "=0\n";
    ASSERT_TRUE(lumotest::writeFile(bin + "/config.ini", std::vector<uint8_t>(list.begin(), list.end())));
    auto converter = startConverter({"-j", "1"}, dir.file("home"), bin + "/lumoconverter");
    ASSERT_TRUE(converter->waitForOutput("Parsing file:\n", 600000)) << converter->output();
    converter->sendSignal(SIGTERM);
    const lumotest::RunResult r = converter->wait();
    EXPECT_EQ(r.exitCode, 8) << r.output;
    EXPECT_EQ(r.output.find("Start Convert", r.output.find("Start Convert") + 1), std::string::npos)
        << "no second conversion started:\n" << r.output;
    EXPECT_TRUE(listFolder(dir.file("home/Quillonex")).empty());
}
