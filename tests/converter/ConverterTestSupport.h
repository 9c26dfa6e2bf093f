#pragma once
// What the converter tests need around the program: running it with its own
// HOME, reading a recording's pictures and audio independently of the
// converter, and asking FFmpeg and GStreamer about the movies it writes.
#include "TestSupport.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace convtest {

struct Picture {
    uint32_t stamp;
    uint32_t size;
    bool key; // begins with an SPS
};

struct AudioElement {
    uint32_t stamp;
    uint32_t size;
};

struct RecordingFacts {
    std::array<std::vector<Picture>, 3> video; // local, remote, content
    std::vector<AudioElement> audio;
    std::vector<uint8_t> audioPayloads;         // every G.722 payload, in order
    uint32_t firstStamp = 0;                    // first non-zero element stamp
};
RecordingFacts readRecording(const std::string& path);

// Runs bin/lumoconverter (or exe) with HOME set to home.
lumotest::RunResult runConverter(const std::vector<std::string>& args, const std::string& home,
                                 const std::string& exe = "");

// Starts bin/lumoconverter (or exe) in the background with HOME set to home.
std::unique_ptr<lumotest::ChildProcess> startConverter(const std::vector<std::string>& args, const std::string& home,
                                                      const std::string& exe = "");

// A folder with a copy of the program and, unless told otherwise, its layout.ini.
void copyProgram(const std::string& folder, bool withLayouts = true);

struct ProbedStream {
    std::string type; // "video" or "audio"
    std::string codec;
    int width = 0, height = 0;
};
std::vector<ProbedStream> probeStreams(const std::string& movie);

// Per stream: packets, frames FFmpeg decodes from them, duration (s).
struct CountedStream {
    int packets = 0;
    int decoded = 0;
    double duration = 0;
};
std::vector<CountedStream> countFrames(const std::string& movie);

struct ProbedPacket {
    int64_t pts;
    bool key;
};
// Packets of every stream, by stream index.
std::map<int, std::vector<ProbedPacket>> probePackets(const std::string& movie);

// Messages of `ffmpeg -v error -i MOVIE -map 0 -f null -`, without the null
// muxer's complaints about its own 1/fps output time base.
std::string ffmpegDecodeErrors(const std::string& movie);

// Decodes every stream of the movie with GStreamer (qtdemux, decoders, fakesinks).
bool gstreamerDecodes(const std::string& movie, int streams, std::string& log);

// The movie's sound track as 16-bit samples.
std::vector<int16_t> moviePcm(const std::string& movie);
// FFmpeg's G.722 decoding of raw code octets.
std::vector<int16_t> ffmpegG722(const std::vector<uint8_t>& codes, const std::string& scratchFolder);
// The decoding of all sound records of a recording in file order, as the
// converter's decoder gives it: FFmpeg's, except that the decoder's reset on
// the very first octet gives two zero samples and leaves its state as it was.
std::vector<int16_t> decodedSound(const RecordingFacts& facts, const std::string& scratchFolder);

// Play time of a stamp; stamps before the first (such as 0) belong at the start.
uint32_t playTime(uint32_t stamp, uint32_t firstStamp);

// Every sound record's decoding lies in the track within 20 ms of its stamp,
// the rest of the track is silence, and the track ends with the last record
// (completed to a whole 20 ms frame). decoded is decodedSound(facts).
void expectSoundInPlace(const RecordingFacts& facts, const std::vector<int16_t>& decoded,
                        const std::vector<int16_t>& track);

// Position and size each track header gives its track, in trak order.
struct TrackPlacement {
    int x, y, width, height;
    bool operator==(const TrackPlacement& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};
std::vector<TrackPlacement> trackPlacements(const std::string& movie);

// Creation and modification dates (seconds since 1904) of the movie header
// and of each track header in trak order, and each track's layer.
struct MovieHeaders {
    uint32_t movieCreated = 0, movieModified = 0;
    std::vector<uint32_t> trackCreated, trackModified;
    std::vector<int> layers;
};
MovieHeaders movieHeaders(const std::string& movie);

// Names of the files in a folder (not recursive).
std::vector<std::string> listFolder(const std::string& folder);

} // namespace convtest
