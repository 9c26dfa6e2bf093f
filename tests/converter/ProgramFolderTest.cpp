// The converter finds "layout.ini" and "config.ini" beside its real program
// file whatever the working folder and however it is started (through PATH,
// through a symbolic link), and writes its log into the user folder where the
// program's folder cannot be written (an installed program).
#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

std::string readText(const std::string& path)
{
    const auto b = lumotest::readFile(path);
    return std::string(b.begin(), b.end());
}

class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = dir.file("lumo programs");
        copyProgram(program);
        std::ofstream(program + "/config.ini") << "[Log]\nSwitch=1\n";
        fs::create_directories(dir.file("links"));
        fs::create_symlink("../lumo programs/lumoconverter", dir.file("links/lumoconverter"));
        fs::create_directories(work);
        fs::create_directories(out);
        lumotest::makeFixture({"-o", recording, "--streams", "local,remote,audio", "--duration", "1500"});
    }

    lumotest::TempDir dir;
    std::string program;
    std::string work = dir.file("work");
    std::string out = dir.file("out");
    std::string home = dir.file("home");
    std::string recording = dir.file("call.lumo");
};

TEST_F(ProgramFolder, StartedThroughALinkFromAnotherFolder)
{
    const std::string path = dir.file("links") + ":" + std::getenv("PATH");
    // A bare name found through PATH, then the link's own path; both from
    // a working folder without any data files.
    const std::vector<std::vector<std::string>> starts = {
        {"env", "-C", work, "PATH=" + path, "HOME=" + home, "lumoconverter", "-i", recording, "-o", out + "/a.mov"},
        {"env", "-C", work, "HOME=" + home, dir.file("links/lumoconverter"), "-i", recording, "-o", out + "/b.mov"},
    };
    for (const auto& argv : starts) {
        const auto r = lumotest::run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The log is on (config.ini was read) and names the real program folder.
        const std::string log = readText(program + "/ConversionLog.txt");
        EXPECT_EQ(log.rfind("ExePath = " + program + "/UserFolder" + home + "/Quillonex\r\n", 0), 0u) << log;
    }
    // The default layout of layout.ini for Near and Far.
    std::vector<std::string> movies = listFolder(out);
    std::sort(movies.begin(), movies.end());
    EXPECT_EQ(movies, (std::vector<std::string>{"a_Near-Far.mov", "b_Near-Far.mov"}));
    EXPECT_TRUE(listFolder(work).empty());
}

TEST_F(ProgramFolder, LogGoesToTheUserFolderWhenTheProgramFolderIsReadOnly)
{
    std::vector<std::string> argv = {program + "/lumoconverter", "-i", recording, "-o", out + "/c.mov"};
    if (geteuid() == 0) {
        // Root writes anywhere: run as an ordinary user who owns only home and out.
        const passwd* nobody = getpwnam("nobody");
        const group* nogroup = getgrnam("nogroup");
        ASSERT_TRUE(nobody && nogroup);
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        for (const std::string& own : {home, out}) {
            fs::create_directories(own);
            ASSERT_EQ(chown(own.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
        }
        argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    } else {
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto r = lumotest::run(argv, {"HOME=" + home});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(out + "/c_Near-Far.mov"));
    EXPECT_FALSE(fs::exists(program + "/ConversionLog.txt"));
    const std::string log = readText(home + "/Quillonex/ConversionLog.txt");
    EXPECT_EQ(log.rfind("ExePath = " + program + "/", 0), 0u) << log;
    const std::string end = "End Convert, return 0\r\n\r\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

} // namespace
