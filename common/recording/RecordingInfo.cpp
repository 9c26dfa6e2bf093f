/*
 * Reads the first header's fixed fields and the INFO totals block of a recording, encodes that
 * block, and recomputes its totals by walking every record. scanInfoTotals feeds each element's
 * stamp to a PlayTimeBase and sums payload lengths per stream kind, in the same 32-bit fields the
 * block stores.
 */
#include "RecordingInfo.h"

#include "ByteOrder.h"
#include "PlayTime.h"
#include "RecordFormat.h"
#include "RecordWalker.h"

#include <cstring>

namespace lumo {

bool hasRecordingMagic(const RecordingFile& file)
{
    uint8_t b[4];
    return file.readAt(0, b, 4) && std::memcmp(b, kHeaderMarker, 4) == 0;
}

std::optional<uint32_t> readTotalLengthMs(const RecordingFile& file)
{
    uint8_t b[8];
    if (!file.readAt(kStartEndTimeOffset, b, 8))
        return std::nullopt;
    const uint32_t start = readBE32(b);
    const uint32_t end = readBE32(b + 4);
    // The fields hold seconds: start 100 and end 160 give 60000 ms, and an end before the start
    // gives 0.
    return end < start ? 0u : uint32_t((end - start) * 1000u);
}

std::optional<uint32_t> readStartTimeSeconds(const RecordingFile& file)
{
    uint8_t b[4];
    if (!file.readAt(kStartEndTimeOffset, b, 4))
        return std::nullopt;
    return readBE32(b);
}

uint32_t InfoTotals::streamMask() const
{
    // The totals are signed 32-bit values on disk; only "not 0" matters here.
    return (localBytes ? kMaskLocal : 0u) | (remoteBytes ? kMaskRemote : 0u) | (contentBytes ? kMaskContent : 0u);
}

std::array<uint8_t, 24> encodeInfoBlock(const InfoTotals& t)
{
    std::array<uint8_t, 24> b{};
    // This is the layout readInfoBlock parses: the marker, then the duration and the four byte
    // totals as big-endian 32-bit values at 4, 8, 12, 16 and 20.
    std::memcpy(b.data(), kInfoMarker, 4);
    writeBE32(b.data() + 4, t.durationMs);
    writeBE32(b.data() + 8, t.localBytes);
    writeBE32(b.data() + 12, t.remoteBytes);
    writeBE32(b.data() + 16, t.contentBytes);
    writeBE32(b.data() + 20, t.audioPcmBytes);
    return b;
}

std::optional<InfoTotals> readInfoBlock(const RecordingFile& file)
{
    uint8_t b[kInfoSize];
    // A block without the INFO marker reads as absent, as does a file too short to hold it.
    if (!file.readAt(kInfoOffset, b, sizeof b) || std::memcmp(b, kInfoMarker, 4) != 0)
        return std::nullopt;
    InfoTotals t;
    t.durationMs = readBE32(b + 4);
    t.localBytes = readBE32(b + 8);
    t.remoteBytes = readBE32(b + 12);
    t.contentBytes = readBE32(b + 16);
    t.audioPcmBytes = readBE32(b + 20);
    return t;
}

InfoScanResult scanInfoTotals(const RecordingFile& file, InfoTotals& totals)
{
    totals = InfoTotals{};
    PlayTimeBase base;
    uint32_t largest = 0;
    uint32_t audioBytes = 0;
    RecordWalker walker(file, readDataEnd(file));
    for (;;) {
        const RecordWalker::Step step = walker.next();
        // On a read error the totals hold what was summed up to that record.
        if (step == RecordWalker::Step::ReadError)
            return InfoScanResult::ReadError;
        // An unknown marker ends the usable data, so the totals up to it still count as a full
        // scan.
        if (step == RecordWalker::Step::End || step == RecordWalker::Step::UnknownMarker)
            break;
        // Header records carry no payload bytes to count.
        if (step != RecordWalker::Step::Element)
            continue;
        const ElementHeader& e = walker.element();
        base.observe(e.timeStamp);
        if (e.timeStamp > largest)
            largest = e.timeStamp;
        // Totals are 32-bit fields on disk and wrap like the original counters.
        switch (e.kind()) {
        case StreamKind::Local: totals.localBytes += e.payloadLength; break;
        case StreamKind::Remote: totals.remoteBytes += e.payloadLength; break;
        case StreamKind::Content: totals.contentBytes += e.payloadLength; break;
        case StreamKind::Audio: audioBytes += e.payloadLength; break;
        case StreamKind::Other: break;
        }
    }
    // The duration runs from the first non-zero stamp to the largest one; if every stamp is 0 it
    // is 0.
    totals.durationMs = largest > base.fileStartTime() ? largest - base.fileStartTime() : 0;
    // Each coded audio byte decodes to two 16-bit samples, which is four PCM bytes.
    totals.audioPcmBytes = audioBytes * 4u;
    return InfoScanResult::Ok;
}

} // namespace lumo
