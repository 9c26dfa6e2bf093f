#include "H264Encoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace lumo {

namespace {

int handleNumber(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

const AVCodec* findEncoder(EncoderCodec codec)
{
    switch (codec) {
    case EncoderCodec::H264:
        return avcodec_find_encoder_by_name("libx264");
    case EncoderCodec::H263Plus:
        return avcodec_find_encoder(AV_CODEC_ID_H263P);
    case EncoderCodec::H263:
        return avcodec_find_encoder(AV_CODEC_ID_H263);
    }
    return nullptr;
}

// libx264 settings that keep one complete picture per call:
// - zerolatency: no lookahead, no frame threads, no B-pictures, sliced threads;
// - rc-lookahead and sync-lookahead 0 spelled out so no preset can bring them back;
// - repeat-headers: SPS and PPS before every IDR picture, none in extradata;
// - slice-max-size 1000: slices that fit one network packet, as before;
// - no scene-cut detection: key pictures only where the stream (or its size or
//   rate) starts, where one is asked for, and every gop_size pictures.
// The veryfast preset came within 0.3 dB of medium at a third of its time on
// noisy CIF content at 384 kbit/s.
void setX264Options(AVCodecContext* ctx)
{
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set_int(ctx->priv_data, "rc-lookahead", 0, 0);
    av_opt_set_int(ctx->priv_data, "slice-max-size", 1000, 0);
    av_opt_set_int(ctx->priv_data, "sc_threshold", 0, 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0); // a requested key picture is an IDR picture
    av_opt_set(ctx->priv_data, "x264-params", "sync-lookahead=0:repeat-headers=1:bframes=0", 0);
}

} // namespace

H264Encoder::H264Encoder(EncoderCodec codec)
    : m_codec(codec)
{
    m_pPacket = av_packet_alloc();
}

H264Encoder::~H264Encoder()
{
    Close();
    av_packet_free(&m_pPacket);
}

bool H264Encoder::Open(int width, int height, int frameRate, int64_t bitRate)
{
    Close();
    // The rate fields that libavcodec keeps as int bound the bit rate.
    bitRate = std::clamp<int64_t>(bitRate, 0, INT_MAX);
    av_log(nullptr, AV_LOG_INFO, "vdo encoder bitrate %d \n", int(bitRate));
    const AVCodec* codec = findEncoder(m_codec);
    if (!codec) {
        av_log(nullptr, AV_LOG_ERROR, "Codec Not Found !!\n");
        return false;
    }
    m_pContext = avcodec_alloc_context3(codec);
    av_log(nullptr, AV_LOG_INFO, "ENC CodecCtx_t = %d \n", handleNumber(m_pContext));
    if (!m_pContext)
        return false;

    const bool h264 = m_codec == EncoderCodec::H264;
    AVCodecContext* c = m_pContext;
    c->bit_rate = bitRate;
    c->rc_min_rate = bitRate;
    c->rc_max_rate = bitRate;
    c->rc_buffer_size = int(bitRate);
    c->rc_initial_buffer_occupancy = int(bitRate * 3 / 4);
    c->refs = 1;
    c->max_b_frames = 0;
    c->width = width;
    c->height = height;
    c->gop_size = 18000;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = h264 ? AVRational{1000, 30000} : AVRational{1, 30};
    c->framerate = AVRational{frameRate, 1};
    c->qmin = h264 ? 10 : 1;
    c->qmax = h264 ? 46 : 31;
    c->max_qdiff = h264 ? 36 : 30;
    if (h264) {
        // Slice threads split a picture; frame threads would hold pictures back.
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = m_nThreads;
        setX264Options(c);
    } else {
        c->thread_count = 1;
        av_opt_set_int(c->priv_data, "ps", 1000, 0); // RTP payload size: GOB groups of about 1000 bytes
    }

    m_output.assign(kOutputCapacity, 0);
    m_nWidth = width;
    m_nHeight = height;
    m_nFrameRate = frameRate;
    m_nFrameInterval = frameRate > 0 ? 1000 / frameRate : 0;
    m_nBitRate = bitRate;
    m_nNextPts = 0;

    if (avcodec_open2(c, codec, nullptr) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Could Not Open Encoder !!!\n");
        avcodec_free_context(&m_pContext);
        return false;
    }
    m_pInput = av_frame_alloc();
    av_log(nullptr, AV_LOG_INFO, "ENC RawPict_t= %d \n", handleNumber(m_pInput));
    if (!m_pInput) {
        Close();
        return false;
    }
    return true;
}

void H264Encoder::Close()
{
    avcodec_free_context(&m_pContext);
    av_frame_free(&m_pInput);
    m_output.clear();
    m_output.shrink_to_fit();
}

size_t H264Encoder::Encode(const AVFrame* picture, bool keyPicture)
{
    if (!m_pContext || !m_pInput || !m_pPacket || !picture)
        return 0;
    if (picture->width != m_nWidth || picture->height != m_nHeight
        || picture->format != AV_PIX_FMT_YUV420P) {
        av_log(nullptr, AV_LOG_ERROR, "encoder: picture %dx%d format %d does not match %dx%d\n",
               picture->width, picture->height, picture->format, m_nWidth, m_nHeight);
        return 0;
    }
    // Share the decoded planes: a new reference, not a copy. The decoder's
    // picture type must not steer the encoder's choice of key pictures.
    if (av_frame_ref(m_pInput, picture) < 0)
        return 0;
    m_pInput->pict_type = keyPicture ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_pInput->pts = m_nNextPts++;

    int ret = avcodec_send_frame(m_pContext, m_pInput);
    av_frame_unref(m_pInput);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "encoder: send failed (%d)\n", ret);
        return 0;
    }
    size_t length = 0;
    bool fits = true;
    while ((ret = avcodec_receive_packet(m_pContext, m_pPacket)) == 0) {
        fits = fits && AppendWithLongStartCodes(m_pPacket->data, size_t(m_pPacket->size), length);
        av_packet_unref(m_pPacket);
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        return 0;
    if (!fits) {
        av_log(nullptr, AV_LOG_ERROR, "encoder: picture larger than %d bytes dropped\n", int(kMaxPayload));
        return 0;
    }
    return length;
}

bool H264Encoder::AppendWithLongStartCodes(const uint8_t* data, size_t size, size_t& length)
{
    if (m_codec != EncoderCodec::H264) {
        // H.263 has no NAL units: the bitstream goes out as it is.
        if (length + size > kMaxPayload)
            return false;
        std::memcpy(m_output.data() + kReservedHeader + length, data, size);
        length += size;
        return true;
    }
    // Emulation prevention keeps 00 00 01 out of NAL unit bodies, so every
    // occurrence starts a NAL unit. Zero bytes before it belong to the start
    // code (or are trailing zero padding), never to the previous unit.
    auto findStart = [&](size_t from) {
        for (size_t i = from; i + 3 <= size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
                return i;
        return size;
    };
    size_t start = findStart(0);
    while (start < size) {
        size_t body = start + 3;
        size_t next = findStart(body);
        size_t end = next;
        while (end > body && data[end - 1] == 0)
            --end;
        size_t unit = end - body;
        if (unit > 0) {
            if (length + 4 + unit > kMaxPayload)
                return false;
            uint8_t* dst = m_output.data() + kReservedHeader + length;
            dst[0] = 0;
            dst[1] = 0;
            dst[2] = 0;
            dst[3] = 1;
            std::memcpy(dst + 4, data + body, unit);
            length += 4 + unit;
        }
        start = next;
    }
    return true;
}

} // namespace lumo
