#pragma once
// Messages on the local video connection, little-endian, each starting with its total length:
//   frame  : length(4) stream code(1: 0 Local, 1 Remote, 2 Content) payload
//   header : length(4)=13, code 4, stream mask(2), Local, Remote and Content codec codes (2 each,
//            big-endian as stored in the recording)
//   end    : length(4)=5, code 5
//   unseen : a frame whose code is 8 + stream code: decoded but not shown (the pictures a seek
//            passes between a key picture and its target)

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace videomsg {

constexpr int kCodeHeader = 4;
constexpr int kCodeEnd = 5;
constexpr int kCodeDecodeOnly = 8;
constexpr size_t kPrefixSize = 5;  // length + code
constexpr size_t kHeaderSize = 13;
constexpr size_t kInitialBuffer = 102400;
// Beyond this a length can only come from a broken stream; growing to it would exhaust memory.
constexpr uint32_t kMaxMessage = 32u * 1024u * 1024u;

struct HeaderInfo {
    unsigned nMask = 0;
    std::array<int, 3> codecs{}; // Local, Remote, Content codec codes
};

// Decodes the 13 bytes of a header message (the caller checked the length).
HeaderInfo parseHeader(const uint8_t* pMessage);

// Builders, used by whoever sends on the connection (and by tests).
std::vector<uint8_t> makeFrame(int nStreamCode, const uint8_t* pData, size_t nLength);
std::vector<uint8_t> makeHeader(unsigned nMask, int nLocalCode, int nRemoteCode, int nContentCode);
std::vector<uint8_t> makeEnd();

// Collects bytes from the connection and hands out whole messages in order. Starts at 102400
// bytes and grows to a longer message's length + 128.
class CMessageBuffer {
public:
    enum class Status { NeedMore, Message, Broken };

    CMessageBuffer();

    // Where the next received bytes go, and how many fit.
    uint8_t* freeSpace() { return m_buf.data() + m_nLen; }
    size_t freeSize() const { return m_buf.size() - m_nLen; }
    void commit(size_t nBytes) { m_nLen += nBytes; }

    // Message when one is complete (see message()/messageLength()); Broken for a length below
    // the 5-byte prefix or above kMaxMessage, after which the stream cannot be trusted.
    Status next();
    const uint8_t* message() const { return m_buf.data(); }
    size_t messageLength() const { return m_nMsgLen; }
    // Drops the current message, moving what follows it to the front.
    void consume();

    size_t capacity() const { return m_buf.size(); }
    size_t buffered() const { return m_nLen; }
    void reset();

private:
    std::vector<uint8_t> m_buf;
    size_t m_nLen = 0;
    size_t m_nMsgLen = 0;
};

} // namespace videomsg
