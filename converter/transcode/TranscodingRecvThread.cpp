#include "TranscodingRecvThread.h"

#include "../ConversionLog.h"
#include "../ConvertEngine.h"
#include "../mov/SpsReader.h"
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
constexpr uint32_t kKeyGapMs = 6001;      // a key picture this late gets a blank picture first
constexpr uint32_t kOtherGapMs = 30000;   // a gap this long that gets no blank picture is logged
constexpr uint32_t kBlankAfterMs = 30;

// SPS (first unit) and the first PPS of a key picture, as a decoder configuration.
bool configOf(const std::vector<NalUnitRef>& units, DecoderConfig& config)
{
    if (units.empty() || units[0].type() != kNalSps)
        return false;
    for (size_t i = 1; i < units.size(); ++i) {
        if (units[i].type() == kNalPps) {
            if (units[0].size >= DecoderConfig::kAreaSize || units[i].size >= DecoderConfig::kAreaSize)
                return false;
            return config.set(units[0].data, uint32_t(units[0].size), units[i].data, uint32_t(units[i].size));
        }
    }
    return false;
}

// A picture from which decoding starts afresh: its SPS first and an IDR
// slice. Only such a picture may follow a blank picture, which is an IDR
// picture itself and ends every reference to the pictures before it.
bool startsAfresh(const std::vector<NalUnitRef>& units)
{
    if (units.empty() || units[0].type() != kNalSps)
        return false;
    for (const NalUnitRef& u : units)
        if (u.type() == kNalIdr)
            return true;
    return false;
}

// Displayed size given by an SPS (NAL header byte first), or 0 x 0.
SpsSize sizeOf(const uint8_t* sps, size_t length)
{
    SpsSize size;
    if (!ReadSpsSize(sps, length, size))
        size = SpsSize();
    return size;
}
} // namespace

double TranscodingWork(const std::array<StreamRecord, 3>& tracks)
{
    double work = 0;
    for (const StreamRecord& t : tracks)
        if (t.present)
            for (const SampleEntry& e : t.samples)
                work += e.codec == kVideoH264 ? 1.0 : kReencodeWeight;
    return work;
}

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
    for (int s = after + 1; s < 3; ++s) {
        const StreamRecord& t = m_pEngine->m_videoTracks[size_t(s)];
        if (t.present && !t.samples.empty() && (m_nStreams & (1u << s)) != 0)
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
        m_nT3 = m_nTO = m_nD3 = m_nDO = 0;
        for (int i = 0; i < 3; ++i) {
            const StreamRecord& t = m_pEngine->m_videoTracks[size_t(i)];
            if (!t.present || (m_nStreams & (1u << i)) == 0)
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
    m_output.clear();
    m_nCounter = 0;
    if (!m_pLanes) // lanes share one console line, begun by their runner
        m_pEngine->console().begin(QStringLiteral("Transcoding"));
    size_t k = 0;
    QByteArray pending;
    qsizetype start = 0; // first unconsumed byte of pending

    while (true) {
        if (isStopped())
            return;
        PacketHeader header;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pending.constData()) + start;
        const size_t available = size_t(pending.size() - start);
        if (!readPacketHeader(bytes, available, header) || available < header.packetSize()) {
            if (available >= 4 && !startsWithPacketMagic(bytes, available)) {
                convLog(QStringLiteral("transcoding output out of step"));
                return;
            }
            if (start > 0) {
                pending.remove(0, start);
                start = 0;
            }
            pending.append(processor->TakeOutputWait(kTakeWaitMs));
            continue;
        }
        ++m_nCounter;
        SampleEntry input;
        {
            QMutexLocker lock(&m_pEngine->m_dataMutex);
            const auto& samples = m_pEngine->m_videoTracks[size_t(s)].samples;
            if (k >= samples.size()) {
                convLog(QStringLiteral("more pictures than samples in stream %1").arg(s));
                return;
            }
            input = samples[k];
        }
        if (header.payloadLength > 0 && !handlePicture(s, input, bytes + kPacketHeaderSize, header.payloadLength)) {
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
            if (!m_pEngine->FlushStreamData(StreamTarget::Transcoding, s)) {
                convLog(QStringLiteral("write to transcoding file failed"));
                return;
            }
            m_pEngine->m_videoTracks[size_t(s)].samples.swap(m_output);
            m_output.clear();
            convLog(QStringLiteral("end nCurStream = %1, nCurSample = %2").arg(s).arg(k));
            s = nextStream(s);
            k = 0;
            if (s < 0) {
                m_bDone = true;
                convLog(QStringLiteral("leave recv"));
                return;
            }
        }
    }
}

bool CTranscodingRecvThread::emitBlank(int s, uint32_t timeMs, const std::vector<NalUnitRef>& following)
{
    StreamRecord& track = m_pEngine->m_videoTracks[size_t(s)];
    // The blank takes the size of the picture it stands before: its own SPS,
    // else the configuration in use, else the size the parse pass learnt.
    SpsSize size;
    if (!following.empty() && following[0].type() == kNalSps)
        size = sizeOf(following[0].data, following[0].size);
    if ((size.width == 0 || size.height == 0) && track.currentDecoder < track.decoders.size()) {
        const DecoderConfig& current = track.decoders[track.currentDecoder];
        size = sizeOf(current.sps.data(), current.spsLength);
    }
    if (size.width == 0 || size.height == 0)
        size = SpsSize{track.width, track.height};
    BlankFrame blank;
    if (!m_blanks.For(s, size.width, size.height, blank)) {
        convLog(QStringLiteral("no blank picture of %1x%2 for stream %3").arg(size.width).arg(size.height).arg(s));
        return true;
    }
    DecoderConfig config;
    config.set(blank.sps, blank.spsLength, blank.pps, blank.ppsLength);
    const uint32_t before = track.currentDecoder;
    const bool hadDecoders = !track.decoders.empty();
    const int found = track.findOrAddDecoder(config);

    SampleEntry entry;
    entry.codec = kVideoH264;
    entry.sync = 1;
    entry.setSize(blank.size);
    entry.timeMs = timeMs;
    entry.decoderIndex = (found < 0 ? track.currentDecoder : uint32_t(found)) + 1;
    m_output.push_back(entry);
    // The stream's own pictures go on with the stream's own parameter sets.
    if (hadDecoders)
        track.currentDecoder = before;
    return m_pEngine->WriteStreamData(s, blank.data, blank.size, StreamTarget::Transcoding);
}

bool CTranscodingRecvThread::handlePicture(int s, const SampleEntry& input, const uint8_t* payload, size_t length)
{
    const bool transcoded = input.codec != kVideoH264;
    (transcoded ? m_nDO : m_nD3) += 1;
    // Every NAL unit gets its own 4-byte length, whether it came after a 3- or 4-byte start code.
    if (!annexBToLengthPrefixed(payload, length, m_units))
        return true; // not a picture in start-code form: dropped, the stream goes on
    const auto units = lengthPrefixedUnits(m_units.data(), m_units.size());
    const bool key = !units.empty() && units[0].type() == kNalSps;

    {
        QMutexLocker lock(&m_pEngine->m_dataMutex);
        StreamRecord& track = m_pEngine->m_videoTracks[size_t(s)];
        const uint32_t first = m_pEngine->firstTimeStamp();
        if (m_output.empty()) {
            if (input.timeMs > first) {
                convLog(QStringLiteral("First Frame"));
                if (!emitBlank(s, first, units))
                    return false;
            }
        } else {
            const uint32_t last = m_output.back().timeMs;
            if (input.timeMs > last) {
                const uint32_t gap = input.timeMs - last;
                if (key && gap >= kKeyGapMs && startsAfresh(units)) {
                    convLog(QStringLiteral("Insert blank video %1 - %2 = %3  counter = %4")
                                .arg(input.timeMs).arg(last).arg(gap).arg(m_nCounter));
                    m_pEngine->console().finishLine();
                    std::printf("Insert blank video %d - %d = %d\n", int(input.timeMs), int(last), int(gap));
                    std::fflush(stdout);
                    if (!emitBlank(s, last + kBlankAfterMs, units))
                        return false;
                } else if (gap > kOtherGapMs) {
                    // A blank key picture here would cut this picture off from
                    // the pictures it refers to: the one before stays shown.
                    convLog(QStringLiteral("No blank video %1 - %2 = %3  counter = %4: the picture depends on earlier ones")
                                .arg(input.timeMs).arg(last).arg(gap).arg(m_nCounter));
                }
            }
        }

        SampleEntry entry = input;
        entry.setSize(m_units.size());
        entry.sync = key ? 1 : 0;
        DecoderConfig config;
        if (key && configOf(units, config)) {
            const int found = track.findOrAddDecoder(config);
            entry.decoderIndex = (found < 0 ? track.currentDecoder : uint32_t(found)) + 1;
        } else {
            entry.decoderIndex = track.currentDecoder + 1;
        }
        m_output.push_back(entry);
    }
    convLog(QStringLiteral("WriteToTmpBuf curStream=%1, counter=%2, frameSize=%3").arg(s).arg(m_nCounter).arg(m_units.size()));
    if (!m_pEngine->WriteStreamData(s, m_units.data(), m_units.size(), StreamTarget::Transcoding))
        return false;
    reportProgress(transcoded);
    return true;
}

void CTranscodingRecvThread::reportProgress(bool)
{
    double r = 0, done = 0, remaining = 0;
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
