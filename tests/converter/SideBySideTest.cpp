// Conversions of one user side by side: each run keeps its temporary files in
// its own folder inside the user folder, so four conversions started at once
// give exactly the movies each gives alone, and a run's folder is gone when
// the run is; folders that ended runs left are removed by the next run. Also:
// a named pipe as input is refused at once.
#include "ConverterTestSupport.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

std::string layoutDescription(int id)
{
    QSettings ini(QString::fromStdString(lumotest::binDir() + "/layout.ini"), QSettings::IniFormat);
    return ini.value(QStringLiteral("%1/description").arg(id)).toString().toStdString();
}

// What a player shows and plays of a movie, per stream: the media type and one
// checksum per decoded picture or block of sound.
struct DecodedStream {
    std::string type;
    std::vector<std::string> hashes;
};
std::map<std::string, DecodedStream> decodedContent(const std::string& movie)
{
    const lumotest::RunResult r = lumotest::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0", "-f", "framemd5", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, DecodedStream> streams;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#media_type ", 0) == 0) {
            const size_t colon = line.find(':');
            streams[line.substr(12, colon - 12)].type = line.substr(colon + 2);
        } else if (!line.empty() && line[0] != '#') {
            streams[line.substr(0, line.find(','))].hashes.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    return streams;
}

// The lowest picture PSNR (dB) between video stream `index` of two movies,
// both scaled to one size; 1000 when every picture is identical.
double lowestPsnr(const std::string& a, const std::string& b, const std::string& index)
{
    const std::string graph =
        "[0:" + index + "]scale=640:480,setsar=1[a];[1:" + index + "]scale=640:480,setsar=1[b];[a][b]psnr";
    const lumotest::RunResult r =
        lumotest::run({"ffmpeg", "-nostdin", "-v", "info", "-i", a, "-i", b, "-lavfi", graph, "-f", "null", "-"});
    const size_t at = r.output.find(" min:");
    if (r.exitCode != 0 || at == std::string::npos)
        return 0;
    const std::string value = r.output.substr(at + 5, r.output.find(' ', at + 5) - at - 5);
    return value == "inf" ? 1000 : std::stod(value);
}

// The movie made side by side shows and plays what the one made alone does.
// Sound and the pictures kept from the recording decode to the same bytes;
// pictures the converter re-encodes may differ in their last bits (the
// encoder's slice threads do not split every picture the same way from run to
// run, alone too), so they must match picture for picture within a PSNR that
// no other picture comes near.
void expectSameContent(const std::string& alone, const std::string& together)
{
    const auto a = decodedContent(alone);
    const auto t = decodedContent(together);
    ASSERT_EQ(a.size(), t.size());
    bool audio = false;
    for (const auto& [index, stream] : a) {
        const DecodedStream& other = t.at(index);
        ASSERT_FALSE(stream.hashes.empty()) << "stream " << index << " decodes";
        ASSERT_EQ(other.hashes.size(), stream.hashes.size()) << "stream " << index;
        if (stream.type == "audio") {
            audio = true;
            EXPECT_TRUE(other.hashes == stream.hashes) << "sound of stream " << index;
        } else if (other.hashes != stream.hashes) {
            EXPECT_GE(lowestPsnr(alone, together, index), 45.0) << "pictures of stream " << index;
        }
    }
    EXPECT_TRUE(audio);
}

std::vector<std::string> sortedFolder(const std::string& folder)
{
    std::vector<std::string> names = listFolder(folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::string processStartTime(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return field;
}

} // namespace

TEST(SideBySide, NamedPipeInputIsRefusedAtOnce)
{
    lumotest::TempDir dir;
    const std::string fifo = dir.file("pipe.lumo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.file("out"));
    auto converter = startConverter({"-i", fifo, "-o", dir.file("out/x.mov")}, dir.file("home"));
    // A converter blocked in open() would wait for a writer for ever: the
    // time-out only keeps a regression from hanging the suite.
    const lumotest::RunResult r = converter->wait(60000);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("checkpath error:1\n"), std::string::npos) << r.output;
    EXPECT_TRUE(listFolder(dir.file("out")).empty());
    // No writer ever appeared, and none is needed to release the converter.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_LT(writer, 0) << "nobody holds the pipe open for reading any more";
    if (writer >= 0)
        ::close(writer);
}

TEST(SideBySide, FourConversionsAtOnceGiveTheMoviesEachGivesAlone)
{
    lumotest::TempDir dir;
    const std::vector<std::vector<std::string>> kinds = {
        {"--streams", "local,remote,audio", "--local", "h263:176x144:15:128", "--remote", "h264:176x144:15:128"},
        {"--streams", "local,audio", "--local", "h264:320x240:15:256", "--seed", "2"},
        {"--streams", "local,content,audio", "--local", "h263p:176x144:10:96", "--content", "h264:320x240:5:128",
         "--seed", "3"},
        {"--streams", "remote,audio", "--remote", "h263:352x288:10:256", "--seed", "4"},
    };
    const std::string home = dir.file("home");
    std::vector<std::string> recordings;
    for (size_t i = 0; i < kinds.size(); ++i) {
        recordings.push_back(dir.file("call" + std::to_string(i) + ".lumo"));
        std::vector<std::string> args{"-o", recordings.back(), "--duration", "6000"};
        args.insert(args.end(), kinds[i].begin(), kinds[i].end());
        lumotest::makeFixture(args);
    }
    const auto args = [&](size_t i, const std::string& folder) {
        return std::vector<std::string>{"-i", recordings[i], "-o", folder + "/call" + std::to_string(i) + ".mov"};
    };

    fs::create_directories(dir.file("alone"));
    for (size_t i = 0; i < recordings.size(); ++i) {
        const lumotest::RunResult r = runConverter(args(i, dir.file("alone")), home);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    fs::create_directories(dir.file("together"));
    std::vector<std::unique_ptr<lumotest::ChildProcess>> running;
    for (size_t i = 0; i < recordings.size(); ++i)
        running.push_back(startConverter(args(i, dir.file("together")), home));
    for (size_t i = 0; i < running.size(); ++i) {
        const lumotest::RunResult r = running[i]->wait();
        EXPECT_EQ(r.exitCode, 0) << "conversion " << i << ":\n" << r.output;
    }

    const std::vector<std::string> alone = sortedFolder(dir.file("alone"));
    ASSERT_EQ(alone.size(), recordings.size());
    EXPECT_EQ(sortedFolder(dir.file("together")), alone);
    for (const std::string& movie : alone) {
        SCOPED_TRACE(movie);
        expectSameContent(dir.file("alone/" + movie), dir.file("together/" + movie));
        EXPECT_EQ(ffmpegDecodeErrors(dir.file("together/" + movie)), "");
    }
    EXPECT_TRUE(listFolder(home + "/Quillonex").empty()) << "every run removed its folder";
}

TEST(SideBySide, FoldersOfEndedRunsAreRemovedByTheNextRun)
{
    lumotest::TempDir dir;
    const std::string user = dir.file("home/Quillonex");
    fs::create_directories(user);
    // A process that has ended: its id is free.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string live = "run-1-" + processStartTime(1) + "-keep";
    const std::string ended = "run-" + std::to_string(gone) + "-12345-gone";
    // This test's own process id, but another start time: the id was used again.
    const std::string reused = "run-" + std::to_string(getpid()) + "-1-gone";
    for (const std::string& name : {live, ended, reused, std::string("mine")}) {
        fs::create_directories(user + "/" + name);
        lumotest::writeFile(user + "/" + name + "/localparse", {1, 2, 3});
    }

    const std::string rec = dir.file("call.lumo");
    lumotest::makeFixture({"-o", rec, "--streams", "local,audio", "--duration", "1000"});
    const lumotest::RunResult r = runConverter({"-i", rec, "-o", dir.file("x.mov")}, dir.file("home"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The running process's folder and what is not a run folder stay.
    EXPECT_EQ(sortedFolder(user), (std::vector<std::string>{"mine", live}));
    EXPECT_TRUE(fs::exists(user + "/" + live + "/localparse"));
}

TEST(SideBySide, EachRunWorksInItsOwnFolder)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    lumotest::makeFixture({"-o", rec, "--streams", "local,audio", "--duration", "20000", "--local", "h263:352x288:30:512"});
    const std::string user = dir.file("home/Quillonex");
    auto converter = startConverter({"-i", rec, "-o", dir.file("x.mov")}, dir.file("home"));
    ASSERT_TRUE(converter->waitForOutput("Transcoding file:", 600000)) << converter->output();
    // While it transcodes: one folder, named after the process, holding the temporary files.
    const std::vector<std::string> folders = listFolder(user);
    ASSERT_EQ(folders.size(), 1u);
    const std::string prefix = "run-" + std::to_string(converter->pid()) + "-" + processStartTime(converter->pid()) + "-";
    EXPECT_EQ(folders[0].rfind(prefix, 0), 0u) << folders[0];
    EXPECT_EQ(fs::status(user + "/" + folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(user + "/" + folders[0] + "/localparse"));
    EXPECT_EQ(converter->wait().exitCode, 0);
    EXPECT_TRUE(listFolder(user).empty());
    EXPECT_EQ(sortedFolder(dir.path()), (std::vector<std::string>{"call.lumo", "home", "x_" + layoutDescription(0) + ".mov"}));
}
