#pragma once
// Feeds the frame processor: reads every picture of each shown video stream
// from its parse file and pushes it as a transcoding packet, stream by stream.
// By default it feeds every stream to the process-wide processor; a lane
// feeds only its own streams to its own processor.
#include <QMutex>
#include <QThread>

namespace lumo {

class CConvertEngine;
class VideoFrameProcessor;

class CTranscodingSendThread : public QThread {
public:
    // streams: bit set of the stream indices to send (1 local, 2 remote, 4 content).
    explicit CTranscodingSendThread(CConvertEngine* engine, VideoFrameProcessor* processor = nullptr,
                                    unsigned streams = 7);
    ~CTranscodingSendThread() override;

    void stop();
    // Set only when every stream has been sent.
    bool isDone() const { return m_bDone; }

protected:
    void run() override;

private:
    bool isStopped();

    CConvertEngine* m_pEngine;
    VideoFrameProcessor* m_pProcessor;
    unsigned m_nStreams;
    bool m_bDone = false;
    bool m_bStop = false;
    QMutex m_mutex;
};

} // namespace lumo
