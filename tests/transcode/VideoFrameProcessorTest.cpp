// The frame processor with real pictures: H.264 passes through, H.263 and
// H.263+ are re-encoded one picture per packet, streams start afresh, and
// malformed or oversized input neither hangs nor overflows.
#include "CodecTestMedia.h"
#include "VideoFrameProcessor.h"

#include <gtest/gtest.h>

#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

using namespace lumotest;
using lumo::VideoFrameProcessor;

namespace {

constexpr int kMiB = 1 << 20;

// Every test runs the one process-wide processor from start to stop.
class ProcessorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
    void SetUp() override { processor()->start(); }
    void TearDown() override
    {
        processor()->stop();
        ASSERT_TRUE(processor()->wait(60000));
    }
    static VideoFrameProcessor* processor() { return VideoFrameProcessor::instance(); }
};

// Checks the form the receive thread relies on and returns the NAL units.
std::vector<NalUnit> checkAnnexB(const std::vector<uint8_t>& payload)
{
    std::vector<NalUnit> units = nalUnits(payload);
    size_t covered = 0;
    for (const NalUnit& u : units) {
        EXPECT_EQ(u.startCodeLength, 4) << "NAL unit at " << u.offset;
        covered += 4 + u.size;
    }
    EXPECT_EQ(covered, payload.size()) << "bytes outside NAL units";
    return units;
}

QByteArray h264Packet(uint32_t rate, bool first, bool last, const std::vector<uint8_t>& payload)
{
    return lumo::makePacket(rate, lumo::kPacketH264, first, last, payload.data(), uint32_t(payload.size()));
}

// A real H.264 picture to push through as an already converted stream.
std::vector<uint8_t> someH264Picture()
{
    static std::vector<uint8_t> picture = [] {
        auto h263 = encodeH263("h263", 176, 144, 1, 200000);
        QByteArray in = packStream(h263, lumo::kPacketH263, 40);
        EXPECT_EQ(VideoFrameProcessor::instance()->Push(in), 0);
        auto out = takePackets(1);
        return out.empty() ? std::vector<uint8_t>() : out[0].payload;
    }();
    return picture;
}

} // namespace

TEST_F(ProcessorTest, H264PacketsComeOutByteForByte)
{
    const std::vector<uint8_t> picture = someH264Picture();
    ASSERT_FALSE(picture.empty());
    std::vector<uint8_t> odd = {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x00, 0x03};
    QByteArray in = h264Packet(77, true, false, picture) + h264Packet(77, false, false, {})
        + h264Packet(77, false, false, odd) + h264Packet(77, false, true, picture);
    ASSERT_EQ(processor()->Push(in), 0);
    QByteArray out;
    while (out.size() < in.size()) {
        QByteArray more = processor()->TakeOutputWait(30000);
        if (more.isEmpty())
            break;
        out += more;
    }
    EXPECT_EQ(out, in);
}

TEST_F(ProcessorTest, EmptyPushIsAcceptedAndAddsNothing)
{
    EXPECT_EQ(processor()->Push(QByteArray()), 0);
    EXPECT_EQ(processor()->PushWait(QByteArray(), 1000), 0);
    const QByteArray packet = h264Packet(5, true, true, {0, 0, 0, 1, 0x09, 0xF0});
    ASSERT_EQ(processor()->Push(packet), 0);
    EXPECT_EQ(processor()->TakeOutputWait(30000), packet);
    EXPECT_TRUE(processor()->TakeOutput().isEmpty());
}

struct StreamCase {
    const char* encoder;
    uint8_t type;
    int width;
    int height;
};

class ReencodeTest : public ProcessorTest, public ::testing::WithParamInterface<StreamCase> {};

// One output packet per picture, in order; each a decodable H.264 picture of
// the source size, the key picture first with SPS and PPS; the encoder runs at
// the picture size with bit rate rate value x 8000; the pictures look like
// FFmpeg's own decoding of the source.
TEST_P(ReencodeTest, EveryPictureBecomesOneDecodableH264Picture)
{
    const StreamCase c = GetParam();
    const int count = 30;
    const auto pictures = encodeH263(c.encoder, c.width, c.height, count, int64_t(c.width) * c.height * 3);
    ASSERT_EQ(pictures.size(), size_t(count));
    const uint32_t rate = rateValueOf(pictures);
    QByteArray in = packStream(pictures, c.type, rate);

    // All but the last picture first, so the encoder settings can be read
    // before the stream's end resets them.
    const QByteArray last = lumo::makePacket(rate, c.type, false, true, pictures.back().data(),
                                             uint32_t(pictures.back().size()));
    ASSERT_EQ(processor()->Push(in.left(in.size() - last.size())), 0);
    std::vector<OutputPacket> out = takePackets(count - 1);
    ASSERT_EQ(out.size(), size_t(count - 1));
    EXPECT_EQ(processor()->encoderWidth(), c.width);
    EXPECT_EQ(processor()->encoderHeight(), c.height);
    EXPECT_EQ(processor()->encoderBitRate(), int64_t(rate) * 8000);
    ASSERT_EQ(processor()->Push(last), 0);
    std::vector<OutputPacket> tail = takePackets(1);
    ASSERT_EQ(tail.size(), 1u);
    out.push_back(tail[0]);

    PictureDecoder h264("h264");
    PictureDecoder h263("h263");
    double psnrSum = 0;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const OutputPacket& p = out[size_t(i)];
        EXPECT_EQ(p.header.type(), c.type);
        EXPECT_EQ(p.header.rateValue, rate);
        EXPECT_EQ(p.header.isLast(), i == count - 1);
        ASSERT_FALSE(p.payload.empty());
        const auto units = checkAnnexB(p.payload);
        ASSERT_FALSE(units.empty());
        if (i == 0) {
            ASSERT_GE(units.size(), 3u);
            EXPECT_EQ(units[0].type, 7);
            EXPECT_EQ(units[1].type, 8);
            EXPECT_EQ(p.payload[units[0].offset + 1], 66) << "Baseline profile";
        }
        for (const NalUnit& u : units) {
            if (u.type == 1 || u.type == 5) {
                EXPECT_LE(u.size, 1100u) << "slice larger than the slice size limit";
            }
        }
        FramePtr decoded = h264.decode(p.payload);
        FramePtr reference = h263.decode(pictures[size_t(i)]);
        ASSERT_TRUE(decoded) << "not decodable";
        ASSERT_TRUE(reference);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        // A picture out of place would compare against the wrong source.
        const double picturePsnr = psnr(decoded.get(), reference.get());
        EXPECT_GE(picturePsnr, 28.0);
        psnrSum += picturePsnr;
    }
    const double meanPsnr = psnrSum / count;
    RecordProperty("mean_psnr_db", std::to_string(meanPsnr));
    std::printf("%s %dx%d rate value %u: mean PSNR %.2f dB\n", c.encoder, c.width, c.height, rate, meanPsnr);
    EXPECT_GE(meanPsnr, 32.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReencodeTest,
    ::testing::Values(StreamCase{"h263", lumo::kPacketH263, 128, 96},
                      StreamCase{"h263", lumo::kPacketH263, 176, 144},
                      StreamCase{"h263", lumo::kPacketH263, 352, 288},
                      StreamCase{"h263", lumo::kPacketH263, 704, 576},
                      StreamCase{"h263p", lumo::kPacketH263p, 352, 288},
                      StreamCase{"h263p", lumo::kPacketH263p, 640, 480},
                      StreamCase{"h263p", lumo::kPacketH263p, 1280, 720}),
    [](const auto& info) {
        return std::string(info.param.encoder) + "_" + std::to_string(info.param.width) + "x"
            + std::to_string(info.param.height);
    });

namespace {

bool beginsWithParameterSets(const std::vector<uint8_t>& payload)
{
    const auto units = nalUnits(payload);
    return units.size() >= 2 && units[0].type == 7 && units[1].type == 8;
}

size_t countKeyPictures(const std::vector<OutputPacket>& packets)
{
    size_t keys = 0;
    for (const OutputPacket& p : packets)
        keys += beginsWithParameterSets(p.payload) ? 1 : 0;
    return keys;
}

} // namespace

// Two streams back to back in one push: the second starts on fresh codecs
// although its packets are already waiting behind the first stream's last.
TEST_F(ProcessorTest, EachStreamStartsOnFreshCodecs)
{
    const auto a = encodeH263("h263", 352, 288, 8, 300000);
    const auto b = encodeH263("h263p", 352, 288, 8, 300000, 50);
    const uint32_t rate = rateValueOf(a);
    ASSERT_EQ(processor()->Push(packStream(a, lumo::kPacketH263, rate) + packStream(b, lumo::kPacketH263p, rate)), 0);
    const auto out = takePackets(16);
    ASSERT_EQ(out.size(), 16u);

    PictureDecoder second("h264");
    PictureDecoder reference("h263");
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(beginsWithParameterSets(out[i].payload), i == 0 || i == 8);
        EXPECT_EQ(out[i].header.isLast(), i == 7 || i == 15);
        if (i < 8)
            continue;
        // A decoder that never saw the first stream decodes the second.
        FramePtr got = second.decode(out[i].payload);
        FramePtr want = reference.decode(b[i - 8]);
        ASSERT_TRUE(got && want);
        EXPECT_GE(psnr(got.get(), want.get()), 30.0);
    }

    // After a stream's end the encoder is back at its defaults: a pass-through
    // packet behind the last one shows the reset has happened.
    const QByteArray marker = h264Packet(1, true, true, {0, 0, 0, 1, 0x09, 0xF0});
    ASSERT_EQ(processor()->Push(marker), 0);
    EXPECT_EQ(processor()->TakeOutputWait(30000), marker);
    EXPECT_EQ(processor()->encoderWidth(), 352);
    EXPECT_EQ(processor()->encoderHeight(), 288);
    EXPECT_EQ(processor()->encoderBitRate(), 256000);
}

// Within one stream: H.263 that turns into H.263+ at another size, and a rate
// change, each reopen the codecs and begin with a key picture.
TEST_F(ProcessorTest, CodecSizeAndRateChangesReopenTheCodecs)
{
    const auto cif = encodeH263("h263", 352, 288, 6, 300000);
    const auto vga = encodeH263("h263p", 640, 480, 6, 600000, 6);
    QByteArray in;
    for (size_t i = 0; i < 6; ++i)
        in += lumo::makePacket(40, lumo::kPacketH263, i == 0, false, cif[i].data(), uint32_t(cif[i].size()));
    for (size_t i = 0; i < 6; ++i) {
        const uint32_t rate = i < 3 ? 40 : 90; // same size, new rate half way
        in += lumo::makePacket(rate, lumo::kPacketH263p, false, false, vga[i].data(), uint32_t(vga[i].size()));
    }
    ASSERT_EQ(processor()->Push(in), 0);
    const auto out = takePackets(12);
    ASSERT_EQ(out.size(), 12u);
    PictureDecoder h264("h264");
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(beginsWithParameterSets(out[i].payload), i == 0 || i == 6 || i == 9);
        FramePtr got = h264.decode(out[i].payload);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->width, i < 6 ? 352 : 640);
    }
    EXPECT_EQ(processor()->encoderWidth(), 640);
    EXPECT_EQ(processor()->encoderBitRate(), 90 * 8000);
}

// Input the decoder cannot use still gives one packet per input packet, with
// an empty payload, and the stream goes on.
TEST_F(ProcessorTest, UnusableInputGivesEmptyPacketsInPlace)
{
    const auto good = encodeH263("h263", 176, 144, 3, 200000);
    const std::vector<uint8_t> noise(4000, 0x5A);                    // no picture in it
    const std::vector<uint8_t> tooBigToCollect(kMiB + 100, 0x33);    // fits the work buffer only
    const std::vector<uint8_t> tooBigForWork(3 * kMiB, 0x44);       // fits nowhere: streamed past
    const std::vector<std::vector<uint8_t>> payloads = {good[0], noise, tooBigToCollect, good[1], tooBigForWork, good[2]};
    QByteArray in;
    for (size_t i = 0; i < payloads.size(); ++i)
        in += lumo::makePacket(20, lumo::kPacketH263, i == 0, i + 1 == payloads.size(), payloads[i].data(),
                               uint32_t(payloads[i].size()));
    ASSERT_EQ(processor()->Push(in), 0);
    const auto out = takePackets(payloads.size());
    ASSERT_EQ(out.size(), payloads.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        const bool picture = i == 0 || i == 3 || i == 5;
        EXPECT_EQ(out[i].header.payloadLength, out[i].payload.size());
        EXPECT_EQ(out[i].payload.empty(), !picture);
        EXPECT_EQ(out[i].header.isLast(), i == 5);
    }
    PictureDecoder h264("h264");
    for (size_t i : {0, 3, 5})
        EXPECT_TRUE(h264.decode(out[i].payload)) << i;
}

// H.264 larger than the work buffer still passes through whole.
TEST_F(ProcessorTest, OversizedH264PassesThroughWhole)
{
    std::vector<uint8_t> big(3 * kMiB + 17);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7 + (i >> 12));
    const QByteArray in = h264Packet(9, true, false, big) + h264Packet(9, false, true, {0, 0, 0, 1, 0x09, 0x10});
    ASSERT_EQ(processor()->Push(in), 0);
    QByteArray out;
    while (out.size() < in.size()) {
        QByteArray more = processor()->TakeOutputWait(30000);
        if (more.isEmpty())
            break;
        out += more;
    }
    EXPECT_TRUE(out == in);
}

// Bytes that do not begin with the packet magic are dropped up to the next
// packet; the processor neither stalls on them nor loses the packets after.
TEST_F(ProcessorTest, GarbageBeforePacketsIsSkipped)
{
    const QByteArray a = h264Packet(3, true, false, {0, 0, 0, 1, 0x09, 0x10});
    const QByteArray b = h264Packet(3, false, true, {0, 0, 0, 1, 0x09, 0x30});
    struct Case {
        const char* name;
        QByteArray garbage;
    };
    const Case cases[] = {
        {"text", QByteArray("not a packet at all")},
        {"partial magic", QByteArray::fromHex("0055ff00")},
        {"magic prefix at the end", QByteArray::fromHex("11223300")},
        {"long run", QByteArray(3 * kMiB, '\x7f')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(processor()->Push(c.garbage + a + QByteArray("junk") + b), 0);
        QByteArray out;
        while (out.size() < a.size() + b.size()) {
            QByteArray more = processor()->TakeOutputWait(30000);
            if (more.isEmpty())
                break;
            out += more;
        }
        EXPECT_EQ(out, a + b);
    }
}

// The input queue is bounded at 12 MiB; the check comes before appending, so
// one packet may take it past the bound. A blocked PushWait wakes on stop.
TEST(ProcessorQueueTest, PushRefusesOverTwelveMiBAndPushWaitWakesOnStop)
{
    VideoFrameProcessor* processor = VideoFrameProcessor::instance();
    ASSERT_FALSE(processor->isRunning());
    processor->start(); // clears what earlier tests left
    processor->stop();
    ASSERT_TRUE(processor->wait(60000));

    const std::vector<uint8_t> payload(kMiB - lumo::kPacketHeaderSize, 0x11);
    const QByteArray packet = h264Packet(1, false, false, payload);
    for (int i = 0; i < 13; ++i)
        ASSERT_EQ(processor->Push(packet), 0) << "push " << i; // 13 MiB: the 13th found exactly 12 MiB
    EXPECT_EQ(processor->Push(packet), -1);
    EXPECT_EQ(processor->Push(QByteArray()), -1) << "refused before looking at the bytes";

    int waited = 0;
    std::thread feeder([&] { waited = processor->PushWait(packet, 600000); });
    processor->stop();
    feeder.join();
    EXPECT_EQ(waited, -1);
}

// Blocking feed and drain across threads: 40 MiB through a queue bounded at
// 12 MiB arrives complete and in order.
TEST_F(ProcessorTest, BlockingFeedAndDrainKeepEveryByte)
{
    const int packets = 40;
    std::vector<QByteArray> sent;
    for (int i = 0; i < packets; ++i) {
        std::vector<uint8_t> payload(kMiB - lumo::kPacketHeaderSize, uint8_t(i));
        sent.push_back(h264Packet(uint32_t(i), i == 0, i == packets - 1, payload));
    }
    int refused = 0;
    std::thread feeder([&] {
        for (const QByteArray& p : sent)
            refused += processor()->PushWait(p, 60000) != 0;
    });
    QByteArray got;
    const qsizetype expected = qsizetype(packets) * kMiB;
    while (got.size() < expected) {
        QByteArray more = processor()->TakeOutputWait(60000);
        if (more.isEmpty())
            break;
        got += more;
    }
    feeder.join();
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(got.size(), expected);
    for (int i = 0; i < packets; ++i)
        EXPECT_TRUE(got.mid(qsizetype(i) * kMiB, kMiB) == sent[size_t(i)]) << i;
}

// A stop between streams releases the codecs; the next start must open them
// again and transcode as before.
TEST_F(ProcessorTest, RestartAfterStopTranscodesAgain)
{
    const auto pictures = encodeH263("h263p", 352, 288, 4, 300000);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(processor()->Push(packStream(pictures, lumo::kPacketH263p, 30)), 0);
        const auto out = takePackets(4);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(countKeyPictures(out), 1u);
        PictureDecoder h264("h264");
        for (const auto& p : out)
            EXPECT_TRUE(h264.decode(p.payload));
        processor()->stop();
        ASSERT_TRUE(processor()->wait(60000));
        processor()->start();
    }
}

// libx264 records the settings it ran with in the first picture; they must be
// the ones that keep one complete picture per packet and the rate limits.
TEST_F(ProcessorTest, EncoderRunsWithTheContractSettings)
{
    const auto pictures = encodeH263("h263", 352, 288, 2, 300000);
    const uint32_t rate = 37;
    ASSERT_EQ(processor()->Push(packStream(pictures, lumo::kPacketH263, rate)), 0);
    const auto out = takePackets(2);
    ASSERT_EQ(out.size(), 2u);
    const std::string bytes(out[0].payload.begin(), out[0].payload.end());
    const size_t at = bytes.find("options: ");
    ASSERT_NE(at, std::string::npos) << "no encoder settings record";
    const std::string options = " " + bytes.substr(at + 9, bytes.find('\0', at) - at - 9) + " ";
    const std::string kbit = std::to_string(rate * 8);
    const std::vector<std::string> settings{
        "cabac=0", "8x8dct=0", "bframes=0", "ref=1", "keyint=18000", "scenecut=0", "rc_lookahead=0",
        "sliced_threads=1", "slice_max_size=1000", "qpmin=10", "qpmax=46", "qpstep=36", "rc=cbr",
        "bitrate=" + kbit, "vbv_maxrate=" + kbit, "vbv_bufsize=" + kbit};
    for (const std::string& setting : settings)
        EXPECT_NE(options.find(" " + setting + " "), std::string::npos) << setting << " in" << options;
}

// A re-encoded stream restarts with a key picture where the sender asks for
// one and where H.263 pictures follow H.264 ones; everything else continues
// from the picture before.
TEST_F(ProcessorTest, KeyPicturesWhereTheStreamRestarts)
{
    const auto first = encodeH263("h263", 352, 288, 4, 300000);
    const auto second = encodeH263("h263", 352, 288, 4, 300000, 20);
    const std::vector<uint8_t> h264 = someH264Picture();
    ASSERT_FALSE(h264.empty());
    struct Item {
        const std::vector<uint8_t>* payload;
        uint8_t type;
        bool keyWanted;
        bool key;      // output begins with SPS and PPS
        bool decodesAlone;
    };
    const std::vector<Item> items = {
        {&first[0], lumo::kPacketH263, false, true, true},
        {&first[1], lumo::kPacketH263, false, false, false},
        {&first[2], lumo::kPacketH263, true, true, true},   // asked for
        {&first[3], lumo::kPacketH263, false, false, false},
        {&h264, lumo::kPacketH264, false, true, true},
        {&second[0], lumo::kPacketH263, false, true, true}, // after an H.264 section
        {&second[1], lumo::kPacketH263, false, false, false},
    };
    QByteArray in;
    for (size_t i = 0; i < items.size(); ++i) {
        QByteArray p = lumo::makePacket(30, items[i].type, i == 0, i + 1 == items.size(), items[i].payload->data(),
                                        uint32_t(items[i].payload->size()));
        if (items[i].keyWanted)
            p[11] = char(p[11] | lumo::kPacketFlagKeyWanted);
        in += p;
    }
    ASSERT_EQ(processor()->Push(in), 0);
    const auto out = takePackets(items.size());
    ASSERT_EQ(out.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(beginsWithParameterSets(out[i].payload), items[i].key);
        PictureDecoder fresh("h264");
        EXPECT_EQ(bool(fresh.decode(out[i].payload)), items[i].decodesAlone);
    }
}

// A receiver blocked on output is released by stop(), with nothing.
TEST_F(ProcessorTest, StopReleasesABlockedTakeOutputWait)
{
    QByteArray got("untouched");
    std::thread receiver([&] { got = processor()->TakeOutputWait(600000); });
    processor()->stop();
    receiver.join();
    EXPECT_TRUE(got.isEmpty());
}
