/*
 * Decodes one stream on its own QThread and hands its shown pictures to a consumer. Decode reads
 * each sample from the transcoding file in order, puts the parameter sets in front when the sample
 * description changes, turns length prefixes into start codes and feeds the packet to libavcodec.
 * Each decoded picture goes through Receive to PassOn, which makes a StreamPicture for every entry
 * of m_shown up to that sample and scales it once per requested size into per-size buffer pools.
 * Push and Take share a queue of at most kQueueLength under m_mutex, and m_changed wakes either
 * side. Take returns false at the end, on failure or after Stop; Failed tells a failure apart from
 * a normal end.
 */
#include "StreamPictureThread.h"

#include "MovieTracks.h"

#include <QFile>
#include <QMutexLocker>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace lumo {
namespace {

// A start code has the same 4-byte length as a length prefix, which lets
// lengthPrefixesToStartCodes swap one for the other in place.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kAlign = 64; // row alignment of scaled pictures, as SIMD scalers like it

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Length-prefixed units to start-code form, in place: every length is 4 bytes,
// like a 4-byte start code. A length that runs past the end stops the walk.
void lengthPrefixesToStartCodes(uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at + 4 <= size) {
        const uint32_t length = be32(data + at);
        // The loop condition keeps at + 4 <= size, so size - at - 4 cannot wrap. For example, with
        // size 10 and a first length of 6, the unit is converted, at becomes 10 and the walk ends.
        if (length == 0 || length > size - at - 4)
            break;
        std::memcpy(data + at, kStartCode, 4);
        at += 4 + length;
    }
}

void appendUnit(std::vector<uint8_t>& out, const uint8_t* unit, uint32_t length)
{
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), unit, unit + length);
}

bool readFully(QFile& file, uint8_t* to, uint64_t size)
{
    while (size > 0) {
        // QFile::read may return fewer bytes than asked for, so the loop reads again. A result of
        // 0 (end of file) or -1 (error) fails the whole read.
        const qint64 got = file.read(reinterpret_cast<char*>(to), qint64(size));
        if (got <= 0)
            return false;
        to += got;
        size -= uint64_t(got);
    }
    return true;
}

} // namespace

void FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }

CStreamPictureThread::CStreamPictureThread(const StreamRecord& stream, const QString& path,
                                           std::vector<ShownPicture> shown, std::vector<PictureSizeRequest> sizes)
    : m_samples(stream.samples)
    , m_decoders(stream.decoders)
    , m_strPath(path)
    , m_shown(std::move(shown))
    , m_sizes(std::move(sizes))
    , m_scalers(m_sizes.size(), nullptr)
{
    setObjectName(QStringLiteral("StreamPictures"));
    for (const PictureSizeRequest& size : m_sizes) {
        // The buffer size uses kAlign, matching av_image_fill_arrays in Scaled, so a pool buffer
        // fits the aligned planes. A size that gives no valid byte count gets a null pool, and
        // Scaled then fails for that size.
        const int bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, size.width, size.height, kAlign);
        m_pools.push_back(bytes > 0 ? av_buffer_pool_init(size_t(bytes), av_buffer_alloc) : nullptr);
    }
}

CStreamPictureThread::~CStreamPictureThread()
{
    // Stop and wait come first so that run no longer touches the decoder, frame or scalers that
    // are freed below.
    Stop();
    wait();
    avcodec_free_context(&m_pDecoder);
    av_frame_free(&m_pDecoded);
    for (SwsContext* s : m_scalers)
        sws_freeContext(s);
    // A pool goes when the last of its pictures is freed.
    for (AVBufferPool*& pool : m_pools)
        av_buffer_pool_uninit(&pool);
}

void CStreamPictureThread::Stop()
{
    QMutexLocker lock(&m_mutex);
    m_bStop = true;
    m_changed.wakeAll();
}

bool CStreamPictureThread::Stopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_bStop;
}

bool CStreamPictureThread::Failed() const
{
    QMutexLocker lock(&m_mutex);
    return m_bFailed;
}

bool CStreamPictureThread::Take(std::unique_ptr<StreamPicture>& picture)
{
    QMutexLocker lock(&m_mutex);
    while (m_queue.empty() && !m_bFinished && !m_bStop)
        m_changed.wait(&m_mutex);
    // After Stop, pictures still in the queue are not handed out. After the thread finishes, an
    // empty queue means the end.
    if (m_queue.empty() || m_bStop)
        return false;
    picture = std::move(m_queue.front());
    m_queue.pop_front();
    // This wakes a Push that is waiting on a full queue.
    m_changed.wakeAll();
    return true;
}

bool CStreamPictureThread::Push(std::unique_ptr<StreamPicture> picture)
{
    QMutexLocker lock(&m_mutex);
    // The decode thread blocks when kQueueLength pictures are waiting, which bounds how many
    // scaled copies are held at once.
    while (m_queue.size() >= kQueueLength && !m_bStop)
        m_changed.wait(&m_mutex);
    if (m_bStop)
        return false;
    m_queue.push_back(std::move(picture));
    m_changed.wakeAll();
    return true;
}

void CStreamPictureThread::run()
{
    const bool ok = Decode();
    QMutexLocker lock(&m_mutex);
    m_bFinished = true;
    // A false return caused by Stop is not counted as a failure.
    m_bFailed = !ok && !m_bStop;
    m_changed.wakeAll();
}

bool CStreamPictureThread::Decode()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_pDecoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    m_pDecoded = av_frame_alloc();
    if (!m_pDecoder || !m_pDecoded)
        return false;
    m_pDecoder->thread_count = 1; // the streams decode side by side, one thread each
    if (avcodec_open2(m_pDecoder, codec, nullptr) < 0)
        return false;
    QFile file(m_strPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;

    // Only the pictures up to the last one shown need decoding.
    const size_t count = m_shown.empty() ? 0 : size_t(m_shown.back().sample) + 1;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::vector<uint8_t> bytes;
    // Description indices start at 1 and index m_decoders minus one. Because fedDescription starts
    // at 0, the first sample with a valid index always gets its parameter sets.
    uint32_t fedDescription = 0;
    for (size_t k = 0; k < count && k < m_samples.size(); ++k) {
        if (Stopped())
            return false;
        const SampleEntry& e = m_samples[k];
        bytes.clear();
        // A change of sample description brings its parameter sets, as a
        // QuickTime reader switches descriptions: a picture after a blank one
        // then finds its stream's own SPS and PPS again.
        if (e.decoderIndex != fedDescription && e.decoderIndex >= 1 && e.decoderIndex <= m_decoders.size()) {
            const DecoderConfig& c = m_decoders[e.decoderIndex - 1];
            appendUnit(bytes, c.sps.data(), c.spsLength);
            appendUnit(bytes, c.pps.data(), c.ppsLength);
            fedDescription = e.decoderIndex;
        }
        const size_t head = bytes.size();
        const uint64_t size = e.size();
        // The size is checked against the bytes left in the file before the buffer is resized, so
        // a size larger than the file fails instead of allocating.
        if (size > uint64_t(file.size() - file.pos()))
            return false;
        bytes.resize(head + size);
        if (!readFully(file, bytes.data() + head, size))
            return false;
        lengthPrefixesToStartCodes(bytes.data() + head, size);
        if (av_new_packet(packet.get(), int(bytes.size())) < 0)
            return false;
        std::memcpy(packet->data, bytes.data(), bytes.size());
        // The pts carries the sample index, so the decoded picture's timestamp tells PassOn which
        // sample it is.
        packet->pts = int64_t(k);
        const bool fed = Feed(packet.get());
        av_packet_unref(packet.get());
        if (!fed)
            return false;
    }
    // A null packet drains the decoder of any pictures it still holds.
    if (!Feed(nullptr))
        return false;
    // Pictures that never came out of the decoder leave the one before on screen.
    return PassOn(INT64_MAX, nullptr);
}

bool CStreamPictureThread::Feed(AVPacket* packet)
{
    for (;;) {
        const int sent = avcodec_send_packet(m_pDecoder, packet);
        // A damaged picture is skipped; the decoder goes on with the next one.
        if (sent == 0 || sent == AVERROR_INVALIDDATA || sent == AVERROR_EOF)
            return Receive();
        if (sent != AVERROR(EAGAIN))
            return true;
        // With EAGAIN the decoder is full: pictures are taken out, then the same packet is sent
        // again.
        if (!Receive())
            return false;
    }
}

bool CStreamPictureThread::Receive()
{
    for (;;) {
        const int got = avcodec_receive_frame(m_pDecoder, m_pDecoded);
        if (got != 0)
            return true; // EAGAIN, the end, or a damaged picture: nothing more now
        const int64_t sample = m_pDecoded->best_effort_timestamp != AV_NOPTS_VALUE ? m_pDecoded->best_effort_timestamp
                                                                                  : m_pDecoded->pts;
        const bool ok = PassOn(sample, m_pDecoded);
        av_frame_unref(m_pDecoded);
        if (!ok)
            return false;
    }
}

bool CStreamPictureThread::PassOn(int64_t decodedSample, const AVFrame* decoded)
{
    // Example: shown samples are 2 and 5, and sample 3 comes out. Entry 2 is handed over with no
    // scaled copies, because it was not the picture decoded. Entry 5 waits for a later picture.
    while (m_nNextShown < m_shown.size() && int64_t(m_shown[m_nNextShown].sample) <= decodedSample) {
        const ShownPicture& shown = m_shown[m_nNextShown++];
        auto picture = std::make_unique<StreamPicture>();
        picture->frame = shown.frame;
        if (decoded && int64_t(shown.sample) == decodedSample) {
            for (size_t i = 0; i < m_sizes.size(); ++i) {
                FramePtr out = Scaled(i, decoded);
                if (!out) {
                    // A picture carries either a copy for every size or none, never a partial set.
                    picture->scaled.clear(); // shown as not decoded
                    break;
                }
                picture->scaled.push_back(std::move(out));
            }
        }
        // Push fails only after Stop, and this ends decoding.
        if (!Push(std::move(picture)))
            return false;
    }
    return true;
}

FramePtr CStreamPictureThread::Scaled(size_t i, const AVFrame* decoded)
{
    FramePtr out(av_frame_alloc());
    if (!out || !m_pools[i])
        return nullptr;
    out->format = AV_PIX_FMT_YUV420P;
    out->width = m_sizes[i].width;
    out->height = m_sizes[i].height;
    // The buffer goes back to its pool when the frame that holds it is freed.
    out->buf[0] = av_buffer_pool_get(m_pools[i]);
    if (!out->buf[0]
        || av_image_fill_arrays(out->data, out->linesize, out->buf[0]->data, AV_PIX_FMT_YUV420P, out->width,
                                out->height, kAlign) < 0)
        return nullptr;
    // The cached context is reused while the input size and format stay the same, and is made anew
    // when the decoded picture changes them.
    m_scalers[i] = sws_getCachedContext(m_scalers[i], decoded->width, decoded->height, AVPixelFormat(decoded->format),
                                        out->width, out->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                        nullptr);
    if (!m_scalers[i]
        || sws_scale(m_scalers[i], decoded->data, decoded->linesize, 0, decoded->height, out->data, out->linesize) <= 0)
        return nullptr;
    return out;
}

} // namespace lumo
