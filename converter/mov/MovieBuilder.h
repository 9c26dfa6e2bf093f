#pragma once
// Writes one QuickTime movie for one layout from what the parse pass and the
// transcoding stage left: the stream records with their sample tables and
// decoder configurations, the transcoding files (length-prefixed H.264) and
// the decoded audio (16-bit PCM).
#include "MovieSources.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace lumo {

struct MovieInput : MovieSources {
    uint64_t* audioDataOffset = nullptr; // optional: receives where the PCM starts in the movie
    uint64_t copyBlockSize = 40u * 1024 * 1024;  // one block per read/write of the data copy
};

// Builds the movie strOutBase + "_" + description + ".mov" for the layout.
// Returns 0 when the movie is complete, -1 otherwise. The movie is written
// under a temporary name and takes its name only when complete: a failure
// leaves no movie behind, and an earlier movie of that name as it was.
int CreateMovFile(const MovieInput& input, int layoutId);

// Path of the movie for a layout description.
QString MoviePath(const QString& outBase, const QString& description);

} // namespace lumo
