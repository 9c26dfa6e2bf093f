/*
 * Keeps received bytes in a fixed 1024-byte buffer. The caller writes into freeSpace()/freeSize()
 * and then commit()s what arrived. next() takes whole 5-byte messages from m_nStart, and compact()
 * moves unread bytes to the front before each free-space query, so a partial message waits for its
 * rest.
 */
#include "ProgressMessageReader.h"

#include <cstring>

void CProgressMessageReader::compact()
{
    if (m_nStart == 0)
        return;
    std::memmove(m_buffer, m_buffer + m_nStart, m_nFill - m_nStart);
    m_nFill -= m_nStart;
    m_nStart = 0;
}

uint8_t* CProgressMessageReader::freeSpace()
{
    compact();
    return m_buffer + m_nFill;
}

size_t CProgressMessageReader::freeSize()
{
    compact();
    return kBufferSize - m_nFill;
}

void CProgressMessageReader::commit(size_t nBytes)
{
    m_nFill += nBytes <= kBufferSize - m_nFill ? nBytes : kBufferSize - m_nFill;
}

std::optional<CProgressMessageReader::Message> CProgressMessageReader::next()
{
    if (m_nFill - m_nStart < kMessageSize)
        return std::nullopt;
    const uint8_t* m = m_buffer + m_nStart;
    m_nStart += kMessageSize;
    Message message;
    message.type = m[0];
    message.value = int32_t(uint32_t(m[1]) | uint32_t(m[2]) << 8 | uint32_t(m[3]) << 16 | uint32_t(m[4]) << 24);
    return message;
}
