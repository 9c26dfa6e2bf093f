#pragma once
// Whole-recording facts: the magic, the total length from the first header,
// and the INFO summary block (duration and per-stream payload totals).
#include "RecordingFile.h"

#include <array>
#include <cstdint>
#include <optional>

namespace lumo {

bool hasRecordingMagic(const RecordingFile& file);

// (end - start) x 1000 from the first header's times in seconds; 0 when end < start.
// Empty when the bytes cannot be read.
std::optional<uint32_t> readTotalLengthMs(const RecordingFile& file);

// The first header's recording start time, in seconds since 1970.
std::optional<uint32_t> readStartTimeSeconds(const RecordingFile& file);

struct InfoTotals {
    uint32_t durationMs = 0;
    uint32_t localBytes = 0;
    uint32_t remoteBytes = 0;
    uint32_t contentBytes = 0;
    uint32_t audioPcmBytes = 0; // audio payload bytes x 4

    bool operator==(const InfoTotals& o) const
    {
        return durationMs == o.durationMs && localBytes == o.localBytes && remoteBytes == o.remoteBytes
            && contentBytes == o.contentBytes && audioPcmBytes == o.audioPcmBytes;
    }
    // The stream mask: bit 1 Local, 2 Remote, 4 Content for each non-zero total.
    uint32_t streamMask() const;
};

std::array<uint8_t, 24> encodeInfoBlock(const InfoTotals& totals);

// The INFO block at offset 416 when its marker is there.
std::optional<InfoTotals> readInfoBlock(const RecordingFile& file);

enum class InfoScanResult { Ok, ReadError };

// Walks every record below the data end and computes the INFO totals. An
// unknown marker ends the walk normally (end of usable data); a failed or
// short read is a ReadError.
InfoScanResult scanInfoTotals(const RecordingFile& file, InfoTotals& totals);

} // namespace lumo
