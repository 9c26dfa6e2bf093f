#pragma once
// Encoder of the frame processor. H.264 through libx264 with settings that
// let the receive thread treat every result as one complete picture: no
// picture is held back (no lookahead, no B-pictures, zero-latency sliced
// threads), a key picture begins with its SPS and PPS, slices stay near 1000
// bytes, Baseline profile, and every NAL unit follows a 4-byte start code.
// The H.263+/H.263 selectors exist for completeness; the converter uses H.264.
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace lumo {

enum class EncoderCodec { H264 = 0, H263Plus = 1, H263 = 2 };

class H264Encoder {
public:
    static constexpr size_t kReservedHeader = 12;          // room for the packet header
    static constexpr size_t kMaxPayload = 0x200000;        // 2 MiB per picture
    static constexpr size_t kOutputCapacity = 0x200000 + 2048;

    explicit H264Encoder(EncoderCodec codec = EncoderCodec::H264);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Threads of the H.264 encoder from the next Open on (2 unless changed).
    // One thread encodes deterministically; two slice threads do not.
    void setThreadCount(int threads) { m_nThreads = threads < 1 ? 1 : threads; }
    int threadCount() const { return m_nThreads; }

    // bitRate in bit/s; it also sets the rate bounds and the buffer size.
    bool Open(int width, int height, int frameRate, int64_t bitRate);
    void Close();
    bool IsOpen() const { return m_pContext != nullptr; }

    // Encodes one picture whose planes are shared, not copied; with keyPicture
    // as an IDR picture behind its SPS and PPS. Returns the payload length
    // placed in output() after kReservedHeader bytes; 0 when the encoder gave
    // nothing or failed.
    size_t Encode(const AVFrame* picture, bool keyPicture = false);
    uint8_t* output() { return m_output.data(); }

    int width() const { return m_nWidth; }
    int height() const { return m_nHeight; }
    int frameRate() const { return m_nFrameRate; }
    int frameIntervalMs() const { return m_nFrameInterval; }
    int64_t bitRate() const { return m_nBitRate; }

private:
    // Copies one encoded access unit in Annex B form to the output buffer,
    // writing each NAL unit behind a 4-byte start code. Returns false when it
    // would not fit.
    bool AppendWithLongStartCodes(const uint8_t* data, size_t size, size_t& length);

    EncoderCodec m_codec;
    AVCodecContext* m_pContext = nullptr;
    AVFrame* m_pInput = nullptr;
    AVPacket* m_pPacket = nullptr;
    std::vector<uint8_t> m_output;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFrameRate = 0;
    int m_nFrameInterval = 0;
    int64_t m_nBitRate = 0;
    int64_t m_nNextPts = 0;
    int m_nThreads = 2;
};

} // namespace lumo
