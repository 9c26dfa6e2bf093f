#pragma once
// The transcoding packet: the unit the send thread pushes into the frame
// processor and the receive thread takes out of it. All integers big-endian.
//
//   0  4  magic 00 55 FF AA
//   4  4  rate value of the stream (mean kilobytes per second)
//   8  3  payload length N
//  11  1  flags: 1 key picture wanted, 2 last frame, 4 first frame,
//           type << 3 (0 H.263, 1 H.263+, 2 H.264)
//  12  N  payload: one coded picture
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumo {

constexpr uint8_t kPacketMagic[4] = {0x00, 0x55, 0xFF, 0xAA};
constexpr int kPacketHeaderSize = 12;
constexpr uint32_t kPacketMaxPayload = 0xFFFFFF; // 24-bit length field

enum PacketType : uint8_t { kPacketH263 = 0, kPacketH263p = 1, kPacketH264 = 2 };

enum PacketFlag : uint8_t {
    // Re-encode this picture as a key picture (SPS, PPS, IDR). A sender sets it
    // where the movie will hold a blank picture before this one, so that the
    // re-encoded stream can be decoded again from here.
    kPacketFlagKeyWanted = 0x01,
    kPacketFlagLast = 0x02,
    kPacketFlagFirst = 0x04,
};

struct PacketHeader {
    uint32_t rateValue = 0;
    uint32_t payloadLength = 0;
    uint8_t flags = 0;

    uint8_t type() const { return uint8_t(flags >> 3); }
    bool isLast() const { return (flags & kPacketFlagLast) != 0; }
    bool isFirst() const { return (flags & kPacketFlagFirst) != 0; }
    bool isKeyWanted() const { return (flags & kPacketFlagKeyWanted) != 0; }
    size_t packetSize() const { return size_t(kPacketHeaderSize) + payloadLength; }

    static uint8_t makeFlags(uint8_t type, bool first, bool last)
    {
        return uint8_t((type << 3) | (first ? kPacketFlagFirst : 0) | (last ? kPacketFlagLast : 0));
    }
};

inline bool startsWithPacketMagic(const uint8_t* p, size_t n)
{
    return n >= sizeof kPacketMagic && std::memcmp(p, kPacketMagic, sizeof kPacketMagic) == 0;
}

// False when fewer than 12 bytes are given or the magic is missing.
inline bool readPacketHeader(const uint8_t* p, size_t n, PacketHeader& out)
{
    if (n < size_t(kPacketHeaderSize) || !startsWithPacketMagic(p, n))
        return false;
    out.rateValue = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    out.payloadLength = (uint32_t(p[8]) << 16) | (uint32_t(p[9]) << 8) | p[10];
    out.flags = p[11];
    return true;
}

// The payload length is cut to 24 bits; callers keep payloads below 16 MiB.
inline void writePacketHeader(uint8_t* p, const PacketHeader& h)
{
    std::memcpy(p, kPacketMagic, sizeof kPacketMagic);
    p[4] = uint8_t(h.rateValue >> 24);
    p[5] = uint8_t(h.rateValue >> 16);
    p[6] = uint8_t(h.rateValue >> 8);
    p[7] = uint8_t(h.rateValue);
    p[8] = uint8_t(h.payloadLength >> 16);
    p[9] = uint8_t(h.payloadLength >> 8);
    p[10] = uint8_t(h.payloadLength);
    p[11] = h.flags;
}

// Header and payload in one array, ready for VideoFrameProcessor::Push.
inline QByteArray makePacket(uint32_t rateValue, uint8_t type, bool first, bool last,
                             const void* payload, uint32_t length)
{
    QByteArray packet(kPacketHeaderSize + int(length), Qt::Uninitialized);
    PacketHeader h;
    h.rateValue = rateValue;
    h.payloadLength = length;
    h.flags = PacketHeader::makeFlags(type, first, last);
    writePacketHeader(reinterpret_cast<uint8_t*>(packet.data()), h);
    if (length)
        std::memcpy(packet.data() + kPacketHeaderSize, payload, length);
    return packet;
}

} // namespace lumo
