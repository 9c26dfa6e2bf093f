#pragma once
// Writes the MP4 movies of a conversion from what the parse pass and the
// transcoding left (stream records, transcoding files, the PCM file): for
// each layout one H.264 picture composed from the streams as the layout
// places them, and the sound as AAC. All layouts are composed in one pass,
// so every stream is decoded once however many movies it appears in.
#include "MovieSources.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumo {

struct Mp4Input : MovieSources {
    // Share of the output pictures composed so far (0 to 1), often.
    std::function<void(double)> composed;
    // Movie `index` (from 0) of `count` is complete and in place.
    std::function<void(int index, int count)> written;
};

// Builds base + "_" + description + ".mp4" for each layout id, in order.
// Returns 0 when every movie is complete, -1 otherwise; a movie is never left
// half written (movies completed before a failure stay).
int CreateMp4Files(const Mp4Input& input, const std::vector<int>& layoutIds);

// Expected work of CreateMp4Files, in the transcoding's progress units (one
// picture passed through = 1, one picture re-encoded = 30), from the stream
// records before or after transcoding. It weighs the composition against the
// transcoding so that one progress scale spans both.
double Mp4CompositionWork(const Mp4Input& input, const std::vector<int>& layoutIds);

} // namespace lumo
