/*
 * Encodes and decodes the length-prefixed messages of the local video connection. The builders
 * produce frame, header and end messages. CMessageBuffer collects received bytes: a caller writes
 * into freeSpace(), calls commit(), then calls next() and consume() in turn until next() says
 * NeedMore.
 */
#include "VideoMessage.h"

#include <cstring>

namespace videomsg {

namespace {

uint32_t readLe32(const uint8_t* p)
{
    // Little-endian: for example, bytes 0D 00 00 00 give 13.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

void appendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

HeaderInfo parseHeader(const uint8_t* pMessage)
{
    HeaderInfo info;
    // The mask follows the 4-byte length and the code byte.
    info.nMask = static_cast<unsigned>(pMessage[5]) | static_cast<unsigned>(pMessage[6]) << 8;
    for (size_t i = 0; i < info.codecs.size(); ++i) {
        const uint8_t* p = pMessage + 7 + 2 * i;
        // Codec codes are big-endian, unlike the length and mask: bytes 01 02 give 258.
        info.codecs[i] = p[0] << 8 | p[1];
    }
    return info;
}

std::vector<uint8_t> makeFrame(int nStreamCode, const uint8_t* pData, size_t nLength)
{
    std::vector<uint8_t> out;
    out.reserve(nLength + kPrefixSize);
    // The length counts the 5-byte prefix too, so a 100-byte payload is written as 105.
    appendLe32(out, static_cast<uint32_t>(nLength + kPrefixSize));
    out.push_back(static_cast<uint8_t>(nStreamCode));
    out.insert(out.end(), pData, pData + nLength);
    return out;
}

std::vector<uint8_t> makeHeader(unsigned nMask, int nLocalCode, int nRemoteCode, int nContentCode)
{
    std::vector<uint8_t> out;
    appendLe32(out, kHeaderSize);
    out.push_back(kCodeHeader);
    out.push_back(static_cast<uint8_t>(nMask));
    out.push_back(static_cast<uint8_t>(nMask >> 8));
    for (int code : {nLocalCode, nRemoteCode, nContentCode}) {
        out.push_back(static_cast<uint8_t>(code >> 8));
        out.push_back(static_cast<uint8_t>(code));
    }
    return out;
}

std::vector<uint8_t> makeEnd()
{
    std::vector<uint8_t> out;
    appendLe32(out, kPrefixSize);
    out.push_back(kCodeEnd);
    return out;
}

CMessageBuffer::CMessageBuffer()
    : m_buf(kInitialBuffer)
{
}

CMessageBuffer::Status CMessageBuffer::next()
{
    if (m_nLen < 4)
        return Status::NeedMore;
    const uint32_t nLength = readLe32(m_buf.data());
    if (nLength < kPrefixSize || nLength > kMaxMessage)
        return Status::Broken;
    // Grows before returning NeedMore, so that freeSize() has room for the rest of a long message.
    if (nLength > m_buf.size())
        m_buf.resize(static_cast<size_t>(nLength) + 128);
    if (m_nLen < nLength)
        return Status::NeedMore;
    m_nMsgLen = nLength;
    return Status::Message;
}

void CMessageBuffer::consume()
{
    // Does nothing unless next() has just returned Message, so a repeated consume cannot drop
    // bytes.
    if (m_nMsgLen == 0 || m_nMsgLen > m_nLen)
        return;
    // The ranges can overlap, which is why memmove is used and not memcpy.
    std::memmove(m_buf.data(), m_buf.data() + m_nMsgLen, m_nLen - m_nMsgLen);
    m_nLen -= m_nMsgLen;
    m_nMsgLen = 0;
}

void CMessageBuffer::reset()
{
    m_buf.assign(kInitialBuffer, 0);
    m_nLen = 0;
    m_nMsgLen = 0;
}

} // namespace videomsg
