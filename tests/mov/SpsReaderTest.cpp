// Picture size from sequence parameter sets built field by field, covering the
// profiles with chroma fields and scaling lists, every picture order count
// type, field coding, cropping and emulation prevention bytes.
#include "SpsReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lumo::ReadSpsSize;
using lumo::SpsSize;

namespace {

// Collects bits most significant first, then packs them into an escaped SPS NAL unit through Nal.
class SpsBits {
public:
    void Bit(uint32_t b) { m_bits.push_back(b ? 1 : 0); }
    void Bits(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            Bit((v >> i) & 1);
    }
    // Writes v + 1 in len + 1 bits after len zero bits. For example, v = 3 gives x = 4 = 100b and
    // len = 2, so the bits are 00100. Using 64 bits keeps v = 2^32 - 1 from wrapping to 0.
    void Ue(uint32_t v)
    {
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        for (int i = 0; i < len; ++i)
            Bit(0);
        for (int i = len; i >= 0; --i)
            Bit(uint32_t(x >> i) & 1);
    }
    // Positive v maps to 2v - 1 and the rest to -2v, so 1 gives 1, -3 gives 6 and 5 gives 9.
    void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }

    // NAL unit: header, profile, constraints, level, then the escaped RBSP.
    std::vector<uint8_t> Nal(uint8_t profile) const
    {
        std::vector<uint8_t> bits = m_bits;
        // The stop bit and zero padding end the payload on a byte boundary.
        bits.push_back(1); // rbsp_stop_one_bit
        while (bits.size() % 8)
            bits.push_back(0);
        // The header byte, the profile, a zero constraint byte and the level byte come before the
        // payload.
        std::vector<uint8_t> nal = {0x67, profile, 0x00, 0x28};
        int zeros = 0;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t j = 0; j < 8; ++j)
                byte = uint8_t(byte << 1 | bits[i + j]);
            // After two zero bytes, any byte of 3 or less gets a 3 inserted before it, and the
            // zero count resets, so 00 00 01 becomes 00 00 03 01.
            if (zeros >= 2 && byte <= 3) {
                nal.push_back(3);
                zeros = 0;
            }
            nal.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

private:
    std::vector<uint8_t> m_bits;
};

// The defaults give a baseline-profile picture one macroblock wide and one map unit high, with
// 4:2:0 chroma and picture order count type 2, which writes no extra fields.
struct SpsCase {
    const char* name;
    uint8_t profile = 66;
    uint32_t chromaFormat = 1;   // written only for the high profiles
    uint32_t separatePlanes = 0;
    bool scalingLists = false;
    uint32_t pocType = 2;
    uint32_t refFrames = 1;
    uint32_t widthMbsMinus1 = 0;
    uint32_t heightUnitsMinus1 = 0;
    uint32_t frameMbsOnly = 1;
    bool crop = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    uint32_t width = 0, height = 0; // expected
};

std::vector<uint8_t> MakeSps(const SpsCase& c)
{
    SpsBits b;
    b.Ue(0); // sps id
    // Chroma format, bit depths and scaling lists are written only for these profile values.
    const bool high = c.profile == 100 || c.profile == 110 || c.profile == 122 || c.profile == 244;
    if (high) {
        b.Ue(c.chromaFormat);
        if (c.chromaFormat == 3)
            b.Bit(c.separatePlanes);
        b.Ue(0); // bit depths
        b.Ue(0);
        b.Bit(0);
        b.Bit(c.scalingLists);
        if (c.scalingLists) {
            // There are 8 lists, or 12 for 4:4:4. The first six have 16 entries and the rest 64,
            // and every other list is present.
            const int lists = c.chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                const bool present = i % 2 == 0;
                b.Bit(present);
                if (!present)
                    continue;
                const int size = i < 6 ? 16 : 64;
                // Deltas that wander, then a jump to 0 that ends the list early.
                for (int j = 0; j < size; ++j) {
                    if (j == size / 2) {
                        // After j steps of +1 from the starting scale of 8 the scale is 8 + j, so
                        // this delta brings the next scale to 0. In a 16-entry list j = 8 writes
                        // -16.
                        b.Se(-(8 + j)); // next scale 0: the rest repeat
                        break;
                    }
                    b.Se(1);
                }
            }
        }
    }
    b.Ue(0); // log2_max_frame_num_minus4
    b.Ue(c.pocType);
    // Type 0 writes one extra field, and type 1 writes a flag, three offsets, a cycle length of 3
    // and then 3 offsets. Other types write nothing here.
    if (c.pocType == 0) {
        b.Ue(2);
    } else if (c.pocType == 1) {
        b.Bit(0);
        b.Se(-3);
        b.Se(5);
        b.Ue(3);
        b.Se(1);
        b.Se(-2);
        b.Se(7);
    }
    b.Ue(c.refFrames);
    b.Bit(0);
    b.Ue(c.widthMbsMinus1);
    b.Ue(c.heightUnitsMinus1);
    b.Bit(c.frameMbsOnly);
    // The extra flag is written only when field coding is allowed.
    if (!c.frameMbsOnly)
        b.Bit(1);
    b.Bit(1); // direct_8x8_inference_flag
    b.Bit(c.crop);
    if (c.crop) {
        b.Ue(c.cropLeft);
        b.Ue(c.cropRight);
        b.Ue(c.cropTop);
        b.Ue(c.cropBottom);
    }
    b.Bit(0); // no VUI
    return b.Nal(c.profile);
}

SpsCase Case(const char* name)
{
    SpsCase c;
    c.name = name;
    return c;
}

std::vector<SpsCase> Cases()
{
    std::vector<SpsCase> v;
    SpsCase c = Case("OneMacroblockWide");
    c.width = 16, c.height = 16;
    v.push_back(c);

    c = Case("BaselineCif");
    c.widthMbsMinus1 = 21, c.heightUnitsMinus1 = 17, c.width = 352, c.height = 288;
    v.push_back(c);

    c = Case("PocType0");
    c.pocType = 0, c.widthMbsMinus1 = 39, c.heightUnitsMinus1 = 29, c.width = 640, c.height = 480;
    v.push_back(c);

    c = Case("PocType1WithCycle");
    c.pocType = 1, c.widthMbsMinus1 = 10, c.heightUnitsMinus1 = 8, c.width = 176, c.height = 144;
    v.push_back(c);

    c = Case("Main1080Cropped");
    c.profile = 77, c.pocType = 0, c.widthMbsMinus1 = 119, c.heightUnitsMinus1 = 67, c.crop = true;
    // 68 map units give 1088 lines, and a bottom crop of 4 two-line units removes 8 lines.
    c.cropBottom = 4, c.width = 1920, c.height = 1080;
    v.push_back(c);

    c = Case("High420ScalingListsCropped");
    c.profile = 100, c.scalingLists = true, c.pocType = 0, c.widthMbsMinus1 = 79, c.heightUnitsMinus1 = 44;
    c.crop = true, c.cropLeft = 1, c.cropRight = 2, c.cropTop = 1, c.cropBottom = 3;
    // 80 x 45 macroblocks make 1280 x 720, and 4:2:0 crop units are 2 pixels both ways.
    c.width = 1280 - 2 * 3, c.height = 720 - 2 * 4;
    v.push_back(c);

    c = Case("High422Cropped");
    c.profile = 122, c.chromaFormat = 2, c.widthMbsMinus1 = 19, c.heightUnitsMinus1 = 14, c.crop = true;
    // For 4:2:2, crop units are 2 pixels across and 1 line down.
    c.cropRight = 3, c.cropBottom = 5, c.width = 320 - 6, c.height = 240 - 5;
    v.push_back(c);

    c = Case("High444ScalingLists");
    c.profile = 244, c.chromaFormat = 3, c.scalingLists = true, c.widthMbsMinus1 = 7, c.heightUnitsMinus1 = 5;
    c.crop = true, c.cropRight = 3, c.cropBottom = 1, c.width = 128 - 3, c.height = 96 - 1;
    v.push_back(c);

    c = Case("High444SeparatePlanes");
    c.profile = 244, c.chromaFormat = 3, c.separatePlanes = 1, c.widthMbsMinus1 = 7, c.heightUnitsMinus1 = 5;
    // With separate planes the crop units are 1 pixel, giving 128 - 1 and 96 - 2.
    c.crop = true, c.cropLeft = 1, c.cropTop = 2, c.width = 127, c.height = 94;
    v.push_back(c);

    c = Case("Monochrome");
    c.profile = 100, c.chromaFormat = 0, c.widthMbsMinus1 = 9, c.heightUnitsMinus1 = 9, c.crop = true;
    c.cropRight = 5, c.width = 155, c.height = 160;
    v.push_back(c);

    c = Case("InterlacedFieldPairs");
    // 18 map units of 16 lines, doubled for field pairs, give 576. Each bottom crop unit is 2 x 2
    // lines, so 2 units remove 8.
    c.profile = 100, c.pocType = 0, c.frameMbsOnly = 0, c.widthMbsMinus1 = 44, c.heightUnitsMinus1 = 17;
    c.crop = true, c.cropBottom = 2, c.width = 720, c.height = 576 - 2 * 2 * 2;
    v.push_back(c);

    c = Case("EscapedZeroRun");
    // 2^24 - 1 reference frames: a run of zero bits long enough to need
    // emulation prevention bytes before the size fields.
    c.refFrames = (1u << 24) - 1, c.widthMbsMinus1 = 43, c.heightUnitsMinus1 = 35, c.width = 704, c.height = 576;
    v.push_back(c);
    return v;
}

class SpsSizes : public ::testing::TestWithParam<SpsCase> {};

TEST_P(SpsSizes, ReadsDisplayedSize)
{
    const SpsCase& c = GetParam();
    const std::vector<uint8_t> sps = MakeSps(c);
    SpsSize size;
    ASSERT_TRUE(ReadSpsSize(sps.data(), sps.size(), size));
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Sps, SpsSizes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SpsCase>& info) { return std::string(info.param.name); });

TEST(SpsSizes, EscapedCaseReallyHoldsAnEscape)
{
    // The last case is EscapedZeroRun, and the loop looks for a 00 00 03 sequence.
    SpsCase c = Cases().back();
    const std::vector<uint8_t> sps = MakeSps(c);
    bool escaped = false;
    for (size_t i = 2; i < sps.size(); ++i)
        escaped = escaped || (sps[i - 2] == 0 && sps[i - 1] == 0 && sps[i] == 3);
    EXPECT_TRUE(escaped);
}

TEST(SpsSizes, RefusesDamagedSets)
{
    // This is the BaselineCif case.
    SpsCase c = Cases()[1];
    std::vector<uint8_t> sps = MakeSps(c);
    SpsSize size;
    // Cut before the size fields.
    EXPECT_FALSE(ReadSpsSize(sps.data(), 6, size));
    // Not an SPS NAL unit.
    std::vector<uint8_t> pps = sps;
    pps[0] = 0x68;
    EXPECT_FALSE(ReadSpsSize(pps.data(), pps.size(), size));
    // Cropping larger than the picture.
    c.crop = true, c.cropRight = 200;
    sps = MakeSps(c);
    EXPECT_FALSE(ReadSpsSize(sps.data(), sps.size(), size));
    // Unknown picture order count type.
    c = Cases()[1];
    // The writer adds no fields for type 3, and the reader must refuse it.
    c.pocType = 3;
    sps = MakeSps(c);
    EXPECT_FALSE(ReadSpsSize(sps.data(), sps.size(), size));
    EXPECT_FALSE(ReadSpsSize(nullptr, 0, size));
}

TEST(SpsSizes, RefusesAScalingListDeltaOutOfRange)
{
    // Found by fuzzing: a high-profile set whose scaling list holds a delta of
    // 2^31 - 1; the sum with the last scale overflowed a signed integer.
    const std::vector<uint8_t> sps = {0x67, 0x2c, 0x01, 0x74, 0x00, 0x60, 0xff, 0x03, 0x1d, 0x00,
                                      0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff};
    SpsSize size;
    EXPECT_FALSE(ReadSpsSize(sps.data(), sps.size(), size));
}

} // namespace
