/*
 * Wraps one MP4 output written by libavformat. Open sets up a libx264 encoder and the video
 * stream, adds an optional sound stream copied from the sound encoder's parameters, opens the file
 * and writes the header with faststart. WritePicture and WriteSound feed the muxer through Write,
 * which keeps the first error so every later write fails. Finish flushes the encoder, writes the
 * trailer, checks the I/O error and closes. Close frees whatever exists, so it serves a failed
 * Open, Finish and the destructor alike.
 */
#include "Mp4File.h"

#include <QFile>

#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace lumo {
namespace {

// Formats seconds since 1970 as UTC text in ISO 8601 form, with the fraction always zero, for the
// creation_time tag.
QByteArray isoTime(int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    return QByteArray(text);
}

} // namespace

CMp4File::~CMp4File() { Close(); }

bool CMp4File::Open(const QString& path, const Mp4VideoSettings& video, const AVCodecContext* sound)
{
    // Close first, so a second Open starts from nothing.
    Close();
    const QByteArray name = QFile::encodeName(path);
    // The format is forced to mp4, so the path's extension does not matter.
    if (avformat_alloc_output_context2(&m_pFormat, nullptr, "mp4", name.constData()) < 0 || !m_pFormat)
        return false;
    m_pPacket = av_packet_alloc();
    m_pSoundPacket = av_packet_alloc();
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    m_pVideo = x264 ? avcodec_alloc_context3(x264) : nullptr;
    if (!m_pPacket || !m_pSoundPacket || !m_pVideo)
        return false;

    AVCodecContext* c = m_pVideo;
    c->width = video.width;
    c->height = video.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, video.frameRate};
    c->framerate = AVRational{video.frameRate, 1};
    // Key picture interval counted in pictures: at 15 pictures per second, 150.
    c->gop_size = video.frameRate * kKeyIntervalSeconds;
    c->thread_count = 0; // libx264 picks its threads for the machine's cores
    // A global header puts the H.264 configuration in the codec parameters, where MP4 keeps it in
    // the sample description.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", kX264Preset, 0);
    av_opt_set(c->priv_data, "profile", kX264Profile, 0);
    av_opt_set_int(c->priv_data, "crf", kX264Crf, 0);
    if (avcodec_open2(c, x264, nullptr) < 0)
        return false;

    m_pVideoStream = avformat_new_stream(m_pFormat, nullptr);
    // Parameters are copied after avcodec_open2, once the encoder has built its configuration
    // data.
    if (!m_pVideoStream || avcodec_parameters_from_context(m_pVideoStream->codecpar, c) < 0)
        return false;
    // The header may change this time base; packets are rescaled to whatever the stream holds by
    // then.
    m_pVideoStream->time_base = c->time_base;
    m_pVideoStream->avg_frame_rate = c->framerate;
    if (sound) {
        m_pSoundStream = avformat_new_stream(m_pFormat, nullptr);
        if (!m_pSoundStream || avcodec_parameters_from_context(m_pSoundStream->codecpar, sound) < 0)
            return false;
        m_pSoundStream->time_base = AVRational{1, sound->sample_rate};
        // Records the time base that sound packets arrive in, since the stream's own time base may
        // change in the header.
        m_nSoundRate = sound->sample_rate;
    }
    if (video.creationTime > 0)
        av_dict_set(&m_pFormat->metadata, "creation_time", isoTime(video.creationTime).constData(), 0);

    if (avio_open(&m_pFormat->pb, name.constData(), AVIO_FLAG_WRITE) < 0)
        return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0); // the index before the media data
    const int written = avformat_write_header(m_pFormat, &options);
    av_dict_free(&options);
    m_bHeaderWritten = written >= 0;
    return m_bHeaderWritten;
}

bool CMp4File::Write(AVPacket* packet)
{
    // The first failure sticks: later writes return false without trying.
    if (av_interleaved_write_frame(m_pFormat, packet) < 0)
        m_bFailed = true;
    return !m_bFailed;
}

bool CMp4File::WriteEncoded()
{
    for (;;) {
        const int got = avcodec_receive_packet(m_pVideo, m_pPacket);
        // EAGAIN means the encoder needs more pictures before it yields a packet; EOF means it is
        // drained after the flush in Finish.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        // Packets come out on the encoder's 1/frameRate grid and are rescaled to the stream's time
        // base.
        av_packet_rescale_ts(m_pPacket, m_pVideo->time_base, m_pVideoStream->time_base);
        m_pPacket->stream_index = m_pVideoStream->index;
        if (!Write(m_pPacket))
            return false;
    }
}

bool CMp4File::WritePicture(AVFrame* picture, int64_t frame)
{
    if (!m_bHeaderWritten || m_bFailed)
        return false;
    // The pts is the output picture number, so gaps between numbers stay in the timing.
    picture->pts = frame;
    return avcodec_send_frame(m_pVideo, picture) >= 0 && WriteEncoded();
}

bool CMp4File::WriteSound(const AVPacket* packet)
{
    // av_packet_ref gives this file its own reference, leaving the caller's packet intact for the
    // other movies.
    if (!m_bHeaderWritten || m_bFailed || !m_pSoundStream || av_packet_ref(m_pSoundPacket, packet) < 0)
        return false;
    av_packet_rescale_ts(m_pSoundPacket, AVRational{1, m_nSoundRate}, m_pSoundStream->time_base);
    m_pSoundPacket->stream_index = m_pSoundStream->index;
    return Write(m_pSoundPacket); // the muxer takes the reference
}

bool CMp4File::Finish()
{
    // A null frame flushes libx264, and the remaining packets are written before the trailer.
    bool ok = m_bHeaderWritten && !m_bFailed && avcodec_send_frame(m_pVideo, nullptr) >= 0 && WriteEncoded();
    if (m_bHeaderWritten) {
        // The faststart pass rewrites the file with the index in front here.
        ok = av_write_trailer(m_pFormat) >= 0 && ok;
        m_bHeaderWritten = false;
    }
    if (m_pFormat && m_pFormat->pb)
        ok = m_pFormat->pb->error >= 0 && ok;
    Close();
    return ok;
}

void CMp4File::Close()
{
    if (m_pFormat) {
        if (m_pFormat->pb)
            avio_closep(&m_pFormat->pb);
        avformat_free_context(m_pFormat);
        m_pFormat = nullptr;
    }
    // These free functions accept pointers that are already null, so Close can run any number of
    // times.
    avcodec_free_context(&m_pVideo);
    av_packet_free(&m_pPacket);
    av_packet_free(&m_pSoundPacket);
    m_pVideoStream = m_pSoundStream = nullptr;
    m_bHeaderWritten = false;
    m_bFailed = false;
}

} // namespace lumo
