/*
 * Every write first asks Reserve for room; once one write lacks it, m_bFailed stays set and all
 * later writes, even ones that would fit, do nothing and leave the position unchanged.
 */
#include "BigEndianWriter.h"

#include <cstring>

namespace lumo {

bool CBigEndianWriter::Reserve(uint64_t count)
{
    if (m_bFailed)
        return false;
    // Compared as room left rather than position plus count, so a huge count cannot wrap the sum;
    // the position never passes the capacity.
    if (count > m_nCapacity - m_nPosition) {
        m_bFailed = true;
        return false;
    }
    return true;
}

void CBigEndianWriter::WriteU8(uint8_t v)
{
    if (Reserve(1))
        m_pBuffer[m_nPosition++] = v;
}

void CBigEndianWriter::WriteU16(uint16_t v)
{
    if (!Reserve(2))
        return;
    m_pBuffer[m_nPosition++] = uint8_t(v >> 8);
    m_pBuffer[m_nPosition++] = uint8_t(v);
}

void CBigEndianWriter::WriteU24(uint32_t v)
{
    if (!Reserve(3))
        return;
    m_pBuffer[m_nPosition++] = uint8_t(v >> 16);
    m_pBuffer[m_nPosition++] = uint8_t(v >> 8);
    m_pBuffer[m_nPosition++] = uint8_t(v);
}

void CBigEndianWriter::WriteU32(uint32_t v)
{
    if (!Reserve(4))
        return;
    for (int shift = 24; shift >= 0; shift -= 8)
        m_pBuffer[m_nPosition++] = uint8_t(v >> shift);
}

void CBigEndianWriter::WriteU64(uint64_t v)
{
    if (!Reserve(8))
        return;
    for (int shift = 56; shift >= 0; shift -= 8)
        m_pBuffer[m_nPosition++] = uint8_t(v >> shift);
}

void CBigEndianWriter::WriteBytes(const uint8_t* bytes, uint64_t count)
{
    // A zero count returns before Reserve, so a null pointer with a zero count is never passed to
    // memcpy.
    if (count == 0 || !Reserve(count))
        return;
    std::memcpy(m_pBuffer + m_nPosition, bytes, size_t(count));
    m_nPosition += count;
}

void CBigEndianWriter::WriteZeros(uint64_t count)
{
    if (count == 0 || !Reserve(count))
        return;
    std::memset(m_pBuffer + m_nPosition, 0, size_t(count));
    m_nPosition += count;
}

} // namespace lumo
