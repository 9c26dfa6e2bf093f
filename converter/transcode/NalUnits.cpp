#include "NalUnits.h"

namespace lumo {

namespace {
// Offset of the next start code at or after from, and its length (3 or 4).
size_t findStartCode(const uint8_t* p, size_t n, size_t from, size_t& codeLength)
{
    for (size_t i = from; i + 3 <= n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (i > from && p[i - 1] == 0) {
                codeLength = 4;
                return i - 1;
            }
            codeLength = 3;
            return i;
        }
    }
    codeLength = 0;
    return n;
}
} // namespace

bool annexBToLengthPrefixed(const uint8_t* in, size_t n, std::vector<uint8_t>& out)
{
    out.clear();
    size_t codeLength = 0;
    size_t at = findStartCode(in, n, 0, codeLength);
    if (at != 0)
        return false;
    out.reserve(n + n / 64 + 8);
    while (at < n) {
        const size_t begin = at + codeLength;
        size_t nextLength = 0;
        size_t next = findStartCode(in, n, begin, nextLength);
        size_t end = next;
        while (end > begin && in[end - 1] == 0)
            --end;
        if (end > begin) {
            const size_t len = end - begin;
            out.push_back(uint8_t(len >> 24));
            out.push_back(uint8_t(len >> 16));
            out.push_back(uint8_t(len >> 8));
            out.push_back(uint8_t(len));
            out.insert(out.end(), in + begin, in + end);
        }
        at = next;
        codeLength = nextLength;
    }
    return !out.empty();
}

std::vector<NalUnitRef> lengthPrefixedUnits(const uint8_t* in, size_t n)
{
    std::vector<NalUnitRef> units;
    size_t at = 0;
    while (at + 4 <= n) {
        const size_t len = (size_t(in[at]) << 24) | (size_t(in[at + 1]) << 16) | (size_t(in[at + 2]) << 8) | in[at + 3];
        if (len == 0 || len > n - at - 4)
            break;
        units.push_back({in + at + 4, len});
        at += 4 + len;
    }
    return units;
}

int firstNalTypeAnnexB(const uint8_t* in, size_t n)
{
    size_t codeLength = 0;
    const size_t at = findStartCode(in, n, 0, codeLength);
    if (at != 0 || at + codeLength >= n)
        return -1;
    return in[at + codeLength] & 0x1F;
}

namespace {
// Exp-Golomb reader over the RBSP (emulation prevention bytes removed).
class BitReader {
public:
    BitReader(const uint8_t* p, size_t n)
    {
        m_bytes.reserve(n);
        int zeros = 0;
        for (size_t i = 0; i < n; ++i) {
            if (zeros >= 2 && p[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = p[i] == 0 ? zeros + 1 : 0;
            m_bytes.push_back(p[i]);
        }
    }
    bool ok() const { return !m_overrun; }
    uint32_t bit()
    {
        if (m_pos >= m_bytes.size() * 8) {
            m_overrun = true;
            return 0;
        }
        const uint32_t b = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return b;
    }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = (v << 1) | bit();
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros > 31 || m_overrun) {
                m_overrun = true;
                return 0;
            }
        }
        return zeros ? ((1u << zeros) - 1 + bits(zeros)) : 0;
    }
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_overrun = false;
};

void skipScalingList(BitReader& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            next = (last + r.se() + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}
} // namespace

bool spsPictureSize(const uint8_t* sps, size_t n, uint32_t& width, uint32_t& height)
{
    if (n < 4 || (sps[0] & 0x1F) != kNalSps)
        return false;
    BitReader r(sps + 1, n - 1);
    const uint32_t profile = r.bits(8);
    r.bits(16); // constraint flags, level
    r.ue();     // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139: case 134: case 135:
        chromaFormat = r.ue();
        if (chromaFormat == 3)
            separateColourPlanes = r.bit() != 0;
        r.ue(); // bit_depth_luma_minus8
        r.ue(); // bit_depth_chroma_minus8
        r.bit(); // qpprime_y_zero_transform_bypass_flag
        if (r.bit()) { // seq_scaling_matrix_present_flag
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (r.bit())
                    skipScalingList(r, i < 6 ? 16 : 64);
        }
        break;
    default:
        break;
    }
    r.ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle; ++i)
            r.se();
    }
    r.ue(); // max_num_ref_frames
    r.bit(); // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthMbs = r.ue() + 1;
    const uint32_t heightMapUnits = r.ue() + 1;
    const uint32_t frameMbsOnly = r.bit();
    if (!frameMbsOnly)
        r.bit(); // mb_adaptive_frame_field_flag
    r.bit(); // direct_8x8_inference_flag
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bit()) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    if (!r.ok() || widthMbs > 1024 || heightMapUnits > 1024)
        return false;
    const uint32_t arrayType = separateColourPlanes ? 0 : chromaFormat;
    const uint32_t cropUnitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
    const uint32_t cropUnitY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (2 - frameMbsOnly);
    const uint32_t w = widthMbs * 16, h = heightMapUnits * 16 * (2 - frameMbsOnly);
    const uint32_t cw = cropUnitX * (cropLeft + cropRight), ch = cropUnitY * (cropTop + cropBottom);
    if (cw >= w || ch >= h)
        return false;
    width = w - cw;
    height = h - ch;
    return true;
}

} // namespace lumo
