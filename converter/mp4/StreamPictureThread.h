#pragma once
// One video stream's pictures for the composed movies, made on a thread of
// its own so that decoding and scaling run beside the composition and the
// encoder: reads the stream's transcoding file (length-prefixed H.264),
// decodes the pictures its track holds, scales each picture that an output
// picture shows to every rectangle size the layouts give the stream, and
// hands them over in order through a short queue.
#include "../ConvertTypes.h"
#include "PictureTimes.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <memory>
#include <vector>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace lumo {

struct FrameDeleter {
    void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// One shown picture: first shown by output picture `frame`; one scaled copy
// per requested size, or none when the picture could not be decoded (the one
// before it then stays on screen).
struct StreamPicture {
    int64_t frame = 0;
    std::vector<FramePtr> scaled;
};

struct PictureSizeRequest {
    int width = 0, height = 0;
};

class CStreamPictureThread : public QThread {
public:
    static constexpr size_t kQueueLength = 8;

    // stream: the stream record after transcoding (copied); path: its
    // transcoding file; shown: the pictures to hand over (ShownPictures).
    CStreamPictureThread(const StreamRecord& stream, const QString& path, std::vector<ShownPicture> shown,
                         std::vector<PictureSizeRequest> sizes);
    ~CStreamPictureThread() override;

    // The next shown picture, waiting for it. False when there is none any
    // more: every shown picture was handed over, the thread failed, or it
    // was stopped.
    bool Take(std::unique_ptr<StreamPicture>& picture);
    // Asks the thread to end and wakes every waiter; follow with wait().
    void Stop();
    // The file could not be read or the decoder could not be set up.
    bool Failed() const;

protected:
    void run() override;

private:
    bool Decode();
    bool Feed(AVPacket* packet);
    bool Receive();
    bool PassOn(int64_t decodedSample, const AVFrame* decoded);
    FramePtr Scaled(size_t size, const AVFrame* decoded);
    bool Push(std::unique_ptr<StreamPicture> picture);
    bool Stopped() const;

    const std::vector<SampleEntry> m_samples;
    const std::vector<DecoderConfig> m_decoders;
    const QString m_strPath;
    const std::vector<ShownPicture> m_shown;
    const std::vector<PictureSizeRequest> m_sizes;

    AVCodecContext* m_pDecoder = nullptr;
    AVFrame* m_pDecoded = nullptr;
    std::vector<SwsContext*> m_scalers; // one per size
    // Scaled pictures come from a pool per size: a picture's memory is used
    // again once the composition has let go of it, not asked of the system anew.
    std::vector<AVBufferPool*> m_pools;
    size_t m_nNextShown = 0;            // next entry of m_shown to hand over

    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::deque<std::unique_ptr<StreamPicture>> m_queue;
    bool m_bFinished = false; // no more pictures will come
    bool m_bFailed = false;
    bool m_bStop = false;
};

} // namespace lumo
