#pragma once
// Lays out a fixture recording: encodes each stream on its own time grid and
// writes headers and elements of all streams interleaved in play-time order.
#include "FixtureOptions.h"

#include <string>

namespace lumofixture {

// Writes the recording (and the accounting and stream dumps when asked for).
bool makeFixture(const FixtureOptions& options, std::string& error);

} // namespace lumofixture
