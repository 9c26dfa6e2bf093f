#pragma once
// Data that the parse pass, the transcoding threads and the movie builder share:
// one stream record per video stream (local, remote, content), the sample
// entries of its pictures and its decoder configurations (SPS/PPS pairs).
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumo {

// Codec of a stream record and of its sample entries.
enum VideoCodec : uint32_t { kVideoNone = 0, kVideoH263 = 1, kVideoH263p = 2, kVideoH264 = 3 };

// One picture: eight 32-bit fields in this order.
struct SampleEntry {
    uint32_t codec = 0;
    uint32_t sync = 0;          // low byte: 1 for a key picture (set by the transcoding stage)
    uint32_t decoderIndex = 0;  // 1-based sample description index after transcoding
    uint32_t reserved0 = 0;
    uint32_t sizeLow = 0;       // payload size, 64-bit, low half first
    uint32_t sizeHigh = 0;
    uint32_t timeMs = 0;        // element time stamp + the stream's time offset
    uint32_t reserved1 = 0;

    uint64_t size() const { return (uint64_t(sizeHigh) << 32) | sizeLow; }
    void setSize(uint64_t s)
    {
        sizeLow = uint32_t(s);
        sizeHigh = uint32_t(s >> 32);
    }
    bool isSync() const { return (sync & 0xFF) != 0; }
};
static_assert(sizeof(SampleEntry) == 32, "sample entry is eight 32-bit fields");

// SPS and PPS of one H.264 configuration, each in a 512-byte area.
struct DecoderConfig {
    static constexpr uint32_t kAreaSize = 512;
    std::array<uint8_t, kAreaSize> sps{};
    uint32_t spsLength = 0;
    std::array<uint8_t, kAreaSize> pps{};
    uint32_t ppsLength = 0;

    bool set(const uint8_t* spsBytes, uint32_t spsLen, const uint8_t* ppsBytes, uint32_t ppsLen)
    {
        if (spsLen == 0 || spsLen >= kAreaSize || ppsLen == 0 || ppsLen >= kAreaSize)
            return false;
        std::memcpy(sps.data(), spsBytes, spsLen);
        spsLength = spsLen;
        std::memcpy(pps.data(), ppsBytes, ppsLen);
        ppsLength = ppsLen;
        return true;
    }
    bool operator==(const DecoderConfig& o) const
    {
        return spsLength == o.spsLength && ppsLength == o.ppsLength
            && std::memcmp(sps.data(), o.sps.data(), spsLength) == 0
            && std::memcmp(pps.data(), o.pps.data(), ppsLength) == 0;
    }
};

struct StreamRecord {
    std::vector<SampleEntry> samples;
    std::vector<DecoderConfig> decoders;
    bool present = false;          // shown by a chosen layout
    bool lastFrameSent = false;    // "no-data" flag: set by the send thread after the last frame
    uint8_t streamIndex = 0;       // 0 local, 1 remote, 2 content
    int32_t left = 0, top = 0, right = 0, bottom = 0; // placement in the movie frame
    uint32_t width = 0, height = 0;
    uint32_t h264SampleCount = 0;
    uint32_t otherSampleCount = 0;
    uint32_t currentDecoder = 0;   // position in decoders of the configuration in use
    uint64_t dataOffset = 0;       // where the stream's data starts in the movie being built
    bool sectionHead = false;      // codec changed: drop pictures until the next key frame
    uint32_t codec = kVideoNone;
    // Taken straight from the parse pass into its transcoding file: the
    // transcoding stage has nothing left to do for it.
    bool repackaged = false;

    // Returns -1 when the current configuration equals config; otherwise makes
    // an equal or newly appended configuration current and returns its position.
    int findOrAddDecoder(const DecoderConfig& config)
    {
        if (decoders.empty()) {
            decoders.push_back(config);
            currentDecoder = 0;
            return 0;
        }
        if (currentDecoder < decoders.size() && decoders[currentDecoder] == config)
            return -1;
        for (size_t i = 0; i < decoders.size(); ++i) {
            if (decoders[i] == config) {
                currentDecoder = uint32_t(i);
                return int(i);
            }
        }
        decoders.push_back(config);
        currentDecoder = uint32_t(decoders.size() - 1);
        return int(currentDecoder);
    }
};

// Stream indices of the engine's buffers and temporary files.
enum StreamIndex : int { kStreamLocal = 0, kStreamRemote = 1, kStreamContent = 2, kStreamAudio = 3 };

} // namespace lumo
