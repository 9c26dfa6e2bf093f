#pragma once
// The trak subtrees of a movie: one per shown video stream, one for the sound.
#include "../ConvertTypes.h"
#include "AtomBase.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumo {

using AtomLog = std::function<void(const std::string&)>;

// Duration (ms) of the only picture of a one-picture stream, which has no
// picture before it to lend its duration, unless the movie lasts longer.
constexpr uint32_t kLonePictureMs = 33;

// Number of pictures the track of a stream with n sample entries holds: all of them.
uint32_t VideoTrackSampleCount(size_t entryCount);

// A stream needs at least one picture and one decoder configuration.
bool CanBuildVideoTrack(const StreamRecord& stream);

// The streams (local, remote, content) that get a video track in the movie of
// a layout with these Types: present, shown by the layout and buildable.
std::array<bool, 3> ShownStreams(const std::array<StreamRecord, 3>& tracks, uint32_t types);

struct VideoTrackParams {
    uint32_t firstTimeStamp = 0;  // the recording's first time stamp (ms): movie time 0
    uint32_t movieDurationMs = 0; // the last picture is held until then where that is later
    int32_t layer = -1;           // lower is nearer the viewer
    uint64_t date = 0;            // creation and modification, seconds since 1904
};

// Duration (ms) of each picture of the stream, from the picture times; the
// last picture lasts as long as the one before it, or until
// params.movieDurationMs where that is later.
std::vector<uint32_t> VideoSampleDurations(const StreamRecord& stream, const VideoTrackParams& params);

// Where the stream's last picture ends in the movie (ms), before it is held
// until the movie's end.
uint32_t VideoTrackEndMs(const StreamRecord& stream, uint32_t firstTimeStamp);

// The trak of a stream whose data starts at stream.dataOffset in the movie,
// with its placement, layer and dates in the track header. trackDurationMs,
// when given, receives the track header's duration.
std::unique_ptr<CAtomBase> BuildVideoTrack(const StreamRecord& stream, uint32_t trackId, const VideoTrackParams& params,
                                           const AtomLog& log = {}, uint32_t* trackDurationMs = nullptr);

struct AudioTrackParams {
    uint32_t frames = 0;          // 20 ms frames
    uint32_t bytesPerFrame = 640;
    uint32_t sampleRate = 16000;
    bool stereo = false;
    uint64_t dataOffset = 0;      // where the PCM starts in the movie
    uint64_t date = 0;            // creation and modification, seconds since 1904

    uint32_t SampleBytes() const { return stereo ? 4 : 2; }
    uint32_t SampleCount() const { return uint32_t(uint64_t(frames) * bytesPerFrame / SampleBytes()); }
    uint32_t DurationMs() const { return frames * 20; }
};

// Samples per chunk of the sound track.
constexpr uint32_t kSoundChunkSamples = 8000;

std::unique_ptr<CAtomBase> BuildAudioTrack(const AudioTrackParams& audio, uint32_t trackId,
                                           const AtomLog& log = {});

} // namespace lumo
