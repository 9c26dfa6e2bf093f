/*
 * Encodes 20 ms elements of a synthetic tone as G.722 through FFmpeg. open() sets up a 16 kHz mono
 * encoder and one reusable sample frame; it must succeed before encode() is called. Each encode()
 * fills that frame with samples computed from the play time alone, so elements can be made in any
 * order, and returns exactly one packet of kOctetsPerElement octets or fails. The destructor frees
 * whatever open() managed to allocate.
 */
#include "AudioEncoder.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace lumofixture {

namespace {

constexpr int kSampleRate = 16000;

// Turns an FFmpeg error code into readable text for the error messages.
std::string averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// 440 Hz plus a tone that sweeps 600..1400 Hz and back every 8 s. Phases are
// closed-form in the sample number so any element can be made on its own.
int16_t toneSample(int64_t n)
{
    constexpr double kPi = 3.14159265358979323846;
    const double t = double(n) / kSampleRate;
    const double base = std::sin(2 * kPi * 440.0 * t);
    // Frequency 1000 - 400 cos(2 pi t / 8); its phase is the integral.
    const double sweepPhase = 2 * kPi * (1000.0 * t - 400.0 * 8.0 / (2 * kPi) * std::sin(2 * kPi * t / 8.0));
    const double sweep = std::sin(sweepPhase);
    // The peak is at most 9000 + 5000 = 14000, so the rounded sum always fits int16_t.
    return int16_t(std::lround(9000.0 * base + 5000.0 * sweep));
}

} // namespace

AudioEncoder::~AudioEncoder()
{
    // These free functions accept null, so this is fine after a failed or missing open().
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool AudioEncoder::open(std::string& error)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722);
    if (!codec) {
        error = "G.722 encoder not available";
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        error = "out of memory";
        return false;
    }
    m_context->sample_rate = kSampleRate;
    m_context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&m_context->ch_layout, 1);
    m_context->frame_size = kSamplesPerElement;
    m_context->bit_rate = 64000;
    const int rc = avcodec_open2(m_context, codec, nullptr);
    if (rc < 0) {
        error = "cannot open the G.722 encoder: " + averror(rc);
        return false;
    }
    m_frame->format = AV_SAMPLE_FMT_S16;
    m_frame->nb_samples = kSamplesPerElement;
    m_frame->sample_rate = kSampleRate;
    av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout);
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        error = "cannot allocate audio samples";
        return false;
    }
    return true;
}

bool AudioEncoder::encode(uint32_t playTimeMs, std::vector<uint8_t>& out, std::string& error)
{
    // The encoder may still reference the previous call's buffer; this gives a writable one before
    // the samples are overwritten.
    int rc = av_frame_make_writable(m_frame);
    if (rc < 0) {
        error = "cannot allocate audio samples: " + averror(rc);
        return false;
    }
    // The 64-bit product avoids overflow for long play times; for example, 20 ms gives first
    // sample 20 × 16000 / 1000 = 320.
    const int64_t first = int64_t(playTimeMs) * kSampleRate / 1000;
    auto* samples = reinterpret_cast<int16_t*>(m_frame->data[0]);
    for (int i = 0; i < kSamplesPerElement; ++i)
        samples[i] = toneSample(first + i);
    m_frame->pts = first;
    rc = avcodec_send_frame(m_context, m_frame);
    // One frame is sent and exactly one packet is expected back; if the encoder holds the packet
    // back, receive fails and that counts as an error.
    if (rc >= 0)
        rc = avcodec_receive_packet(m_context, m_packet);
    if (rc < 0) {
        error = "G.722 encoding failed: " + averror(rc);
        return false;
    }
    out.assign(m_packet->data, m_packet->data + m_packet->size);
    // Unreferencing the packet lets the next call reuse it.
    av_packet_unref(m_packet);
    if (out.size() != size_t(kOctetsPerElement)) {
        error = "G.722 encoder gave " + std::to_string(out.size()) + " octets for 20 ms";
        return false;
    }
    return true;
}

} // namespace lumofixture
