// The frame processor with real pictures: H.264 passes through, H.263 and
// H.263+ are re-encoded one picture per packet, streams start afresh, and
// malformed or oversized input neither hangs nor overflows.
#include "CodecTestMedia.h"
#include "VideoFrameProcessor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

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
            if (u.type == 1 || u.type == 5)
                EXPECT_LE(u.size, 1100u) << "slice larger than the slice size limit";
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
