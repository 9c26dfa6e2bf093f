/*
 * Builds recording bytes in memory by chained calls that each append one record, so a test can lay
 * out headers, elements and raw filler in file order. A header record is an 18-byte fixed part
 * followed by its body, and an element record is an 18-byte header followed by its payload. Every
 * multi-byte field is written big-endian through be32. setIndexOffset patches the first record
 * after the rest has been built, and bytes() hands the finished vector to the test.
 */
#pragma once
// Builds recording bytes by hand, field by field, for reader tests.
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumotest {

class RecordingBytes {
public:
    // One 32-byte descriptor slot: the codec is stored high byte first.
    struct Codec {
        uint8_t type;
        uint16_t codec;
        uint8_t sub;
    };

    // A header record with the given descriptors; bodyLength 0 means "just long
    // enough for the fixed part, the descriptors and the INFO slot".
    RecordingBytes& header(uint32_t timeStamp, std::vector<Codec> codecs, uint32_t startSec = 1000,
                           uint32_t endSec = 1010, uint32_t indexOffset = 0, uint32_t bodyLength = 0)
    {
        const size_t at = m_bytes.size();
        // The default body of 422 makes the whole record 440 bytes.
        const uint32_t body = bodyLength ? bodyLength : 440 - 18;
        // Zero-filled, so every field not written below reads as zero.
        m_bytes.resize(at + 18 + body, 0);
        uint8_t* p = m_bytes.data() + at;
        std::memcpy(p, "AVI0", 4);
        be32(p + 4, body);
        be32(p + 12, timeStamp);
        be32(p + 18, startSec);
        be32(p + 22, endSec);
        be32(p + 28, indexOffset);
        size_t slot = 32;
        for (const Codec& c : codecs) {
            // Slots start at 32 and take 32 bytes each, so with the default 440-byte record twelve
            // descriptors end exactly at 416, and a thirteenth would need 448 and is dropped.
            if (slot + 32 > 18 + body)
                break;
            std::memcpy(p + slot, "CODC", 4);
            p[slot + 4] = c.type;
            p[slot + 5] = uint8_t(c.codec >> 8);
            p[slot + 6] = uint8_t(c.codec);
            p[slot + 7] = c.sub;
            slot += 32;
        }
        return *this;
    }

    RecordingBytes& element(uint8_t type, uint8_t sub, uint32_t timeStamp, uint32_t length, uint8_t key = 0)
    {
        const size_t at = m_bytes.size();
        m_bytes.resize(at + 18 + length, 0);
        uint8_t* p = m_bytes.data() + at;
        std::memcpy(p, "\x00\x55\xAA\xFF", 4);
        p[4] = type;
        be32(p + 6, timeStamp);
        be32(p + 10, length);
        p[14] = key;
        p[15] = sub;
        // The payload depends on the index and the stamp, so payloads differ, e.g. stamp 1000
        // gives first byte 1000 mod 256 = 232.
        for (uint32_t i = 0; i < length; ++i)
            p[18 + i] = uint8_t(i * 7 + timeStamp);
        return *this;
    }

    RecordingBytes& raw(std::vector<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Writes at byte 28 of the buffer, so the buffer must begin with a header record.
    void setIndexOffset(uint32_t v) { be32(m_bytes.data() + 28, v); }
    size_t size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    static void be32(uint8_t* p, uint32_t v)
    {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }
    std::vector<uint8_t> m_bytes;
};

} // namespace lumotest
