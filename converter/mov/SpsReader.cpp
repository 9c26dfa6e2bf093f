/*
 * Reads the displayed picture size from an H.264 sequence parameter set. ReadSpsSize checks the
 * NAL header byte, strips emulation prevention bytes from the rest and feeds them to a BitReader
 * whose Ue and Se decode the Exp-Golomb fields in stream order. Every field before the size is
 * read and mostly discarded. A read past the end sets a sticky failure that is checked after the
 * cropping fields, so most reads need no check of their own. The coded size is then reduced by the
 * cropping, scaled for chroma sampling and field coding.
 */
#include "SpsReader.h"

#include <vector>

namespace lumo {
namespace {

// Reads the RBSP bit by bit; reading past the end sets a sticky failure.
class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint32_t Bit()
    {
        // Past the end each call returns 0 and marks failure, so callers may keep reading and
        // check Failed once.
        if (m_pos >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const uint32_t bit = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
        ++m_pos;
        return bit;
    }

    uint32_t Bits(int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 1) | Bit();
        return v;
    }

    // Exp-Golomb ue(v); values beyond 32 bits are refused.
    uint32_t Ue()
    {
        int zeros = 0;
        // Counts leading zero bits; the Bit that ends the loop is the terminating 1. With 32 or
        // more zeros the value would not fit 32 bits.
        while (!m_failed && Bit() == 0) {
            if (++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        if (m_failed)
            return 0;
        // The value is 2^zeros - 1 plus the next zeros bits: 00111 gives zeros 2, then bits 11, so
        // 3 + 3 = 6.
        return uint32_t((uint64_t(1) << zeros) - 1 + Bits(zeros));
    }

    int32_t Se()
    {
        const uint32_t k = Ue();
        // Maps 1, 2, 3, 4 to 1, -1, 2, -2; odd codes are positive.
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

    bool Failed() const { return m_failed; }
    void Fail() { m_failed = true; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

// Drops the emulation prevention byte of every 00 00 03 sequence.
std::vector<uint8_t> Unescape(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    out.reserve(n);
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        // After two zero bytes a 03 is dropped and the count restarts, so 00 00 03 01 becomes 00
        // 00 01.
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// Profiles whose parameter sets carry chroma format, bit depths and scaling matrices; for the
// others these fields are absent and 4:2:0 is implied.
bool HasChromaFields(uint32_t profileIdc)
{
    switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

void SkipScalingList(BitReader& bits, int size)
{
    // Deltas are read only while nextScale is nonzero; once it reaches 0 the rest of the list
    // repeats lastScale and consumes no bits.
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            // delta_scale lies in -128..127; anything else is a damaged set.
            const int32_t delta = bits.Se();
            if (delta < -128 || delta > 127) {
                bits.Fail();
                return;
            }
            // Wraps into 0..255: lastScale 8 with delta -10 gives 254.
            nextScale = (lastScale + delta + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

} // namespace

bool ReadSpsSize(const uint8_t* sps, size_t length, SpsSize& size)
{
    // Byte 0 must be a NAL header of type 7; bytes 1 to 3 are profile, constraint flags and level,
    // so the Exp-Golomb fields start at byte 4.
    if (!sps || length < 5 || (sps[0] & 0x1F) != 7)
        return false;
    const uint32_t profileIdc = sps[1];
    BitReader bits(Unescape(sps + 4, length - 4));

    bits.Ue(); // seq_parameter_set_id
    // Defaults for profiles without chroma fields: 4:2:0 and no separate colour planes.
    uint32_t chromaFormatIdc = 1;
    uint32_t separateColourPlane = 0;
    if (HasChromaFields(profileIdc)) {
        chromaFormatIdc = bits.Ue();
        if (chromaFormatIdc > 3)
            return false;
        if (chromaFormatIdc == 3)
            separateColourPlane = bits.Bit();
        bits.Ue();  // bit_depth_luma_minus8
        bits.Ue();  // bit_depth_chroma_minus8
        bits.Bit(); // qpprime_y_zero_transform_bypass_flag
        if (bits.Bit()) { // seq_scaling_matrix_present_flag
            // Twelve lists for 4:4:4, eight otherwise; the first six are 4x4 lists of 16 entries,
            // the rest 8x8 lists of 64.
            const int lists = chromaFormatIdc != 3 ? 8 : 12;
            for (int i = 0; i < lists && !bits.Failed(); ++i)
                if (bits.Bit())
                    SkipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.Ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        bits.Bit(); // delta_pic_order_always_zero_flag
        bits.Se();  // offset_for_non_ref_pic
        bits.Se();  // offset_for_top_to_bottom_field
        const uint32_t cycle = bits.Ue();
        // A valid set has at most 255 cycle entries; a larger count is refused, which also bounds
        // the loop.
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && !bits.Failed(); ++i)
            bits.Se();
    } else if (pocType != 2) {
        return false;
    }
    bits.Ue();  // max_num_ref_frames
    bits.Bit(); // gaps_in_frame_num_value_allowed_flag
    // Kept in 64 bits so the plus one and the later multiplications cannot overflow.
    const uint64_t widthMbs = uint64_t(bits.Ue()) + 1;
    const uint64_t heightMapUnits = uint64_t(bits.Ue()) + 1;
    const uint32_t frameMbsOnly = bits.Bit();
    if (!frameMbsOnly)
        bits.Bit(); // mb_adaptive_frame_field_flag
    bits.Bit();     // direct_8x8_inference_flag
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (bits.Bit()) {
        cropLeft = bits.Ue();
        cropRight = bits.Ue();
        cropTop = bits.Ue();
        cropBottom = bits.Ue();
    }
    if (bits.Failed())
        return false;

    // With separate colour planes each plane is coded as monochrome, so cropping counts single
    // samples.
    const uint32_t chromaArrayType = separateColourPlane ? 0 : chromaFormatIdc;
    const uint64_t subWidthC = chromaArrayType == 3 ? 1 : 2;
    const uint64_t subHeightC = chromaArrayType == 1 ? 2 : 1;
    const uint64_t cropUnitX = chromaArrayType == 0 ? 1 : subWidthC;
    // Cropping units: for 4:2:0 frames both X and Y are 2; field coding doubles Y.
    const uint64_t cropUnitY = (chromaArrayType == 0 ? 1 : subHeightC) * (2 - frameMbsOnly);

    const uint64_t fullWidth = widthMbs * 16;
    // Without frame_mbs_only the height counts field map units, doubled for the frame.
    const uint64_t fullHeight = heightMapUnits * 16 * (2 - frameMbsOnly);
    const uint64_t cropX = cropUnitX * (cropLeft + cropRight);
    const uint64_t cropY = cropUnitY * (cropTop + cropBottom);
    // Example: 120 by 68 macroblocks give 1920x1088; 4:2:0 with crop bottom 4 removes 8 rows,
    // leaving 1920x1080. A crop that leaves nothing, or a size above 16 bits, is refused.
    if (cropX >= fullWidth || cropY >= fullHeight || fullWidth > 0xFFFF || fullHeight > 0xFFFF)
        return false;
    size.width = uint32_t(fullWidth - cropX);
    size.height = uint32_t(fullHeight - cropY);
    return true;
}

} // namespace lumo
