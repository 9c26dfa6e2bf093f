// The parse pass's share of the transcoding: streams that are H.264
// throughout go from the recording straight into their transcoding files.
#include "ConvertEngine.h"

#include "ConversionLog.h"
#include "ParseRepacking.h"
#include "transcode/CodecPacket.h"

#include <QMutexLocker>

#include <cstdio>

namespace lumo {

void CConvertEngine::BeginRepacking()
{
    m_pRepacking.reset();
    m_bRepackWriteFailed = false;
    if (!m_bRepackH264InParse)
        return;
    auto repacking = std::make_unique<ParseRepacking>();
    bool any = false;
    for (int s = 0; s < 3; ++s) {
        if (!m_videoTracks[size_t(s)].present || !m_bOnlyH264[size_t(s)])
            continue;
        repacking->streams[size_t(s)] = std::make_unique<CStreamRepackager>(this, s, repacking->blanks);
        convLog(QStringLiteral("stream %1 is H.264 throughout: repackaged in the parse pass").arg(s));
        any = true;
    }
    if (any)
        m_pRepacking = std::move(repacking);
}

// A transcoding file that cannot be written fails the transcoding, as it
// would in the transcoding stage; the parse pass itself goes on.
bool CConvertEngine::RepackPicture(StreamRecord& track, const SampleEntry& entry, const uint8_t* payload,
                                   uint32_t size)
{
    const int s = track.streamIndex;
    ParseRepacking& r = *m_pRepacking;
    const uint32_t counter = ++r.pictures[size_t(s)];
    r.lastTime[size_t(s)] = entry.timeMs;
    // A picture too large for a transcoding packet never reaches the
    // receiving side: it is left out here as well.
    if (size > kPacketMaxPayload || m_bRepackWriteFailed)
        return true;
    if (r.of(s)->Add(entry, payload, size, counter) == CStreamRepackager::Outcome::WriteFailed) {
        convLog(QStringLiteral("write to transcoding file failed"));
        m_bRepackWriteFailed = true;
    }
    return true;
}

uint32_t CConvertEngine::parsedPictures(const StreamRecord& track) const
{
    if (m_pRepacking && m_pRepacking->of(track.streamIndex))
        return m_pRepacking->pictures[track.streamIndex];
    return uint32_t(track.samples.size());
}

void CConvertEngine::FinishRepacking()
{
    if (!m_pRepacking)
        return;
    bool ok = !m_bRepackWriteFailed;
    for (int s = 0; s < 3; ++s) {
        CStreamRepackager* repack = m_pRepacking->of(s);
        if (!repack)
            continue;
        // The stream's buffer holds transcoding data: it goes to that file,
        // never to the parse file that the pass flushes next.
        uint64_t& fill = m_fills[size_t(s)];
        if (fill > 0)
            ok = ok && writeAll(transcodingFile(s), m_buffers[size_t(s)].get(), fill);
        fill = 0;
        ok = transcodingFile(s).flush() && ok;
        QMutexLocker lock(&m_dataMutex);
        StreamRecord& track = m_videoTracks[size_t(s)];
        track.samples.swap(repack->output());
        track.repackaged = true;
        convLog(QStringLiteral("end nCurStream = %1, nCurSample = %2").arg(s).arg(m_pRepacking->pictures[size_t(s)]));
    }
    m_pRepacking.reset();
    if (!ok) {
        convLog(QStringLiteral("write to transcoding file failed"));
        m_bRepackWriteFailed = true;
    }
}

bool CConvertEngine::RepackingFailed()
{
    if (!m_bRepackWriteFailed)
        return false;
    m_console.finishLine();
    std::printf("error \n");
    std::fflush(stdout);
    return true;
}

bool CConvertEngine::NeedsTranscodingThreads() const
{
    for (const StreamRecord& t : m_videoTracks)
        if (t.present && !t.repackaged && !t.samples.empty())
            return true;
    return false;
}

} // namespace lumo
