#pragma once
// The trak subtrees of a movie: one per shown video stream, one for the sound.
#include "../ConvertTypes.h"
#include "AtomBase.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace lumo {

using AtomLog = std::function<void(const std::string&)>;

// Duration (ms) of the only picture of a one-picture stream, which has no
// following picture to end it, unless the movie lasts longer.
constexpr uint32_t kLonePictureMs = 33;

// Number of pictures the track of a stream with n sample entries holds: every
// entry but the last (whose end time is unknown), or the only one.
uint32_t VideoTrackSampleCount(size_t entryCount);

// A stream needs at least one picture and one decoder configuration.
bool CanBuildVideoTrack(const StreamRecord& stream);

// How long a stream lasts in the movie: from the recording's first time stamp
// to its last picture's time stamp (ms).
uint32_t StreamDurationMs(const StreamRecord& stream, uint32_t firstTimeStamp);

// The streams (local, remote, content) that get a video track in the movie of
// a layout with these Types: present, shown by the layout and buildable.
std::array<bool, 3> ShownStreams(const std::array<StreamRecord, 3>& tracks, uint32_t types);

// The trak of a stream whose data starts at stream.dataOffset in the movie.
// Placement and duration (from firstTimeStamp) go into the track header. The
// last picture is held until movieDurationMs. trackDurationMs, when given,
// receives the track header's duration.
std::unique_ptr<CAtomBase> BuildVideoTrack(const StreamRecord& stream, uint32_t trackId, uint32_t firstTimeStamp,
                                           uint32_t movieDurationMs = 0, const AtomLog& log = {},
                                           uint32_t* trackDurationMs = nullptr);

struct AudioTrackParams {
    uint32_t frames = 0;          // 20 ms frames
    uint32_t bytesPerFrame = 640;
    uint32_t sampleRate = 16000;
    bool stereo = false;
    uint64_t dataOffset = 0;      // where the PCM starts in the movie

    uint32_t SampleBytes() const { return stereo ? 4 : 2; }
    uint32_t SampleCount() const { return uint32_t(uint64_t(frames) * bytesPerFrame / SampleBytes()); }
    uint32_t DurationMs() const { return frames * 20; }
};

// Samples per chunk of the sound track.
constexpr uint32_t kSoundChunkSamples = 8000;

std::unique_ptr<CAtomBase> BuildAudioTrack(const AudioTrackParams& audio, uint32_t trackId,
                                           const AtomLog& log = {});

} // namespace lumo
