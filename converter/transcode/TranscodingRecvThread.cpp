/*
 * Takes the frame processor's output packets and turns them back into each stream's sample table.
 * run picks the streams in its mask that have pictures, in index order, and pairs the k-th output
 * packet of a stream with that stream's k-th input sample. Each pair goes to a CStreamRepackager,
 * which writes the transcoding file and builds the new entries. After a packet flagged last, run
 * flushes the stream's file and swaps the new entries into the stream record before moving to the
 * next stream. Progress is counted in the units of TranscodingWork and goes either to a lane's
 * LaneProgress or to the engine.
 */
#include "TranscodingRecvThread.h"

#include "../ConversionLog.h"
#include "../ConvertEngine.h"
#include "CodecPacket.h"
#include "LaneProgress.h"
#include "NalUnits.h"
#include "VideoFrameProcessor.h"

#include <QMutexLocker>

#include <cstdio>

namespace lumo {

namespace {
// How long one blocking take waits before the stop flag is looked at again.
constexpr int kTakeWaitMs = 50;
} // namespace

double TranscodingWork(const std::array<StreamRecord, 3>& tracks)
{
    double work = 0;
    for (const StreamRecord& t : tracks)
        if (t.present && !t.repackaged)
            for (const SampleEntry& e : t.samples)
                work += e.codec == kVideoH264 ? 1.0 : kReencodeWeight;
    return work;
}

// The default thread drains the process-wide processor and keeps the header's default mask, which
// covers all three streams.
CTranscodingRecvThread::CTranscodingRecvThread(CConvertEngine* engine)
    : m_pEngine(engine)
    , m_pProcessor(VideoFrameProcessor::instance())
{
    setObjectName(QStringLiteral("TranscodingRecv"));
}

CTranscodingRecvThread::CTranscodingRecvThread(CConvertEngine* engine, VideoFrameProcessor* processor,
                                               unsigned streams, LaneProgress* progress, int lane)
    : m_pEngine(engine)
    , m_pProcessor(processor)
    , m_nStreams(streams)
    , m_pLanes(progress)
    , m_nLane(lane)
{
    setObjectName(QStringLiteral("TranscodingRecv"));
}

// Stops and joins the thread, so run never outlives the object whose members it uses.
CTranscodingRecvThread::~CTranscodingRecvThread()
{
    stop();
    wait();
}

void CTranscodingRecvThread::stop()
{
    QMutexLocker lock(&m_mutex);
    m_bStop = true;
}

// The thread's own stop flag is checked first, under its mutex; a stop request on the engine ends
// the thread as well.
bool CTranscodingRecvThread::isStopped()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_bStop)
            return true;
    }
    return m_pEngine->stopRequested();
}

// Streams to receive: shown ones that have pictures (the send side skips the others).
int CTranscodingRecvThread::nextStream(int after) const
{
    // Reads the engine's stream records, so the caller must hold the data mutex; it applies the
    // same test the sender uses to skip streams, plus the mask bit.
    for (int s = after + 1; s < 3; ++s) {
        const StreamRecord& t = m_pEngine->m_videoTracks[size_t(s)];
        if (t.present && !t.repackaged && !t.samples.empty() && (m_nStreams & (1u << s)) != 0)
            return s;
    }
    return -1;
}

void CTranscodingRecvThread::run()
{
    int s = -1;
    {
        QMutexLocker lock(&m_pEngine->m_dataMutex);
        s = nextStream(-1);
        // The totals are counted once for all streams in the mask, so progress covers the thread's
        // whole run and not only the current stream.
        m_nT3 = m_nTO = m_nD3 = m_nDO = 0;
        for (int i = 0; i < 3; ++i) {
            const StreamRecord& t = m_pEngine->m_videoTracks[size_t(i)];
            if (!t.present || t.repackaged || (m_nStreams & (1u << i)) == 0)
                continue;
            convLog(QStringLiteral("m_videoTracks[%1].samples.size() = %2").arg(i).arg(t.samples.size()));
            for (const SampleEntry& e : t.samples)
                (e.codec == kVideoH264 ? m_nT3 : m_nTO) += 1;
        }
    }
    if (s < 0) {
        // No shown stream has pictures: there is nothing to transcode.
        m_bDone = true;
        convLog(QStringLiteral("leave recv"));
        return;
    }
    convLog(QStringLiteral("nCurStream = %1").arg(s));

    VideoFrameProcessor* processor = m_pProcessor;
    m_clock.start();
    // One repackager is made per stream, and all of them share this thread's blank pictures.
    m_pRepack = std::make_unique<CStreamRepackager>(m_pEngine, s, m_blanks);
    m_nCounter = 0;
    if (!m_pLanes) // lanes share one console line, begun by their runner
        m_pEngine->console().begin(QStringLiteral("Transcoding"));
    // k indexes the current stream's samples; pending collects the processor's output, which can
    // end in the middle of a packet.
    size_t k = 0;
    QByteArray pending;
    qsizetype start = 0; // first unconsumed byte of pending

    while (true) {
        if (isStopped())
            return;
        PacketHeader header;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pending.constData()) + start;
        const size_t available = size_t(pending.size() - start);
        // There is no whole packet at the front yet, so more output is needed, unless the front
        // bytes cannot be the start of a packet at all.
        if (!readPacketHeader(bytes, available, header) || available < header.packetSize()) {
            // With four or more bytes present and no packet magic at the front, the output is out
            // of step; returning here leaves m_bDone false.
            if (available >= 4 && !startsWithPacketMagic(bytes, available)) {
                convLog(QStringLiteral("transcoding output out of step"));
                return;
            }
            // Consumed bytes are removed only just before new output is appended, so reading a run
            // of whole packets costs no copying per packet.
            if (start > 0) {
                pending.remove(0, start);
                start = 0;
            }
            // Waits at most kTakeWaitMs, so the stop flag is checked again even while the
            // processor is idle.
            pending.append(processor->TakeOutputWait(kTakeWaitMs));
            continue;
        }
        ++m_nCounter;
        SampleEntry input;
        {
            // The k-th output packet belongs to the k-th sample, because the processor writes one
            // output packet for each packet it parses, in the same order.
            QMutexLocker lock(&m_pEngine->m_dataMutex);
            const auto& samples = m_pEngine->m_videoTracks[size_t(s)].samples;
            if (k >= samples.size()) {
                convLog(QStringLiteral("more pictures than samples in stream %1").arg(s));
                return;
            }
            input = samples[k];
        }
        // An empty payload skips the repackager, but k still advances, so that sample gets no
        // entry in the new table.
        if (header.payloadLength > 0 && !handlePicture(input, bytes + kPacketHeaderSize, header.payloadLength)) {
            convLog(QStringLiteral("write to transcoding file failed"));
            return;
        }
        ++k;
        start += qsizetype(header.packetSize());

        if (header.isLast()) {
            // The send side marks the stream before it pushes the last packet.
            while (true) {
                {
                    QMutexLocker lock(&m_pEngine->m_dataMutex);
                    if (m_pEngine->m_videoTracks[size_t(s)].lastFrameSent)
                        break;
                }
                if (isStopped())
                    return;
                msleep(1);
            }
            QMutexLocker lock(&m_pEngine->m_dataMutex);
            // Written while the data mutex is held, so no other thread sees the stream's file and
            // table half finished.
            if (!m_pEngine->FlushStreamData(StreamTarget::Transcoding, s)) {
                convLog(QStringLiteral("write to transcoding file failed"));
                return;
            }
            // The stream record takes the new entries, and its old entries go into the repackager.
            m_pEngine->m_videoTracks[size_t(s)].samples.swap(m_pRepack->output());
            convLog(QStringLiteral("end nCurStream = %1, nCurSample = %2").arg(s).arg(k));
            // Still under the lock, which nextStream needs.
            s = nextStream(s);
            k = 0;
            if (s >= 0)
                m_pRepack = std::make_unique<CStreamRepackager>(m_pEngine, s, m_blanks);
            if (s < 0) {
                m_bDone = true;
                convLog(QStringLiteral("leave recv"));
                return;
            }
        }
    }
}

bool CTranscodingRecvThread::handlePicture(const SampleEntry& input, const uint8_t* payload, size_t length)
{
    // Counted as done before the outcome is known, so a dropped picture still advances the totals.
    const bool transcoded = input.codec != kVideoH264;
    (transcoded ? m_nDO : m_nD3) += 1;
    const CStreamRepackager::Outcome outcome = m_pRepack->Add(input, payload, length, m_nCounter);
    if (outcome == CStreamRepackager::Outcome::WriteFailed)
        return false;
    if (outcome == CStreamRepackager::Outcome::Kept)
        reportProgress(transcoded);
    return true;
}

void CTranscodingRecvThread::reportProgress(bool)
{
    double r = 0, done = 0, remaining = 0;
    // With no re-encoded pictures each picture counts 1, and with no pictures at all the fraction
    // is 1. Mixed example: T3 = 100 and TO = 10 give a weight of 400; after 50 H.264 and 5
    // re-encoded pictures, done is 200, r is 0.5 and remaining is 200.
    if (m_nTO == 0) {
        r = m_nT3 ? double(m_nD3) / m_nT3 : 1.0;
        done = m_nD3;
        remaining = double(m_nT3) - m_nD3;
    } else {
        const double w = kReencodeWeight * m_nTO + m_nT3;
        done = kReencodeWeight * m_nDO + m_nD3;
        r = done / w;
        remaining = kReencodeWeight * (double(m_nTO) - m_nDO) + (double(m_nT3) - m_nD3);
    }
    if (m_pLanes) {
        m_pLanes->Report(m_nLane, done, remaining > 0 ? remaining : 0);
        return;
    }
    // The engine places the transcoding on the progress scale (the part of
    // it that is left to the pictures' composition, when there is one).
    const int value = m_pEngine->TranscodingProgressValue(r);
    // The time left is the mean time per unit of work so far multiplied by the units remaining,
    // and the engine places it on its scale.
    if (m_pEngine->notifyProgressOn()) {
        m_pEngine->NotifyProgress(value);
        if (done > 0)
            m_pEngine->NotifyTimeLeft(
                m_pEngine->TranscodingTimeLeft(double(m_clock.elapsed()) / done, remaining > 0 ? remaining : 0));
    } else {
        // The line for a pipe counts on the whole scale; the in-place line shows this stage.
        m_pEngine->console().update(value - 100, r);
    }
}

} // namespace lumo
