/*
 * Runs the transcoding of several video streams at once. Wanted decides from the stream records
 * whether to do so: at least two shown streams with pictures must hold a non-H.264 sample. Run
 * builds one lane for each stream with pictures. Each lane has its own VideoFrameProcessor, fed by
 * a send thread and drained by a receive thread, and both threads are limited to that one stream
 * by a one-bit mask; all lanes share one LaneProgress. Run then polls the threads until all have
 * finished, stops every lane once any thread ends without completing, and returns 0 or 254.
 */
#include "TranscodingLanes.h"

#include "../ConversionLog.h"
#include "../ConvertEngine.h"
#include "LaneProgress.h"
#include "TranscodingRecvThread.h"
#include "TranscodingSendThread.h"
#include "VideoFrameProcessor.h"

#include <QMutexLocker>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace lumo {

namespace {
// Cleared by SetAllowed(false), which makes Wanted always answer false, so the streams go one
// after another.
std::atomic<bool> g_allowed{true};
// How often the runner looks whether a lane has failed.
constexpr unsigned long kWatchMs = 50;

// Streams repackaged in the parse pass are already in their transcoding files.
bool hasPictures(const StreamRecord& t) { return t.present && !t.repackaged && !t.samples.empty(); }

// True when any sample of the stream is in a codec other than H.264, so the frame processor must
// decode and re-encode it rather than pass it through.
bool reencodes(const StreamRecord& t)
{
    for (const SampleEntry& e : t.samples)
        if (e.codec != kVideoH264)
            return true;
    return false;
}

struct Lane {
    int stream = 0;
    std::unique_ptr<VideoFrameProcessor> processor;
    std::unique_ptr<CTranscodingSendThread> sender;
    std::unique_ptr<CTranscodingRecvThread> receiver;
};
} // namespace

bool TranscodingLanes::Wanted(const std::array<StreamRecord, 3>& tracks)
{
    if (!g_allowed)
        return false;
    int reencoded = 0;
    for (const StreamRecord& t : tracks)
        if (hasPictures(t) && reencodes(t))
            ++reencoded;
    // Example: one stream that is all H.264 and two streams with H.263 samples give 2, so lanes
    // are wanted; a single re-encoded stream is not enough.
    return reencoded >= 2;
}

void TranscodingLanes::SetAllowed(bool allowed) { g_allowed = allowed; }

TranscodingLanes::TranscodingLanes(CConvertEngine& engine)
    : m_engine(engine)
{
}

int TranscodingLanes::Run()
{
    std::vector<Lane> lanes;
    double work = 0;
    {
        // The stream records are shared with the engine's other threads, so they are read under
        // its data mutex, and the work total is taken from the same records as the lane list.
        QMutexLocker lock(&m_engine.m_dataMutex);
        for (int s = 0; s < 3; ++s) {
            if (!hasPictures(m_engine.m_videoTracks[size_t(s)]))
                continue;
            Lane lane;
            lane.stream = s;
            lanes.push_back(std::move(lane));
        }
        work = TranscodingWork(m_engine.m_videoTracks);
    }
    convLog(QStringLiteral("transcoding %1 streams side by side").arg(lanes.size()));

    LaneProgress progress(m_engine, int(lanes.size()), work);
    for (size_t i = 0; i < lanes.size(); ++i) {
        Lane& lane = lanes[i];
        // Each lane's threads get a mask with only its stream's bit set; for example, stream 2
        // gives 4, so they skip every other stream.
        const unsigned streams = 1u << lane.stream;
        lane.processor = std::make_unique<VideoFrameProcessor>();
        // Set before start, because the processor applies its thread count only when it opens its
        // codecs.
        lane.processor->setEncoderThreads(kEncoderThreadsSideBySide);
        lane.sender = std::make_unique<CTranscodingSendThread>(&m_engine, lane.processor.get(), streams);
        lane.receiver = std::make_unique<CTranscodingRecvThread>(&m_engine, lane.processor.get(), streams,
                                                                 &progress, int(i));
    }
    m_engine.console().begin(QStringLiteral("Transcoding"));
    progress.Start();
    // A stop request (cancel, signal) reaches the threads through the engine's
    // stop flag, which each of them looks at between pictures.
    for (Lane& lane : lanes) {
        lane.processor->start();
        lane.sender->start();
        lane.receiver->start();
    }
    // A lane that ends without completing its stream (a write that failed)
    // fails the transcoding: the other lanes are stopped rather than run on.
    auto endedUndone = [](const QThread& t, bool done) { return t.isFinished() && !done; };
    bool stopped = false;
    // Polls until every send and receive thread has finished; the processor threads are stopped
    // only after this loop.
    for (;;) {
        bool running = false;
        bool failed = false;
        for (Lane& lane : lanes) {
            running = running || !lane.sender->isFinished() || !lane.receiver->isFinished();
            failed = failed || endedUndone(*lane.sender, lane.sender->isDone())
                || endedUndone(*lane.receiver, lane.receiver->isDone());
        }
        if (!running)
            break;
        // The stop requests are sent only once, and the loop keeps polling so that the stopped
        // threads finish before the lanes are torn down.
        if (failed && !stopped) {
            stopped = true;
            for (Lane& lane : lanes) {
                lane.sender->stop();
                lane.receiver->stop();
                lane.processor->stop();
            }
        }
        // Waits at most kWatchMs on the first unfinished thread, then checks all lanes again, so a
        // failure in any lane is seen within about that time.
        for (Lane& lane : lanes) {
            if (!lane.receiver->isFinished()) {
                lane.receiver->wait(kWatchMs);
                break;
            }
            if (!lane.sender->isFinished()) {
                lane.sender->wait(kWatchMs);
                break;
            }
        }
    }
    // A lane counts as completed only when both its sender and its receiver have set their done
    // flag; a thread that returned early on a stop or a failure leaves its flag false.
    bool ok = true;
    for (Lane& lane : lanes)
        ok = ok && lane.sender->isDone() && lane.receiver->isDone();
    for (Lane& lane : lanes) {
        // The processors are stopped only now, after both their feeders and their drainers have
        // ended, and each is joined before the lanes go out of scope.
        lane.processor->stop();
        lane.processor->wait();
    }
    m_engine.console().finishLine();
    if (!ok) {
        std::printf("error \n");
        std::fflush(stdout);
        return 254;
    }
    return 0;
}

} // namespace lumo
