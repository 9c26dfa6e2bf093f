#pragma once
// Streams that are H.264 throughout need no frame processor: the parse pass
// hands each of their pictures straight to a stream repackager, which writes
// the stream's transcoding file and sample table as the transcoding stage
// would, without the parse file in between.
#include "transcode/BlankFrames.h"
#include "transcode/StreamRepackager.h"

#include <array>
#include <cstdint>
#include <memory>

namespace lumo {

struct ParseRepacking {
    BlankFrames blanks;
    std::array<std::unique_ptr<CStreamRepackager>, 3> streams; // null: the stream takes the parse file
    std::array<uint32_t, 3> pictures{};  // pictures handed over (as the parse pass counts its samples)
    std::array<uint32_t, 3> lastTime{};  // time of the last picture handed over

    CStreamRepackager* of(int stream) const { return streams[size_t(stream)].get(); }
};

} // namespace lumo
