/*
 * Tests the info block that the check writes into a recording and the stream totals read back from
 * it. Each test builds a recording with RecordingBuilder, writes it to a temp dir, and runs the
 * check through CManager or checkRecordingInfo. It then reads the raw bytes to find the block at
 * offset 416, or asks getStreamInfo for the stream mask and sizes. The cases cover a first write,
 * a block already present, missing and foreign files, files that cannot be written, masks built
 * from hand-made totals, and the manager's file list with its cached length.
 */
#include "Manager.h"
#include "PlaybackTestSupport.h"
#include "RecordingIndex.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using playtest::RecordingBuilder;

namespace {

// Runs during static initialisation, before any test, so any SDL use in these tests picks the
// dummy video and audio drivers.
const bool kDrivers = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return true;
}();

// Big-endian read of four bytes starting at `at`: 00 00 11 94 gives 4500. The caller keeps at + 3
// inside b.
uint32_t be32At(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// Local 100 + 50, Remote 30, no Content, audio 3 x 160; a zero-stamped first
// element, then stamps from 100000 to 104500.
RecordingBuilder mixedRecording()
{
    RecordingBuilder r;
    // Expected totals: duration 104500 - 100000 = 4500, Local 150, Remote 30, and a header span of
    // 1012 - 1000 = 12 s.
    r.header(0, playtest::kThreeStreams, 1000, 1012)
        .element(1, 0, 0, 160)
        .element(0, 0, 100000, 100)
        .element(0, 1, 100200, 30)
        .element(1, 0, 100020, 160)
        .element(0, 0, 104500, 50)
        .element(1, 0, 104000, 160);
    return r;
}

class RecordingIndexTest : public ::testing::Test {
protected:
    // Takes the builder by value so a temporary such as mixedRecording() can be passed straight
    // in.
    std::string write(RecordingBuilder r, const std::string& name = "rec.lumo")
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(r.write(path));
        return path;
    }
    lumotest::TempDir dir;
};

} // namespace

TEST_F(RecordingIndexTest, CheckWritesTheInfoBlockOnceAndLeavesItAlone)
{
    const std::string path = write(mixedRecording());
    CManager manager;
    manager.addFile(QString::fromStdString(path));
    ASSERT_EQ(manager.checkFileInfo(), 0);
    const std::vector<uint8_t> after = lumotest::readFile(path);
    // The block fills the last 24 bytes of the default 440-byte header: "INFO", then duration,
    // Local, Remote, Content and audio totals as big-endian 32-bit values.
    ASSERT_EQ(std::string(after.begin() + 416, after.begin() + 420), "INFO");
    EXPECT_EQ(be32At(after, 420), 4500u) << "duration from the first non-zero stamp";
    EXPECT_EQ(be32At(after, 424), 150u);
    EXPECT_EQ(be32At(after, 428), 30u);
    EXPECT_EQ(be32At(after, 432), 0u);
    EXPECT_EQ(be32At(after, 436), 3u * 160u * 4u);

    int mask = -1;
    qint64 sizes[4] = {};
    ASSERT_TRUE(getStreamInfo(QString::fromStdString(path), mask, sizes));
    // Bit 1 is Local, 2 is Remote and 4 is Content; audio never sets a bit.
    EXPECT_EQ(mask, 1 | 2);
    EXPECT_EQ(sizes[0], 150);
    EXPECT_EQ(sizes[3], 1920);

    // A recording that already has the block is never changed, even when its
    // totals disagree with the data.
    std::vector<uint8_t> edited = after;
    // Overwrites the low byte of the Local total (bytes 424 to 427), turning 150 into 7.
    edited[427] = 7;
    ASSERT_TRUE(lumotest::writeFile(path, edited));
    EXPECT_EQ(manager.checkFileInfo(), 0);
    EXPECT_EQ(lumotest::readFile(path), edited);
}

TEST_F(RecordingIndexTest, CheckResultsForMissingAndForeignFiles)
{
    CManager manager;
    manager.addFile(QString::fromStdString(dir.file("missing.lumo")));
    // 1 stands for a missing file and 2 for a foreign one; in both cases the manager stays
    // Stopped.
    EXPECT_EQ(manager.checkFileInfo(), 1);
    EXPECT_FALSE(manager.startPlay());
    EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);

    RecordingBuilder foreign = mixedRecording();
    foreign.bytes()[3] = '1'; // "AVI1"
    manager.addFile(QString::fromStdString(write(foreign, "foreign.lumo")));
    EXPECT_EQ(manager.checkFileInfo(), 2);
    EXPECT_FALSE(manager.openCurrentFile());
    EXPECT_FALSE(manager.startPlay());
    EXPECT_EQ(manager.m_nPlayState, CManager::Stopped);
}

TEST_F(RecordingIndexTest, UnwritableRecordingsKeepTheirTotalsInMemory)
{
    // Three ways the block cannot go into the file: opened read-only, a first
    // header too short to hold it, and (where the file system allows) an
    // immutable file that even root cannot open for writing.
    RecordingBuilder shortHeader;
    // A 100-byte header body cannot reach offset 416. Type 2 counts as Content, so the mask
    // expected below is 1 | 4.
    shortHeader.header(0, playtest::kLocalOnly, 1000, 1001, 100).element(0, 0, 5000, 77).element(2, 0, 5040, 9);
    const std::string readOnly = write(mixedRecording(), "ro.lumo");
    const std::string shortPath = write(shortHeader, "short.lumo");
    const std::vector<uint8_t> readOnlyBefore = lumotest::readFile(readOnly);
    const std::vector<uint8_t> shortBefore = lumotest::readFile(shortPath);

    // Passing false keeps the file from being written, yet the totals are still reported from
    // memory.
    EXPECT_EQ(checkRecordingInfo(readOnly, false), InfoCheckResult::Ready);
    EXPECT_EQ(checkRecordingInfo(shortPath), InfoCheckResult::Ready);
    EXPECT_EQ(lumotest::readFile(readOnly), readOnlyBefore);
    EXPECT_EQ(lumotest::readFile(shortPath), shortBefore);

    int mask = 0;
    qint64 sizes[4] = {};
    ASSERT_TRUE(getStreamInfo(QString::fromStdString(readOnly), mask, sizes));
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(sizes[1], 30);
    EXPECT_EQ(sizes[3], 1920);
    ASSERT_TRUE(getStreamInfo(QString::fromStdString(shortPath), mask, sizes));
    EXPECT_EQ(mask, 1 | 4);
    EXPECT_EQ(sizes[0], 77);
    EXPECT_EQ(sizes[2], 9);

    const std::string immutable = write(mixedRecording(), "immutable.lumo");
    // chattr +i needs privilege and file system support, so the test skips when it fails.
    if (lumotest::run({"chattr", "+i", immutable}).exitCode != 0)
        GTEST_SKIP() << "this file system cannot make a file immutable";
    CManager manager;
    manager.addFile(QString::fromStdString(immutable));
    const int result = manager.checkFileInfo();
    const std::vector<uint8_t> bytes = lumotest::readFile(immutable);
    const bool found = getStreamInfo(QString::fromStdString(immutable), mask, sizes);
    // The flag is cleared before any ASSERT can return early, so the temp dir can still be
    // removed.
    lumotest::run({"chattr", "-i", immutable});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bytes, readOnlyBefore);
    ASSERT_TRUE(found);
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(sizes[0], 150);
}

TEST_F(RecordingIndexTest, StreamMaskFromInfoTotals)
{
    struct Case {
        uint32_t local, remote, content, audio;
        int mask;
    };
    const Case cases[] = {
        {0, 0, 0, 640, 0},
        {5, 0, 0, 0, 1},
        {0, 0, 0xFFFFFFFFu, 0, 4},
        {1, 2, 3, 4, 7},
    };
    for (const Case& c : cases) {
        RecordingBuilder r;
        r.header(0, playtest::kThreeStreams);
        std::vector<uint8_t>& b = r.bytes();
        const uint32_t values[5] = {0, c.local, c.remote, c.content, c.audio};
        // Fakes a block by hand: duration 0, then the four totals as big-endian values.
        std::memcpy(b.data() + 416, "INFO", 4);
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k)
                b[420 + 4 * i + k] = uint8_t(values[i] >> (24 - 8 * k));
        const std::string path = write(r, "info.lumo");
        int mask = -1;
        qint64 sizes[4] = {};
        ASSERT_TRUE(getStreamInfo(QString::fromStdString(path), mask, sizes));
        EXPECT_EQ(mask, c.mask) << c.local << " " << c.remote << " " << c.content;
        // 0xFFFFFFFF is read as -1, and being non-zero it still sets the Content bit.
        EXPECT_EQ(sizes[2], qint64(int32_t(c.content))) << "totals are signed 32-bit widened";
    }
    int mask = -1;
    qint64 sizes[4] = {1, 1, 1, 1};
    // On a missing file, getStreamInfo returns false and clears the mask and sizes it was given.
    EXPECT_FALSE(getStreamInfo(QString::fromStdString(dir.file("none.lumo")), mask, sizes));
    EXPECT_EQ(mask, 0);
    EXPECT_EQ(sizes[3], 0);
}

TEST_F(RecordingIndexTest, FileListAndCachedTotalLength)
{
    CManager manager;
    EXPECT_EQ(manager.currentFileName(), QString());
    EXPECT_EQ(manager.getTotalTime(), 0u);

    RecordingBuilder backwards;
    // End 1999 is before start 2000, so the total length is 0.
    backwards.header(0, playtest::kLocalOnly, 2000, 1999);
    const std::string a = write(mixedRecording(), "a.lumo");
    const std::string b = write(backwards, "b.lumo");
    manager.addFile(QString::fromStdString(a));
    manager.addFile(QString::fromStdString(b));
    // The most recently added file becomes the current one.
    EXPECT_EQ(manager.currentFileName(), QString::fromStdString(b));
    EXPECT_EQ(manager.getTotalTime(), 0u) << "end before start";

    manager.addFile(QString::fromStdString(a));
    // 1012 - 1000 = 12 s gives 12000 ms.
    EXPECT_EQ(manager.getTotalTime(), 12000u);
    // The length is computed once per current file: gone from disk, still known.
    std::remove(a.c_str());
    EXPECT_EQ(manager.getTotalTime(), 12000u);
    manager.addFile(QString::fromStdString(a));
    EXPECT_EQ(manager.getTotalTime(), 0u) << "adding a file resets the cached length";
}
