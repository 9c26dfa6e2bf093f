#pragma once
// H.264 pictures in start-code form (Annex B) and in length-prefixed form
// (a 4-byte big-endian length before each NAL unit, as in a movie).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo {

// Converts a picture that begins with a start code to length-prefixed form.
// Both the 4-byte (00 00 00 01) and the 3-byte (00 00 01) start codes are
// recognised, so every NAL unit keeps its own length; zero bytes that trail a
// unit (the leading zero of a 4-byte start code, padding) are dropped. Fails
// when the input does not begin with a start code or holds no unit.
bool annexBToLengthPrefixed(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

struct NalUnitRef {
    const uint8_t* data; // NAL header byte first
    size_t size;
    uint8_t type() const { return size ? uint8_t(data[0] & 0x1F) : 0; }
};

// The units of a length-prefixed picture; stops at a length that runs past the end.
std::vector<NalUnitRef> lengthPrefixedUnits(const uint8_t* in, size_t n);

// Type of the first NAL unit of a start-code picture, or -1.
int firstNalTypeAnnexB(const uint8_t* in, size_t n);

enum NalType : uint8_t { kNalIdr = 5, kNalSei = 6, kNalSps = 7, kNalPps = 8 };

} // namespace lumo
