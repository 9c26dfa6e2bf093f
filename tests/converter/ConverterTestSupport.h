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

// Position and size each track header gives its track, in trak order.
struct TrackPlacement {
    int x, y, width, height;
    bool operator==(const TrackPlacement& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};
std::vector<TrackPlacement> trackPlacements(const std::string& movie);

// Names of the files in a folder (not recursive).
std::vector<std::string> listFolder(const std::string& folder);

} // namespace convtest
