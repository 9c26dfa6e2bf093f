// Damaged recordings cost no more than they hold: a size field that claims
// gigabytes allocates nothing, a damaged time stamp neither fills the disk
// with silence nor stretches the movie beyond the call, and a recording with
// nothing to convert fails with the parse result and leaves no movie.
#include "ConverterTestSupport.h"
#include "RecordWalker.h"
#include "RecordingFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

// Offsets of the element records, and of those of one stream type.
std::vector<uint64_t> elementOffsets(const std::string& path, int type = -1)
{
    lumo::RecordingFile file;
    EXPECT_TRUE(file.open(path));
    lumo::RecordWalker w(file, lumo::readDataEnd(file));
    std::vector<uint64_t> offsets;
    for (auto s = w.next(); s == lumo::RecordWalker::Step::Element || s == lumo::RecordWalker::Step::Header; s = w.next())
        if (s == lumo::RecordWalker::Step::Element && (type < 0 || w.element().streamType == type))
            offsets.push_back(w.element().offset);
    return offsets;
}

void patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint8_t byteAt(const std::string& path, uint64_t offset)
{
    return lumotest::readFile(path).at(offset);
}

class DamagedRecording : public ::testing::Test {
protected:
    std::vector<std::string> movies() const
    {
        std::vector<std::string> names;
        for (const std::string& name : listFolder(out))
            if (fs::path(name).extension() == ".mov")
                names.push_back(name);
        return names;
    }
    void expectNoTemporaryFiles() const { EXPECT_TRUE(listFolder(home + "/Quillonex").empty()); }

    lumotest::TempDir dir;
    std::string home = dir.file("home");
    std::string out = dir.file("out");
    std::string rec = dir.file("call.lumo");
};

// The size field of an element reads 0xFFFFFFFF. The run stays small: what
// came before the damage converts, and without anything before it the run
// fails with the parse result.
TEST_F(DamagedRecording, SizeFieldOfFourGiBAllocatesNothing)
{
    // Under the sanitizers their shadow memory comes on top of the program's own.
    const long limitKb = (LUMO_SANITIZED ? 300 : 100) * 1024;
    fs::create_directories(out);
    lumotest::makeFixture({"-o", rec, "--streams", "local,audio", "--duration", "1000", "--local", "h264:176x144:5:32"});
    EXPECT_LT(fs::file_size(rec), 40000u);
    const std::vector<uint64_t> elements = elementOffsets(rec);
    ASSERT_GT(elements.size(), 10u);

    const std::string middle = dir.file("middle.lumo"), first = dir.file("first.lumo");
    fs::copy_file(rec, middle);
    fs::copy_file(rec, first);
    patch(middle, elements[elements.size() / 2] + 10, {0xFF, 0xFF, 0xFF, 0xFF});
    patch(first, elements[0] + 10, {0xFF, 0xFF, 0xFF, 0xFF});

    const auto m = runConverter({"-i", middle, "-o", out + "/middle.mov", "-L", "1", "0"}, home);
    EXPECT_EQ(m.exitCode, 0) << m.output;
    EXPECT_LT(m.maxRssKb, limitKb);
    ASSERT_TRUE(fs::exists(out + "/middle_Near.mov"));
    const auto counted = countFrames(out + "/middle_Near.mov");
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_GT(counted[0].packets, 0);
    EXPECT_EQ(counted[0].decoded, counted[0].packets);
    expectNoTemporaryFiles();

    const auto f = runConverter({"-i", first, "-o", out + "/first.mov", "-L", "1", "0"}, home);
    EXPECT_EQ(f.exitCode, 8) << f.output;
    EXPECT_LT(f.maxRssKb, limitKb);
    EXPECT_FALSE(fs::exists(out + "/first_Near.mov"));
    expectNoTemporaryFiles();
}

// One changed byte in a sound record's stamp puts it hours or weeks away (or
// before the call began). The record is taken for what it is, in sequence
// after the one before it; the movie spans the call and no more.
TEST_F(DamagedRecording, DamagedStampStaysWithinTheCall)
{
    fs::create_directories(out);
    lumotest::makeFixture({"-o", rec, "--streams", "local,audio", "--duration", "10000", "--local", "h264:176x144:10:64"});
    const RecordingFacts truth = readRecording(rec);
    const std::vector<uint64_t> sound = elementOffsets(rec, 1);
    ASSERT_EQ(sound.size(), 500u);
    struct Damage {
        const char* name;
        size_t record;
        int stampByte; // 0 is the most significant
        uint8_t mask;
    };
    const Damage damages[] = {
        {"4.7 hours ahead", 200, 0, 0x01},    // +0x01000000 ms
        {"46 days ahead", 300, 0, 0xF0},      // +0xF0000000 ms
        {"before the call", 400, 1, 0x01},    // 100000 + ~8000 loses 65536 ms
        {"the last record", 499, 0, 0x40},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string damaged = dir.file(std::string("damaged") + std::to_string(d.record) + ".lumo");
        fs::copy_file(rec, damaged, fs::copy_options::overwrite_existing);
        const uint64_t at = sound[d.record] + 6 + uint64_t(d.stampByte);
        patch(damaged, at, {uint8_t(byteAt(damaged, at) ^ d.mask)});
        ASSERT_NE(readRecording(damaged).audio[d.record].stamp, truth.audio[d.record].stamp);

        const std::string base = out + "/" + fs::path(damaged).stem().string();
        const auto r = runConverter({"-i", damaged, "-o", base + ".mov", "-L", "1", "0"}, home);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string movie = base + "_Near.mov";
        expectNoTemporaryFiles();

        // No more than the call: 10 s of pictures and sound, the movie no
        // larger than the pictures and the decoded sound.
        uint64_t pictureBytes = 0;
        for (const Picture& p : truth.video[0])
            pictureBytes += p.size;
        EXPECT_LT(fs::file_size(movie), pictureBytes + truth.audioPayloads.size() * 4 + 64 * 1024);
        const auto counted = countFrames(movie);
        ASSERT_EQ(counted.size(), 2u);
        for (const CountedStream& c : counted)
            EXPECT_LE(c.duration, 10.1);
        EXPECT_EQ(counted[0].decoded, counted[0].packets);
        EXPECT_EQ(ffmpegDecodeErrors(movie), "");

        // Every record in its true place, the damaged one included: it comes
        // right after the one before it.
        expectSoundInPlace(truth, decodedSound(truth, dir.path()), moviePcm(movie));
    }
}

// Nothing to convert: a recording cut inside its first record, or one of
// headers only, fails with the parse result and leaves no movie.
TEST_F(DamagedRecording, NothingToConvertIs8)
{
    fs::create_directories(out);
    lumotest::makeFixture({"-o", rec, "--streams", "local,audio", "--duration", "1000"});
    const std::vector<uint64_t> elements = elementOffsets(rec);
    ASSERT_FALSE(elements.empty());
    const std::vector<uint8_t> bytes = lumotest::readFile(rec);

    const std::string cutHeader = dir.file("cut-header.lumo"), cutElement = dir.file("cut-element.lumo"),
                      headerOnly = dir.file("header-only.lumo");
    lumotest::writeFile(cutHeader, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    lumotest::writeFile(cutElement, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(elements[0] + 30)));
    lumotest::writeFile(headerOnly, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(elements[0])));
    for (const std::string& path : {cutHeader, cutElement, headerOnly}) {
        SCOPED_TRACE(path);
        const auto r = runConverter({"-i", path, "-o", out + "/m.mov", "-L", "1", "0"}, home);
        EXPECT_EQ(r.exitCode, 8) << r.output;
        EXPECT_NE(r.output.find("Fail !! Error code: 8 !!"), std::string::npos) << r.output;
        EXPECT_TRUE(movies().empty());
        expectNoTemporaryFiles();
    }
}

} // namespace
