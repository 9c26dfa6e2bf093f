#pragma once
// Drains the frame processor: repackages each H.264 picture into
// length-prefixed NAL units, appends it to its stream's transcoding file,
// builds the stream's new sample table with its decoder configurations,
// covers a late start and long gaps with blank pictures and reports progress.
// By default it drains the process-wide processor for every stream; a lane
// drains its own processor for its own streams and reports its progress to
// the progress of all lanes.
#include "../ConvertTypes.h"
#include "BlankFrames.h"
#include "StreamRepackager.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <array>
#include <memory>

namespace lumo {

class CConvertEngine;
class LaneProgress;
class VideoFrameProcessor;

// Progress weight of a picture that is re-encoded, against 1 for a picture
// that passes through.
constexpr double kReencodeWeight = 30.0;

// The work of transcoding the present streams, in those units.
double TranscodingWork(const std::array<StreamRecord, 3>& tracks);

class CTranscodingRecvThread : public QThread {
public:
    explicit CTranscodingRecvThread(CConvertEngine* engine);
    // A lane: streams is the bit set of its stream indices (1 local, 2
    // remote, 4 content); lane is its number in progress.
    CTranscodingRecvThread(CConvertEngine* engine, VideoFrameProcessor* processor, unsigned streams,
                           LaneProgress* progress, int lane);
    ~CTranscodingRecvThread() override;

    void stop();
    bool isDone() const { return m_bDone; }

protected:
    void run() override;

private:
    bool isStopped();
    int nextStream(int after) const;
    // Handles one processor packet of the current stream whose input entry is input.
    // Returns false when the transcoding file cannot be written.
    bool handlePicture(const SampleEntry& input, const uint8_t* payload, size_t length);
    void reportProgress(bool transcoded);

    CConvertEngine* m_pEngine;
    VideoFrameProcessor* m_pProcessor;
    unsigned m_nStreams = 7;
    LaneProgress* m_pLanes = nullptr;
    int m_nLane = 0;
    bool m_bDone = false;
    bool m_bStop = false;
    QMutex m_mutex;

    BlankFrames m_blanks;
    std::unique_ptr<CStreamRepackager> m_pRepack; // the current stream's
    uint32_t m_nCounter = 0;
    // Progress: pictures passed through (3) and transcoded (O), totals and done.
    uint32_t m_nT3 = 0, m_nTO = 0, m_nD3 = 0, m_nDO = 0;
    QElapsedTimer m_clock;
};

} // namespace lumo
