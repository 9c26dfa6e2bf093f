/*
 * Decodes the fixed big-endian fields of element records and the codec descriptor slots of header
 * records.
 */
#include "RecordFormat.h"

#include "ByteOrder.h"

#include <cstring>

namespace lumo {

ElementHeader parseElementHeader(uint64_t offset, const uint8_t* b)
{
    ElementHeader e;
    e.offset = offset;
    // Byte 5 and bytes 16..17 are not read.
    e.streamType = b[4];
    e.timeStamp = readBE32(b + 6);
    e.payloadLength = readBE32(b + 10);
    e.keyFlag = b[14];
    e.subType = b[15];
    return e;
}

std::vector<CodecDescriptor> parseCodecDescriptors(const uint8_t* slots, size_t size)
{
    std::vector<CodecDescriptor> out;
    for (size_t at = 0; at + kCodecSlotSize <= size; at += kCodecSlotSize) {
        const uint8_t* s = slots + at;
        if (std::memcmp(s, kCodecMarker, 4) != 0)
            break;
        // In each slot the type is at 4, the big-endian codec at 5..6 and the sub-type at 7; a
        // trailing partial slot is ignored.
        out.push_back({s[4], readBE16(s + 5), s[7]});
    }
    return out;
}

} // namespace lumo
