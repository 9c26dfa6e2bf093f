#pragma once
// The sound of a composed movie: the 16-bit PCM that the parse pass decoded
// (the same file the QuickTime sound track copies) encoded once as AAC-LC.
// Every movie of the conversion gets the same packets.
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace lumo {

struct SoundSource {
    QString pcmPath;
    uint64_t sampleCount = 0;  // samples per channel in the file
    int sampleRate = 16000;
    int channels = 1;
    int64_t startMs = 0;       // where the first sample plays in the movie
};

class CAacSound {
public:
    static constexpr int64_t kBitRatePerChannel = 32000; // speech, 8 kHz wide

    CAacSound() = default;
    ~CAacSound();
    CAacSound(const CAacSound&) = delete;
    CAacSound& operator=(const CAacSound&) = delete;

    bool Open(const SoundSource& source);
    // The encoder, for the movies' sound stream parameters.
    const AVCodecContext* Encoder() const { return m_pEncoder; }

    using PacketSink = std::function<bool(AVPacket*)>;
    // Encodes the sound that plays before the time (ms in the movie) and
    // hands over each packet (time base 1 / sample rate); false when reading,
    // encoding or the sink fails.
    bool EncodeUntil(int64_t movieMs, const PacketSink& sink);
    // Encodes the rest and drains the encoder.
    bool Finish(const PacketSink& sink);

private:
    bool EncodeFrame(AVFrame* frame, const PacketSink& sink);

    SoundSource m_source;
    QFile m_file;
    AVCodecContext* m_pEncoder = nullptr;
    SwrContext* m_pResampler = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    uint64_t m_nSamplesRead = 0;
    int64_t m_nNextPts = 0;
    std::vector<int16_t> m_pcm;
};

} // namespace lumo
