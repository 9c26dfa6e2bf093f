/*
 * Encodes 16-bit interleaved PCM from a file into AAC packets handed to a caller's sink. Open
 * opens the source, sets up the encoder, a converter to planar floats at the same rate and one
 * reusable frame, and must succeed before the other calls. EncodeUntil reads one encoder frame of
 * samples at a time up to a movie time, and Finish encodes the rest and flushes the encoder.
 * Presentation times count samples from the source's start offset.
 */
#include "AacSound.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace lumo {

CAacSound::~CAacSound()
{
    avcodec_free_context(&m_pEncoder);
    swr_free(&m_pResampler);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
}

bool CAacSound::Open(const SoundSource& source)
{
    m_source = source;
    m_file.setFileName(source.pcmPath);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    m_pEncoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pEncoder || !m_pFrame || !m_pPacket)
        return false;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, source.channels);
    m_pEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_pEncoder->sample_rate = source.sampleRate;
    m_pEncoder->ch_layout = layout;
    m_pEncoder->bit_rate = kBitRatePerChannel * source.channels;
    m_pEncoder->profile = FF_PROFILE_AAC_LOW;
    m_pEncoder->time_base = AVRational{1, source.sampleRate};
    m_pEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the MP4 sample description carries the configuration
    if (avcodec_open2(m_pEncoder, codec, nullptr) < 0)
        return false;

    // 16-bit interleaved PCM to the encoder's planar floats, same rate.
    if (swr_alloc_set_opts2(&m_pResampler, &layout, AV_SAMPLE_FMT_FLTP, source.sampleRate, &layout, AV_SAMPLE_FMT_S16,
                            source.sampleRate, 0, nullptr) < 0
        || swr_init(m_pResampler) < 0)
        return false;

    m_pFrame->format = AV_SAMPLE_FMT_FLTP;
    m_pFrame->sample_rate = source.sampleRate;
    // The encoder fixes frame_size once opened; the frame buffer is sized for a full frame.
    m_pFrame->nb_samples = m_pEncoder->frame_size;
    if (av_channel_layout_copy(&m_pFrame->ch_layout, &layout) < 0 || av_frame_get_buffer(m_pFrame, 0) < 0)
        return false;
    // Presentation times start at the source offset in samples: startMs 250 at 16000 Hz gives
    // 4000; a negative offset counts as 0.
    m_nNextPts = av_rescale(std::max<int64_t>(0, source.startMs), source.sampleRate, 1000);
    return true;
}

bool CAacSound::EncodeFrame(AVFrame* frame, const PacketSink& sink)
{
    if (avcodec_send_frame(m_pEncoder, frame) < 0)
        return false;
    for (;;) {
        const int got = avcodec_receive_packet(m_pEncoder, m_pPacket);
        // EAGAIN means the encoder wants more input and EOF follows the flush; both end this round
        // normally.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        const bool ok = sink(m_pPacket);
        // The packet is reused, so the sink must copy or reference any data it keeps.
        av_packet_unref(m_pPacket);
        if (!ok)
            return false;
    }
}

bool CAacSound::EncodeUntil(int64_t movieMs, const PacketSink& sink)
{
    const int frameSize = m_pEncoder->frame_size;
    const int channels = m_source.channels;
    const int64_t until = av_rescale(movieMs, m_source.sampleRate, 1000);
    // Stops when the PCM is used up or the next frame would start at or after movieMs: from pts 0
    // with 1024-sample frames and until 8000, frames start at 0 through 7168 and pts ends at 8192.
    while (m_nSamplesRead < m_source.sampleCount && m_nNextPts < until) {
        const int n = int(std::min<uint64_t>(uint64_t(frameSize), m_source.sampleCount - m_nSamplesRead));
        // Zero-filled so the tail of a short last frame holds silence rather than old samples.
        m_pcm.assign(size_t(frameSize) * size_t(channels), 0);
        const qint64 want = qint64(n) * channels * 2;
        if (m_file.read(reinterpret_cast<char*>(m_pcm.data()), want) != want)
            return false;
        if (av_frame_make_writable(m_pFrame) < 0)
            return false;
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(m_pcm.data())};
        if (swr_convert(m_pResampler, m_pFrame->data, n, in, n) != n)
            return false;
        m_pFrame->nb_samples = n; // the last frame may be short
        m_pFrame->pts = m_nNextPts;
        m_nSamplesRead += uint64_t(n);
        m_nNextPts += n;
        if (!EncodeFrame(m_pFrame, sink))
            return false;
    }
    return true;
}

bool CAacSound::Finish(const PacketSink& sink)
{
    // Encodes all remaining PCM, then sends a null frame so the encoder emits the packets it still
    // holds.
    return EncodeUntil(INT64_MAX / 1000 / 48, sink) && EncodeFrame(nullptr, sink);
}

} // namespace lumo
