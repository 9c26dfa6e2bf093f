/*
 * Wraps one libavcodec encoder with a reusable frame and packet. open picks the encoder for the
 * codec and sets it up single-threaded, without B pictures, with a fixed gop. It also allocates
 * the frame the caller draws into. encode sends that frame and requires exactly one packet back,
 * and H.264 packets pass through normaliseAnnexB. open must succeed before frame or encode are
 * used; it calls close first, so an encoder can be reopened.
 */
#include "VideoEncoder.h"

#include "AnnexB.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace lumofixture {

namespace {

std::string averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // Fills text with libavutil's message for the error code.
    av_strerror(code, text, sizeof text);
    return text;
}

const char* encoderName(VideoCodec c)
{
    switch (c) {
    case VideoCodec::H261: return "h261";
    case VideoCodec::H263: return "h263";
    case VideoCodec::H263p: return "h263p";
    case VideoCodec::H264: return "libx264";
    }
    // Reached only for a value outside the listed codecs.
    return "";
}

} // namespace

VideoEncoder::~VideoEncoder() { close(); }

void VideoEncoder::close()
{
    // These free functions take the pointer's address and set it to null, so close is harmless
    // twice or before open.
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool VideoEncoder::open(const VideoFormat& format, int gop, bool filler, std::string& error)
{
    close();
    // Stored first so encode knows whether to normalise, even if the rest of open fails.
    m_codec = format.codec;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName(format.codec));
    if (!codec) {
        error = std::string("encoder ") + encoderName(format.codec) + " not available";
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        error = "out of memory";
        return false;
    }
    AVCodecContext* c = m_context;
    c->width = format.width;
    c->height = format.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of one picture period makes the pts simply the picture index.
    c->time_base = AVRational{1, format.fps};
    c->framerate = AVRational{format.fps, 1};
    c->bit_rate = int64_t(format.kbps) * 1000;
    c->gop_size = gop;
    // Without B pictures each frame comes out in input order, which encode relies on to get one
    // packet per picture.
    c->max_b_frames = 0;
    c->thread_count = 1; // several threads would make the bytes depend on timing

    if (format.codec == VideoCodec::H264) {
        // ultrafast and zerolatency turn off look-ahead and frame delay so each picture's packet
        // is ready right after sending.
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", "baseline", 0);
        // Key pictures must be IDR pictures that carry SPS and PPS in front.
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        std::string params = "repeat-headers=1:annexb=1:scenecut=0:sliced-threads=0:aud=0";
        if (filler) {
            // Constant bit rate padded with filler units: large payloads at
            // little encoding cost, for big recordings.
            params += ":nal-hrd=cbr:filler=1";
            c->rc_max_rate = c->bit_rate;
            // The VBV buffer holds two pictures' worth of bits; 2000 kbps at 25 fps gives 160000
            // bits.
            c->rc_buffer_size = int(c->bit_rate / format.fps * 2);
        }
        av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    } else {
        // No scene-change I pictures: key pictures come only where asked for.
        av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
    }

    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        error = std::string("cannot open ") + codecName(format.codec) + " encoder for " + std::to_string(format.width) + "x"
              + std::to_string(format.height) + ": " + averror(rc);
        return false;
    }
    m_frame->format = c->pix_fmt;
    m_frame->width = c->width;
    m_frame->height = c->height;
    // Alignment 0 lets libavutil choose, so linesize may exceed the width; draw steps rows by
    // linesize.
    rc = av_frame_get_buffer(m_frame, 0);
    if (rc < 0) {
        error = "cannot allocate a picture: " + averror(rc);
        return false;
    }
    return true;
}

bool VideoEncoder::encode(int64_t pictureIndex, bool forceKey, CodedPicture& out, std::string& error)
{
    m_frame->pts = pictureIndex;
    m_frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int rc = avcodec_send_frame(m_context, m_frame);
    if (rc < 0) {
        error = "encoding failed: " + averror(rc);
        return false;
    }
    rc = avcodec_receive_packet(m_context, m_packet);
    if (rc < 0) {
        // With no B pictures and no look-ahead every picture comes out at once.
        error = rc == AVERROR(EAGAIN) ? std::string("encoder held a picture back") : "encoding failed: " + averror(rc);
        return false;
    }
    // Copied out because the packet's data is unreferenced a few steps later.
    out.payload.assign(m_packet->data, m_packet->data + m_packet->size);
    if (m_codec == VideoCodec::H264)
        out.payload = normaliseAnnexB(out.payload);
    // Read from the packet rather than from forceKey, so key pictures the encoder chose on its own
    // are marked too.
    out.key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(m_packet);
    // EAGAIN is the expected answer here; anything else would mean a second payload or an error
    // for one picture.
    if (avcodec_receive_packet(m_context, m_packet) != AVERROR(EAGAIN)) {
        error = "encoder gave more than one payload for a picture";
        return false;
    }
    // The encoder may still hold the frame's buffers; draw the next picture into fresh ones.
    rc = av_frame_make_writable(m_frame);
    if (rc < 0) {
        error = "cannot allocate a picture: " + averror(rc);
        return false;
    }
    return true;
}

} // namespace lumofixture
