// The fixed movie start, the mdat header in 32 and 64 bits, and moving bytes
// into the movie in blocks.
#include "MovBytes.h"
#include "MovieData.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumo;
using movtest::Bytes;

namespace {

// Tests for the MovieData helpers. MovieHead gives the fixed start of a movie, MdatHeader switches
// from a 32-bit mdat size to a 64-bit one, CopyFileData appends a file in blocks and checks for a
// stop before each block, and WriteAll splits one write into pieces. Each test compares bytes
// built with movtest::Bytes, or written to a temporary folder, against what the helper produced;
// ToVector copies a pointer and length into a vector so the two can be compared.
std::vector<uint8_t> ToVector(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

TEST(MovieData, HeadBytes)
{
    // The ftyp atom takes 32 bytes, and the wide and mdat headers after it bring the head to 56,
    // where the media data starts.
    const Bytes expected = Bytes().u32(32).str("ftyp").str("qt  ").u8(0x20).u8(0x10).u8(0x08).u8(0x00)
                               .str("divazazore1.0").zeros(3)
                               .u32(8).str("wide").u32(0).str("mdat").u32(0).str("mdat");
    const auto head = MovieHead();
    EXPECT_EQ(ToVector(head.data(), head.size()), expected.v);
}

TEST(MovieData, MdatHeaderGrowsTo64BitsPastFourGiB)
{
    struct Case {
        uint64_t end;
        Bytes expected;
    };
    // The 32-bit header sits at 40 and counts from there: an end of 1056 gives 1056 - 40 = 1016.
    // An end of 0xFFFFFFFF + 40 is the last one whose size still fits in 32 bits.
    const Case cases[] = {
        {56 + 1000, Bytes().u32(8).str("wide").u32(1016).str("mdat")},
        {0xFFFFFFFFull + 40, Bytes().u32(8).str("wide").u32(0xFFFFFFFFu).str("mdat")},
        // One byte more: the mdat starts at 32 with a 64-bit size over the wide atom.
        {0xFFFFFFFFull + 41, Bytes().u32(1).str("mdat").u64(0xFFFFFFFFull + 41 - 32)},
        {0x280000000ull, Bytes().u32(1).str("mdat").u64(0x280000000ull - 32)},
    };
    for (const Case& c : cases) {
        const auto header = MdatHeader(c.end);
        EXPECT_EQ(ToVector(header.data(), header.size()), c.expected.v) << c.end;
    }
}

TEST(MovieData, CopyInBlocksOfAnySize)
{
    lumotest::TempDir dir;
    std::vector<uint8_t> source(10007);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7 + i / 256);
    ASSERT_TRUE(lumotest::writeFile(dir.file("source"), source));
    const QString sourcePath = QString::fromStdString(dir.file("source"));

    // Sizes 1 and 7 leave a short last block of 10007 bytes, 10007 copies everything in one block,
    // and 40 MiB is larger than the source.
    for (uint64_t block : {uint64_t(1), uint64_t(7), uint64_t(4096), uint64_t(10007), uint64_t(40u << 20)}) {
        QFile movie(QString::fromStdString(dir.file("movie")));
        ASSERT_TRUE(movie.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_EQ(movie.write("head", 4), 4);
        int polls = 0;
        EXPECT_TRUE(CopyFileData(sourcePath, movie, block, [&polls] { ++polls; return false; })) << block;
        // For a block of 4096 this is ceil(10007 / 4096) = 3 polls.
        EXPECT_EQ(uint64_t(polls), (source.size() + block - 1) / block) << "one stop check per block";
        movie.close();
        std::vector<uint8_t> expected = {'h', 'e', 'a', 'd'};
        expected.insert(expected.end(), source.begin(), source.end());
        EXPECT_EQ(lumotest::readFile(dir.file("movie")), expected) << block;
    }
}

TEST(MovieData, CopyFailures)
{
    lumotest::TempDir dir;
    ASSERT_TRUE(lumotest::writeFile(dir.file("source"), std::vector<uint8_t>(5000, 1)));
    ASSERT_TRUE(lumotest::writeFile(dir.file("empty"), {}));
    QFile movie(QString::fromStdString(dir.file("movie")));
    ASSERT_TRUE(movie.open(QIODevice::ReadWrite | QIODevice::Truncate));

    // An empty source copies nothing and succeeds; a missing one fails.
    EXPECT_TRUE(CopyFileData(QString::fromStdString(dir.file("empty")), movie, 1024, {}));
    EXPECT_FALSE(CopyFileData(QString::fromStdString(dir.file("missing")), movie, 1024, {}));
    EXPECT_EQ(movie.size(), 0);

    // A stop request after the second block ends the copy there.
    int polls = 0;
    EXPECT_FALSE(CopyFileData(QString::fromStdString(dir.file("source")), movie, 1024,
                              [&polls] { return ++polls > 2; }));
    movie.flush();
    EXPECT_EQ(movie.size(), 2048);

    // A movie that cannot be written to.
    QFile readOnly(QString::fromStdString(dir.file("empty")));
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    EXPECT_FALSE(CopyFileData(QString::fromStdString(dir.file("source")), readOnly, 1024, {}));
}

TEST(MovieData, WriteAllSplitsLargeWrites)
{
    lumotest::TempDir dir;
    QFile file(QString::fromStdString(dir.file("out")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten bytes in pieces of at most 3 are written as 3, 3, 3 and 1.
    EXPECT_TRUE(WriteAll(file, bytes.data(), bytes.size(), 3));
    file.close();
    EXPECT_EQ(lumotest::readFile(dir.file("out")), bytes);
}

} // namespace
