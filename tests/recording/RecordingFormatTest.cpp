/*
 * Tests the recording reader against files built with RecordingBytes and written into a temporary
 * folder. Each test opens a RecordingFile and either walks it with RecordWalker up to readDataEnd
 * or calls the scan and read functions directly. The tests cover descriptor and element decoding,
 * where the data ends given the header's index offset, how play time wraps, the INFO totals and
 * duration, and damaged or random input, which must end the walk with a marker or read error.
 */
#include "PlayTime.h"
#include "RecordWalker.h"
#include "RecordingBytes.h"
#include "RecordingInfo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace lumo;
using lumotest::RecordingBytes;

namespace {

struct Walked {
    std::vector<HeaderRecord> headers;
    std::vector<ElementHeader> elements;
    RecordWalker::Step last = RecordWalker::Step::End;
};

// Collects headers and elements and reads each payload until the walker returns any other step.
// The guard turns a walker that never ends into a failure instead of a hang.
Walked walkAll(const RecordingFile& f)
{
    Walked w;
    RecordWalker walker(f, readDataEnd(f));
    for (int guard = 0; guard < 1000000; ++guard) {
        RecordWalker::Step s = walker.next();
        if (s == RecordWalker::Step::Header)
            w.headers.push_back(walker.header());
        else if (s == RecordWalker::Step::Element) {
            w.elements.push_back(walker.element());
            std::vector<uint8_t> payload;
            EXPECT_TRUE(walker.readPayload(payload));
        } else {
            w.last = s;
            return w;
        }
    }
    ADD_FAILURE() << "walk did not end";
    return w;
}

class RecordingFileTest : public ::testing::Test {
protected:
    RecordingFile open(const RecordingBytes& r)
    {
        // A fresh name per call (r1.lumo, r2.lumo, …) keeps earlier files of the same test intact.
        const std::string path = dir.file("r" + std::to_string(++count) + ".lumo");
        lumotest::writeFile(path, r.bytes());
        RecordingFile f;
        EXPECT_TRUE(f.open(path));
        return f;
    }
    lumotest::TempDir dir;
    int count = 0;
};

// Four descriptors; the walk test reads them back as kCodecH264, kSubRemote on the second and
// kTypeContent on the third.
const std::vector<RecordingBytes::Codec> kThreeStreams = {{0, 54, 0}, {0, 52, 1}, {2, 53, 0}, {1, 9, 0}};

} // namespace

TEST_F(RecordingFileTest, WalksHeadersAndElementsInFileOrder)
{
    RecordingBytes r;
    r.header(500, kThreeStreams).element(0, 0, 1000, 30, 1).element(1, 0, 1005, 160).element(0, 1, 1010, 12);
    // Body 100 makes this header 118 bytes.
    r.header(2000, {{0, 53, 0}}, 0, 0, 0, 100).element(2, 0, 2010, 0);
    RecordingFile f = open(r);
    ASSERT_TRUE(hasRecordingMagic(f));
    Walked w = walkAll(f);
    EXPECT_EQ(w.last, RecordWalker::Step::End);
    ASSERT_EQ(w.headers.size(), 2u);
    ASSERT_EQ(w.headers[0].codecs.size(), 4u);
    EXPECT_EQ(w.headers[0].codecs[0].codec, kCodecH264);
    EXPECT_EQ(w.headers[0].codecs[1].subType, kSubRemote);
    EXPECT_EQ(w.headers[0].codecs[2].streamType, kTypeContent);
    // The first header is 440 bytes, then three element headers of 18 bytes and payloads of 30,
    // 160 and 12: 696.
    EXPECT_EQ(w.headers[1].offset, 440u + 3 * 18 + 30 + 160 + 12);
    EXPECT_EQ(w.headers[1].timeStamp, 2000u);
    ASSERT_EQ(w.headers[1].codecs.size(), 1u);
    EXPECT_EQ(w.headers[1].codecs[0].codec, kCodecH263p);
    ASSERT_EQ(w.elements.size(), 4u);
    // Type 0 sub 0 is Local, type 1 Audio, type 0 sub 1 Remote, type 2 Content.
    EXPECT_EQ(w.elements[0].kind(), StreamKind::Local);
    EXPECT_TRUE(w.elements[0].isKey());
    EXPECT_EQ(w.elements[1].kind(), StreamKind::Audio);
    EXPECT_EQ(w.elements[2].kind(), StreamKind::Remote);
    EXPECT_EQ(w.elements[3].kind(), StreamKind::Content);
    EXPECT_EQ(w.elements[3].payloadLength, 0u);
}

TEST_F(RecordingFileTest, TwelveDescriptorsEndAtTheInfoSlot)
{
    std::vector<RecordingBytes::Codec> codecs(12, {0, 54, 0});
    RecordingBytes r;
    r.header(0, codecs);
    InfoTotals t;
    t.localBytes = 5;
    std::array<uint8_t, 24> info = encodeInfoBlock(t);
    std::vector<uint8_t> bytes = r.bytes();
    // Twelve descriptors fill 32..416, and the 24-byte INFO block fills 416..440, the end of the
    // record.
    std::copy(info.begin(), info.end(), bytes.begin() + 416);
    RecordingBytes withInfo;
    withInfo.raw(bytes);
    RecordingFile f = open(withInfo);
    Walked w = walkAll(f);
    ASSERT_EQ(w.headers.size(), 1u);
    EXPECT_EQ(w.headers[0].codecs.size(), 12u);
    ASSERT_TRUE(readInfoBlock(f).has_value());
    EXPECT_EQ(readInfoBlock(f)->localBytes, 5u);
}

TEST_F(RecordingFileTest, DataEndRules)
{
    RecordingBytes base;
    base.header(0, kThreeStreams).element(0, 0, 10, 20).element(0, 0, 20, 20);
    // One element is 18 header bytes plus a 20-byte payload, so the first element ends at 478.
    const uint32_t afterFirst = 440 + 38;
    const uint32_t full = uint32_t(base.size());
    struct Case {
        uint32_t indexOffset;
        size_t elements;
        const char* what;
    };
    for (const Case& c : {Case{0, 2, "zero runs to the end"}, Case{full + 1000, 2, "beyond the file is the file size"},
                          Case{full, 2, "exact, index area after the data"},
                          Case{afterFirst, 1, "index area after the first element"}}) {
        RecordingBytes r = base;
        // An offset counts only when it is non-zero and within the file; then 64 filler bytes
        // follow the data, so the file is longer than the offset.
        const bool hasIndexArea = c.indexOffset != 0 && c.indexOffset <= full;
        if (hasIndexArea)
            r.raw(std::vector<uint8_t>(64, 0xEE)); // not records: the walk must stop before them
        r.setIndexOffset(c.indexOffset);
        RecordingFile f = open(r);
        EXPECT_EQ(readDataEnd(f), hasIndexArea ? c.indexOffset : r.size()) << c.what;
        Walked w = walkAll(f);
        EXPECT_EQ(w.last, RecordWalker::Step::End) << c.what;
        EXPECT_EQ(w.elements.size(), c.elements) << c.what;
    }
}

// Stamp 0 never fixes the base; the first non-zero stamp does, and later stamps count modulo 2^32
// from it.
TEST(PlayTimeBaseTest, FirstNonZeroStampFixesTheBaseAndStampsWrap)
{
    PlayTimeBase base;
    // Before the base is known, a header's play time is 0.
    EXPECT_EQ(base.headerPlayTime(12345), 0u);
    base.observe(0);
    EXPECT_FALSE(base.known());
    base.observe(0xFFFFFF00u);
    base.observe(5);
    EXPECT_EQ(base.fileStartTime(), 0xFFFFFF00u);
    EXPECT_EQ(base.playTime(0xFFFFFF10u), 0x10u);
    EXPECT_EQ(base.playTime(5), 0x105u);          // 5 + 2^32 - start
    EXPECT_EQ(base.headerPlayTime(0xFFFFFF00u + 40), 40u);
}

TEST_F(RecordingFileTest, InfoScanTotalsAndDuration)
{
    RecordingBytes r;
    r.header(0, kThreeStreams)
        .element(0, 0, 0, 7)           // stamp 0 does not fix the start
        .element(0, 0, 1000, 100)
        .element(0, 1, 1500, 50)
        .element(2, 0, 900, 30)        // smaller than the start: counted, not the largest
        .element(1, 0, 4000, 160)
        .element(0, 7, 5000, 11);      // unknown camera sub-type: in no total
    RecordingFile f = open(r);
    InfoTotals t;
    ASSERT_EQ(scanInfoTotals(f, t), InfoScanResult::Ok);
    // The base is 1000, the first non-zero stamp. The largest stamp is 5000, on the unknown
    // sub-type, which still counts here: 5000 - 1000 = 4000.
    EXPECT_EQ(t.durationMs, 4000u);
    // Both sub-type 0 camera elements count, including the one with stamp 0: 7 + 100.
    EXPECT_EQ(t.localBytes, 107u);
    EXPECT_EQ(t.remoteBytes, 50u);
    EXPECT_EQ(t.contentBytes, 30u);
    // 160 audio bytes become 640 PCM bytes.
    EXPECT_EQ(t.audioPcmBytes, 640u);
    EXPECT_EQ(t.streamMask(), kMaskLocal | kMaskRemote | kMaskContent);
    // The header's 1000..1010 seconds give 10000 ms.
    EXPECT_EQ(readTotalLengthMs(f), 10000u);
}

TEST_F(RecordingFileTest, HeaderOnlyRecordingAndReversedTimes)
{
    RecordingBytes r;
    // The end second lies before the start second, so the total length is 0.
    r.header(0, kThreeStreams, 2000, 1000);
    RecordingFile f = open(r);
    InfoTotals t;
    ASSERT_EQ(scanInfoTotals(f, t), InfoScanResult::Ok);
    EXPECT_EQ(t, InfoTotals{});
    EXPECT_EQ(t.streamMask(), 0u);
    EXPECT_EQ(readTotalLengthMs(f), 0u);
    EXPECT_FALSE(readInfoBlock(f).has_value());
}

TEST_F(RecordingFileTest, UnknownMarkerEndsUsableData)
{
    RecordingBytes r;
    // An 18-byte record with an unknown marker; the element after it is never reached.
    r.header(0, kThreeStreams).element(0, 0, 10, 20).raw({'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        .element(0, 0, 20, 20);
    RecordingFile f = open(r);
    Walked w = walkAll(f);
    EXPECT_EQ(w.last, RecordWalker::Step::UnknownMarker);
    EXPECT_EQ(w.elements.size(), 1u);
}

TEST_F(RecordingFileTest, DamagedFilesFailCleanly)
{
    RecordingBytes good;
    good.header(0, kThreeStreams).element(0, 0, 10, 300).element(1, 0, 20, 160).header(30, kThreeStreams, 0, 0, 0, 64)
        .element(2, 0, 40, 500);
    // Cut anywhere inside a record: a read error (or a stray marker), never a crash.
    for (size_t cut = 1; cut < good.size(); cut += 7) {
        RecordingBytes r;
        r.raw(std::vector<uint8_t>(good.bytes().begin(), good.bytes().begin() + long(cut)));
        RecordingFile f = open(r);
        Walked w = walkAll(f);
        EXPECT_NE(w.last, RecordWalker::Step::End) << "cut at " << cut;
    }
    // Lengths that point past the end, including the largest possible one.
    for (uint32_t len : {301u, 100000u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> b = good.bytes();
        // Byte 10 of the first element header is its length field.
        const size_t lenAt = 440 + 10;
        b[lenAt] = uint8_t(len >> 24);
        b[lenAt + 1] = uint8_t(len >> 16);
        b[lenAt + 2] = uint8_t(len >> 8);
        b[lenAt + 3] = uint8_t(len);
        RecordingBytes r;
        r.raw(b);
        RecordingFile f = open(r);
        Walked w = walkAll(f);
        // 301 lands one byte into the next record; larger lengths run past the end.
        EXPECT_EQ(w.last, len == 301u ? RecordWalker::Step::UnknownMarker : RecordWalker::Step::ReadError) << len;
        InfoTotals t;
        if (len != 301u) {
            EXPECT_EQ(scanInfoTotals(f, t), InfoScanResult::ReadError);
        }
    }
    // Random bytes behind a valid magic.
    std::mt19937 rng(7);
    // The fixed seed makes the bytes the same on every run. The results are not checked: walking
    // and scanning only have to return.
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> b(2000 + size_t(i) * 37);
        for (auto& x : b)
            x = uint8_t(rng());
        std::memcpy(b.data(), "AVI0", 4);
        RecordingBytes r;
        r.raw(b);
        RecordingFile f = open(r);
        walkAll(f);
        InfoTotals t;
        scanInfoTotals(f, t);
    }
}
