#pragma once
// Streams transcoded side by side. When two or more shown streams have
// pictures to re-encode, one stream after the other leaves a core idle: each
// stream then gets a lane of its own (a frame processor with its send and
// receive threads) and the lanes run at the same time. Every lane does for
// its stream exactly what the single lane does one stream after another, so
// the transcoding files and sample tables are the same; with one encoder
// thread per lane (x264 is deterministic then) byte for byte.
#include "../ConvertTypes.h"

#include <array>

namespace lumo {

class CConvertEngine;

class TranscodingLanes {
public:
    // x264 threads of each lane's encoder while lanes run side by side: the
    // lanes keep the cores busy between them, and one thread encodes
    // deterministically.
    static constexpr int kEncoderThreadsSideBySide = 1;

    // Whether the shown streams of a conversion go side by side: two or more
    // of them have pictures to re-encode (and side by side is allowed).
    static bool Wanted(const std::array<StreamRecord, 3>& tracks);
    // Side by side allowed (the default) or not: one stream after another.
    static void SetAllowed(bool allowed);

    explicit TranscodingLanes(CConvertEngine& engine);
    // Transcodes every shown stream with pictures, one lane each; returns 0
    // when all lanes completed, else 254 (stopped or failed), as RunTranscoding.
    int Run();

private:
    CConvertEngine& m_engine;
};

} // namespace lumo
