#pragma once
// Assembles the converter's 5-byte progress messages (type byte, signed 32-bit
// little-endian value) from the bytes of the progress connection, whatever
// pieces they arrive in.
#include <cstddef>
#include <cstdint>
#include <optional>

class CProgressMessageReader {
public:
    static constexpr size_t kBufferSize = 1024;
    static constexpr size_t kMessageSize = 5;

    struct Message {
        uint8_t type = 0;
        int32_t value = 0;
    };

    // Where the next received bytes go, and how many fit (never 0: taken
    // messages make room).
    uint8_t* freeSpace();
    size_t freeSize();
    void commit(size_t nBytes);

    // The next whole message, oldest first; empty while fewer than 5 bytes wait.
    std::optional<Message> next();
    size_t buffered() const { return m_nFill - m_nStart; }
    void reset() { m_nStart = m_nFill = 0; }

private:
    void compact();

    uint8_t m_buffer[kBufferSize];
    size_t m_nStart = 0; // first byte not yet taken
    size_t m_nFill = 0;
};
