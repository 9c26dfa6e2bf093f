/*
 * Reads each picture of the streams in its mask from that stream's parse file and pushes it to the
 * frame processor, wrapped in a transcoding packet. Pictures are read back to back from offset 0,
 * in sample order, under the engine's data mutex. The last picture of a stream is flagged last and
 * the stream is marked lastFrameSent, so the receiver can finish it. Pushing blocks in short waits
 * while the processor's input queue is full, and the stop flags are checked again between waits.
 */
#include "TranscodingSendThread.h"

#include "../ConversionLog.h"
#include "../ConvertEngine.h"
#include "CodecPacket.h"
#include "VideoFrameProcessor.h"

#include <QMutexLocker>

namespace lumo {

namespace {
// How long one blocking push waits before the stop flag is looked at again.
constexpr int kPushWaitMs = 50;
// A gap this long gets a blank picture in front of the next picture; a
// re-encoded picture there must not refer to pictures before the blank one.
constexpr uint32_t kBlankGapMs = 30000;

// H.263 and H.263+ samples go as their own packet types, for the processor to re-encode; any other
// codec goes as H.264, which the processor passes through.
uint8_t packetTypeOf(uint32_t codec)
{
    switch (codec) {
    case kVideoH263: return kPacketH263;
    case kVideoH263p: return kPacketH263p;
    default: return kPacketH264;
    }
}
} // namespace

CTranscodingSendThread::CTranscodingSendThread(CConvertEngine* engine, VideoFrameProcessor* processor,
                                               unsigned streams)
    : m_pEngine(engine)
    , m_pProcessor(processor ? processor : VideoFrameProcessor::instance())
    , m_nStreams(streams)
{
    setObjectName(QStringLiteral("TranscodingSend"));
}

CTranscodingSendThread::~CTranscodingSendThread()
{
    stop();
    wait();
}

void CTranscodingSendThread::stop()
{
    QMutexLocker lock(&m_mutex);
    m_bStop = true;
}

bool CTranscodingSendThread::isStopped()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_bStop)
            return true;
    }
    return m_pEngine->stopRequested();
}

void CTranscodingSendThread::run()
{
    VideoFrameProcessor* processor = m_pProcessor;
    for (int s = 0; s < 3; ++s) {
        if ((m_nStreams & (1u << s)) == 0)
            continue;
        size_t count = 0;
        uint32_t rateValue = 0;
        {
            QMutexLocker lock(&m_pEngine->m_dataMutex);
            StreamRecord& track = m_pEngine->m_videoTracks[size_t(s)];
            // Streams that are not shown or are already repackaged are neither sent nor marked;
            // the receiver skips them with the same test.
            if (!track.present || track.repackaged)
                continue;
            count = track.samples.size();
            if (count == 0) {
                // Nothing to send: the receive side skips this stream too.
                track.lastFrameSent = true;
                continue;
            }
            QFile& file = m_pEngine->parseFile(s);
            file.seek(0);
            // The mean picture size times 30, in units of 1024 bytes. Example: a 3,072,000-byte
            // file of 1000 pictures gives 3072 bytes each, times 30 is 92160, and dividing by 1024
            // gives 90, which the processor turns into an encoder bit rate of 720,000.
            rateValue = uint32_t(double(file.size()) / double(count) * 30.0 / 1024.0);
        }
        convLog(QStringLiteral("process send nCurStream=%1, samples=%2").arg(s).arg(count));

        // Sample k starts at the sum of the sizes of the samples before it; position advances even
        // for a picture that could not be read, so the later pictures stay at the right offsets.
        uint64_t position = 0;
        for (size_t k = 0; k < count; ++k) {
            if (isStopped())
                return;
            QByteArray packet;
            {
                QMutexLocker lock(&m_pEngine->m_dataMutex);
                StreamRecord& track = m_pEngine->m_videoTracks[size_t(s)];
                const SampleEntry& entry = track.samples[k];
                const uint64_t size = entry.size();
                QFile& file = m_pEngine->parseFile(s);
                QByteArray payload;
                if (size <= kPacketMaxPayload && file.seek(qint64(position)))
                    payload = file.read(qint64(size));
                position += size;
                if (uint64_t(payload.size()) != size)
                    payload.clear(); // an unreadable picture goes as an empty packet, which is dropped
                const bool last = k + 1 == count;
                packet = makePacket(rateValue, packetTypeOf(entry.codec), k == 0, last, payload.constData(),
                                    uint32_t(payload.size()));
                const bool reencoded = entry.codec == kVideoH263 || entry.codec == kVideoH263p;
                // Only a re-encoded picture that comes more than kBlankGapMs after the previous
                // one asks for a key picture, and the processor passes that flag on to the
                // encoder. A picture with an equal or earlier time never asks.
                if (reencoded && k > 0 && entry.timeMs > track.samples[k - 1].timeMs
                    && entry.timeMs - track.samples[k - 1].timeMs > kBlankGapMs)
                    packet[11] = char(uint8_t(packet[11]) | kPacketFlagKeyWanted);
                if (last)
                    track.lastFrameSent = true;
            }
            // A rejected push is retried with the same packet until the queue has room; a stop
            // returns without setting m_bDone, so the thread counts as not done.
            while (processor->PushWait(packet, kPushWaitMs) != 0) {
                if (isStopped())
                    return;
            }
        }
        convLog(QStringLiteral("close file nCurStream=%1").arg(s));
    }
    m_bDone = true;
    convLog(QStringLiteral("leave send"));
}

} // namespace lumo
