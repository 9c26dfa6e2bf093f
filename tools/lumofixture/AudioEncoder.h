#pragma once
// The recording's sound: a 440 Hz tone with a slow sweep on top, coded with
// libavcodec's G.722 encoder at 16 kHz into 160-octet (20 ms) elements.
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace lumofixture {

constexpr int kAudioElementMs = 20;
constexpr int kSamplesPerElement = 320;
constexpr int kOctetsPerElement = 160;

class AudioEncoder {
public:
    AudioEncoder() = default;
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    bool open(std::string& error);

    // Encodes the 20 ms of tone that start at playTimeMs. The tone follows play
    // time, so it continues in phase after a gap.
    bool encode(uint32_t playTimeMs, std::vector<uint8_t>& out, std::string& error);

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

} // namespace lumofixture
