#pragma once
// When each picture of a video stream is on screen in a composed movie.
//
// A stream shows in its rectangle what its QuickTime track shows, read from
// the stream's sample table (the entries the transcoding leaves):
// - the track holds every entry (VideoTrackSampleCount); picture k is on
//   screen from its time stamp, counted from the recording's first time
//   stamp, until the next picture's time stamp. A picture stamped before the
//   one before it (or before the first time stamp) starts with that one;
// - the last picture stays on screen until the movie ends (the movie lasts at
//   least until the track's end, VideoTrackEndMs);
// - before its first picture the rectangle is black: the track shows nothing
//   yet. (The transcoding puts a blank picture at the first time stamp of a
//   stream that starts late, so in practice the track starts with that one.)
// A gap needs no rule of its own: the picture before it stays until the next
// picture of the table, which after a long gap is the blank picture that the
// transcoding puts before a picture that starts afresh.
#include "../ConvertTypes.h"

#include <cstdint>
#include <vector>

namespace lumo {

// Time (ms from the start of the movie) from which each picture of the track
// is on screen; never falling, never below 0.
std::vector<int64_t> PictureStartTimes(const StreamRecord& stream, uint32_t firstTimeStamp);

// Output picture i of a movie with a given picture rate stands for the time
// i x 1000 / rate ms. The first output picture at or after a time:
int64_t FrameAtOrAfter(int64_t ms, int frameRate);

// A picture that an output picture shows: picture `sample` of the track is
// first shown by output picture `frame`.
struct ShownPicture {
    uint32_t sample = 0;
    int64_t frame = 0;
};

// The pictures of a track that output pictures show, in order. A picture
// replaced before the next output picture is never shown and is left out.
std::vector<ShownPicture> ShownPictures(const std::vector<int64_t>& startMs, int frameRate);

// Output picture rate for streams with these picture times: the rate of the
// fastest stream (from the median interval between its pictures, so that
// gaps and blank pictures do not count), between 5 and 30 per second. A
// faster rate would only repeat pictures; a slower one would drop some.
int ChooseFrameRate(const std::vector<std::vector<int64_t>>& startTimes);

constexpr int kMinFrameRate = 5;
constexpr int kMaxFrameRate = 30;

} // namespace lumo
