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
#include <set>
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

// What a player shows and plays of a movie: the decoded pictures and sound,
// one checksum per picture and per block of sound, stream by stream.
std::string decodedContent(const std::string& movie)
{
    const lumotest::RunResult r = lumotest::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0", "-f", "framemd5", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// Each stream the checksums list (video and sound) has decoded pictures or samples.
bool everyStreamDecodes(const std::string& framemd5)
{
    std::istringstream in(framemd5);
    std::string line;
    std::set<std::string> streams, decoded;
    bool audio = false;
    while (std::getline(in, line)) {
        if (line.rfind("#media_type ", 0) == 0) {
            streams.insert(line.substr(12, line.find(':') - 12));
            audio = audio || line.find("audio") != std::string::npos;
        } else if (!line.empty() && line[0] != '#') {
            decoded.insert(line.substr(0, line.find(',')));
        }
    }
    return audio && streams.size() >= 2 && decoded == streams;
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
        const std::string content = decodedContent(dir.file("alone/" + movie));
        EXPECT_TRUE(everyStreamDecodes(content)) << movie << ":\n" << content;
        EXPECT_EQ(decodedContent(dir.file("together/" + movie)), content) << movie;
        EXPECT_EQ(ffmpegDecodeErrors(dir.file("together/" + movie)), "") << movie;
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
