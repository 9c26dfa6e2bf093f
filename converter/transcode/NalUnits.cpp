/*
 * Converts H.264 pictures between start-code form and 4-byte length-prefixed form. findStartCode
 * locates each 3- or 4-byte code. annexBToLengthPrefixed walks from code to code, writing
 * big-endian lengths. lengthPrefixedUnits points into a length-prefixed buffer without copying it.
 */
#include "NalUnits.h"

namespace lumo {

namespace {
// Offset of the next start code at or after from, and its length (3 or 4).
size_t findStartCode(const uint8_t* p, size_t n, size_t from, size_t& codeLength)
{
    for (size_t i = from; i + 3 <= n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            // A zero before 00 00 01 counts as part of the code only at or after from. For 00 00
            // 00 01 searched from 0, i is 1 and the result is offset 0 with length 4.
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
    // The input must begin with a start code exactly at offset 0.
    if (at != 0)
        return false;
    // Each unit grows by at most one byte, when a 3-byte code becomes a 4-byte length.
    out.reserve(n + n / 64 + 8);
    while (at < n) {
        const size_t begin = at + codeLength;
        size_t nextLength = 0;
        size_t next = findStartCode(in, n, begin, nextLength);
        size_t end = next;
        while (end > begin && in[end - 1] == 0)
            --end;
        // A unit left empty after trimming gets no length.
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
        // A zero length, or one running past n, ends the walk; the units before it are kept.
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
    // Returns -1 when the input does not begin with a code or the code is its last content.
    if (at != 0 || at + codeLength >= n)
        return -1;
    // The low five header bits are the type; 0x67 gives 7, an SPS.
    return in[at + codeLength] & 0x1F;
}

} // namespace lumo
