#pragma once
// The one place where movie fields become big-endian bytes. Writes into a
// caller-owned span; the first write past its end is kept as a sticky error and
// every later write is ignored, so callers check once at the end.
#include <cstddef>
#include <cstdint>

namespace lumo {

class CBigEndianWriter {
public:
    CBigEndianWriter(uint8_t* buffer, uint64_t capacity) : m_pBuffer(buffer), m_nCapacity(capacity) {}

    void WriteU8(uint8_t v);
    void WriteU16(uint16_t v);
    void WriteU24(uint32_t v);
    void WriteU32(uint32_t v);
    void WriteU64(uint64_t v);
    void WriteBytes(const uint8_t* bytes, uint64_t count);
    void WriteZeros(uint64_t count);

    uint64_t Position() const { return m_nPosition; }
    bool Failed() const { return m_bFailed; }

private:
    bool Reserve(uint64_t count);

    uint8_t* m_pBuffer;
    uint64_t m_nCapacity;
    uint64_t m_nPosition = 0;
    bool m_bFailed = false;
};

// Four-character code as the 32-bit value whose big-endian bytes are the characters.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16)
        | (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

} // namespace lumo
