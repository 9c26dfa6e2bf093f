#pragma once
// Where the three video streams go on the 1024 x 576 screen, and how a picture is fitted into
// its place without changing its shape.

#include "SdlScreen.h"

#include <array>
#include <cstdint>
#include <string>

namespace videolayout {

// Stream codes on the local video connection; also the indexes of the decoder slots.
enum StreamCode { kLocal = 0, kRemote = 1, kContent = 2, kStreamCount = 3 };

// Stream mask bits (header message, recording summary).
constexpr unsigned kMaskLocal = 1;
constexpr unsigned kMaskRemote = 2;
constexpr unsigned kMaskContent = 4;

// Screen positions 1..6; 0 means "no position".
constexpr int kPositionNone = 0;
constexpr int kPositionWhole = 3;

// A stream that is not part of the current stream set (its slot is made invisible but keeps its
// position), as opposed to kPositionNone, which hides a stream of the set.
constexpr int kNotInSet = -1;

// The rectangle of a position; empty for anything but 1..6.
ScreenRect positionRect(int nPosition);

// Stream set 0..3 from a stream mask: 0 Local only, 1 Local + Content, 2 Local + Remote, 3 all.
int streamSetFromMask(unsigned nMask);

// Number of layouts the layout button cycles through for a stream set (1, 3, 3, 4).
int layoutCount(int nStreamSet);

// Positions of Local, Remote and Content in one layout of a stream set: a position 1..6,
// kPositionNone (hidden) or kNotInSet. The layout index is taken modulo the set's count.
std::array<int, kStreamCount> layoutPositions(int nStreamSet, uint32_t nLayout);

// A name for a layout that a user can read, e.g. "Content large, Far and Near small".
std::string layoutName(int nStreamSet, uint32_t nLayout);

// The display rectangle of a w x h picture inside a position's rectangle: the full height with
// bars left and right for narrower pictures, the full width with bars above and below for wider
// ones. Empty for an unknown position or an empty picture.
ScreenRect fitPicture(int nPosition, int nWidth, int nHeight);

} // namespace videolayout
