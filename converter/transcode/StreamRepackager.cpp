#include "StreamRepackager.h"

#include "../ConversionLog.h"
#include "../ConvertEngine.h"
#include "../mov/SpsReader.h"

#include <QMutexLocker>

#include <cstdio>

namespace lumo {

namespace {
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

CStreamRepackager::CStreamRepackager(CConvertEngine* engine, int stream, BlankFrames& blanks)
    : m_pEngine(engine)
    , m_nStream(stream)
    , m_blanks(blanks)
{
}

bool CStreamRepackager::emitBlank(uint32_t timeMs, const std::vector<NalUnitRef>& following)
{
    const int s = m_nStream;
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

CStreamRepackager::Outcome CStreamRepackager::Add(const SampleEntry& input, const uint8_t* payload, size_t length,
                                                  uint32_t counter)
{
    const int s = m_nStream;
    // Every NAL unit gets its own 4-byte length, whether it came after a 3- or 4-byte start code.
    if (!annexBToLengthPrefixed(payload, length, m_units))
        return Outcome::Dropped; // not a picture in start-code form: the stream goes on
    const auto units = lengthPrefixedUnits(m_units.data(), m_units.size());
    const bool key = !units.empty() && units[0].type() == kNalSps;

    {
        QMutexLocker lock(&m_pEngine->m_dataMutex);
        StreamRecord& track = m_pEngine->m_videoTracks[size_t(s)];
        const uint32_t first = m_pEngine->firstTimeStamp();
        if (m_output.empty()) {
            if (input.timeMs > first) {
                convLog(QStringLiteral("First Frame"));
                if (!emitBlank(first, units))
                    return Outcome::WriteFailed;
            }
        } else {
            const uint32_t last = m_output.back().timeMs;
            if (input.timeMs > last) {
                const uint32_t gap = input.timeMs - last;
                if (key && gap >= kKeyGapMs && startsAfresh(units)) {
                    convLog(QStringLiteral("Insert blank video %1 - %2 = %3  counter = %4")
                                .arg(input.timeMs).arg(last).arg(gap).arg(counter));
                    m_pEngine->console().finishLine();
                    std::printf("Insert blank video %d - %d = %d\n", int(input.timeMs), int(last), int(gap));
                    std::fflush(stdout);
                    if (!emitBlank(last + kBlankAfterMs, units))
                        return Outcome::WriteFailed;
                } else if (gap > kOtherGapMs) {
                    // A blank key picture here would cut this picture off from
                    // the pictures it refers to: the one before stays shown.
                    convLog(QStringLiteral("No blank video %1 - %2 = %3  counter = %4: the picture depends on earlier ones")
                                .arg(input.timeMs).arg(last).arg(gap).arg(counter));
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
    if (convLogOn())
        convLog(QStringLiteral("WriteToTmpBuf curStream=%1, counter=%2, frameSize=%3").arg(s).arg(counter).arg(m_units.size()));
    if (!m_pEngine->WriteStreamData(s, m_units.data(), m_units.size(), StreamTarget::Transcoding))
        return Outcome::WriteFailed;
    return Outcome::Kept;
}

} // namespace lumo
