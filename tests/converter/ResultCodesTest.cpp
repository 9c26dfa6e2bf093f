// Every result code of the converter, provoked by the real situation behind
// it: missing files, unusable folders, file systems too small for the
// conversion, a damaged and an H.261 recording. After each failure the user
// folder holds no temporary file and an earlier movie is untouched.
#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

uint64_t videoBytes(const RecordingFacts& f, uint32_t mask)
{
    uint64_t v = 0;
    for (int s = 0; s < 3; ++s)
        if (mask & (1u << s))
            for (const Picture& p : f.video[size_t(s)])
                v += p.size;
    return v;
}

class ResultCodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = dir.file("home");
        out = dir.file("out");
        fs::create_directories(out);
        earlier = out + "/earlier_Near.mov";
        lumotest::writeFile(earlier, std::vector<uint8_t>(1000, 0x5A));
    }

    // The converter failed with code at the step that returns it.
    void expectFailure(const lumotest::RunResult& r, int code, const char* step)
    {
        EXPECT_EQ(r.exitCode, code) << r.output;
        EXPECT_NE(r.output.find(std::string(step) + " error:" + std::to_string(code) + "\n"), std::string::npos) << r.output;
        const auto left = listFolder(home + "/Quillonex");
        EXPECT_TRUE(left.empty()) << "left in the user folder: " << (left.empty() ? "" : left[0]);
        EXPECT_EQ(lumotest::readFile(earlier), std::vector<uint8_t>(1000, 0x5A));
    }

    std::string makeRecording(const std::vector<std::string>& options)
    {
        const std::string rec = dir.file("call" + std::to_string(++count) + ".lumo");
        std::vector<std::string> args{"-o", rec};
        args.insert(args.end(), options.begin(), options.end());
        lumotest::makeFixture(args);
        return rec;
    }

    lumotest::TempDir dir;
    std::string home, out, earlier;
    int count = 0;
};

TEST_F(ResultCodes, MissingInputIs1)
{
    expectFailure(runConverter({"-i", dir.file("none.lumo"), "-o", out + "/x.mov"}, home), 1, "checkpath");
    // A file that is no recording is refused the same way.
    lumotest::writeFile(dir.file("text.lumo"), {'n', 'o', 't', ' ', 'a', 'v', 'i'});
    expectFailure(runConverter({"-i", dir.file("text.lumo"), "-o", out + "/x.mov"}, home), 1, "checkpath");
}

TEST_F(ResultCodes, UnwritableOutputFolderIs2)
{
    const std::string rec = makeRecording({"--duration", "1000"});
    // A regular file where the output folder should be: not even root can create files in it.
    lumotest::writeFile(dir.file("plainfile"), {1, 2, 3});
    expectFailure(runConverter({"-i", rec, "-o", dir.file("plainfile/movie.mov")}, home), 2, "checkpath");
}

TEST_F(ResultCodes, MissingLayoutFileIs3)
{
    const std::string rec = makeRecording({"--duration", "1000"});
    const std::string bin = dir.file("bin");
    copyProgram(bin, false);
    expectFailure(runConverter({"-i", rec, "-o", out + "/m.mov"}, home, bin + "/lumoconverter"), 3, "checkpath");
}

TEST_F(ResultCodes, UnusableUserFolderIs4)
{
    const std::string rec = makeRecording({"--duration", "1000"});
    // HOME is a regular file: the user folder cannot exist below it.
    lumotest::writeFile(dir.file("homefile"), {1});
    const auto r = runConverter({"-i", rec, "-o", out + "/m.mov"}, dir.file("homefile"));
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_NE(r.output.find("checkpath error:4\n"), std::string::npos);
    EXPECT_EQ(lumotest::readFile(earlier), std::vector<uint8_t>(1000, 0x5A));
}

TEST_F(ResultCodes, FullDisksAre5And6)
{
    const std::string rec = makeRecording({"--duration", "8000"});
    {
        SmallFileSystem small(home, 64 * 1024);
        if (!small.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        expectFailure(runConverter({"-i", rec, "-o", out + "/m.mov"}, home), 5, "checkspace");
    }
    {
        SmallFileSystem small(dir.file("smallout"), 1024 * 1024);
        ASSERT_TRUE(small.mounted());
        expectFailure(runConverter({"-i", rec, "-o", dir.file("smallout/m.mov")}, home), 6, "checkspace");
        EXPECT_TRUE(listFolder(dir.file("smallout")).empty());
    }
}

TEST_F(ResultCodes, TranscodingFilesThatDoNotFitAre7)
{
    // Re-encoded streams: the parse files (video + 4 x audio as PCM) are on
    // disk while the transcoded copies are written. Little video beside the
    // sound lets the room pass the user folder check (2 x (video + audio))
    // and hold the parse files with a little to spare, but not the copies.
    {
        const std::string format = "h263:176x144:10:16";
        const std::string rec = makeRecording(
            {"--duration", "16000", "--local", format, "--remote", format, "--content", format});
        const RecordingFacts facts = readRecording(rec);
        const uint64_t v = videoBytes(facts, 7), a = facts.audioPayloads.size();
        ASSERT_GT(a, 64000u);
        ASSERT_LT(v, 2 * a);
        SmallFileSystem small(home, v + 4 * a + 32 * 1024);
        if (!small.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        expectFailure(runConverter({"-i", rec, "-o", out + "/m.mov", "-L", "1", "11"}, home), 7, "convert");
        EXPECT_EQ(listFolder(out).size(), 1u); // only the earlier movie
    }
    // H.264 streams go straight into the files the movie is built from:
    // they need no second copy, and the room that the check asks for holds
    // the conversion.
    {
        const std::string format = "h264:640x480:15:1024";
        const std::string rec = makeRecording(
            {"--duration", "16000", "--local", format, "--remote", format, "--content", format});
        const RecordingFacts facts = readRecording(rec);
        const uint64_t v = videoBytes(facts, 7), a = facts.audioPayloads.size();
        SmallFileSystem small(home, 2 * v + 3 * a);
        ASSERT_TRUE(small.mounted());
        const auto r = runConverter({"-i", rec, "-o", out + "/m.mov", "-L", "1", "11"}, home);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(listFolder(home + "/Quillonex").empty());
        EXPECT_EQ(listFolder(out).size(), 2u); // the earlier movie and the new one
    }
}

TEST_F(ResultCodes, DamagedRecordingIs8)
{
    const std::string rec = makeRecording({"--duration", "4000"});
    damageMiddleElement(rec);
    expectFailure(runConverter({"-i", rec, "-o", out + "/m.mov"}, home), 8, "convert");
    EXPECT_EQ(listFolder(out).size(), 1u);
}

TEST_F(ResultCodes, MovieThatDoesNotFitIs9)
{
    // Two minutes of sound: the space check counts its G.722 bytes, the movie holds 4 x as much PCM.
    const std::string rec = makeRecording({"--duration", "120000", "--streams", "local,audio", "--local", "h264:176x144:5:32"});
    const RecordingFacts facts = readRecording(rec);
    const uint64_t needed = videoBytes(facts, 1) + facts.audioPayloads.size() + 2097152;
    SmallFileSystem small(dir.file("smallout"), needed + 400 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string before = dir.file("smallout/earlier_Far.mov");
    lumotest::writeFile(before, std::vector<uint8_t>(4096, 0x33));
    expectFailure(runConverter({"-i", rec, "-o", dir.file("smallout/m.mov"), "-L", "1", "0"}, home), 9, "convert");
    EXPECT_EQ(listFolder(dir.file("smallout")).size(), 1u) << "the incomplete movie must go";
    EXPECT_EQ(lumotest::readFile(before), std::vector<uint8_t>(4096, 0x33));
}

TEST_F(ResultCodes, H261RecordingIs10)
{
    const std::string rec = makeRecording({"--duration", "1000", "--local", "h261:352x288:15:256"});
    expectFailure(runConverter({"-i", rec, "-o", out + "/m.mov"}, home), 10, "checkspace");
}

} // namespace
