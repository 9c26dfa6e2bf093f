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

// The layouts of bin/layout.ini that show something and fit a recording with
// these video streams, and the converter arguments that choose them.
std::vector<int> fittingLayouts(uint32_t streamMask);
std::vector<std::string> layoutArgs(const std::vector<int>& ids); // -L count id...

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

// Overwrites the marker of an element in the middle of a recording: the
// checks pass it, the parse pass fails on it (result code 8).
void damageMiddleElement(const std::string& recording);

// A tmpfs of the given size mounted at path for the life of the object (the
// tests run as root; where mounting is not allowed, mounted() is false).
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, uint64_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::string m_path;
    bool m_mounted = false;
};

// Names of the files in a folder (not recursive).
std::vector<std::string> listFolder(const std::string& folder);

// The types of the top-level boxes of an MP4 or QuickTime file, in order.
std::vector<std::string> topLevelBoxes(const std::string& movie);

// A tag of the container ("creation_time", ...), as ffprobe reads it.
std::string formatTag(const std::string& movie, const std::string& tag);

// What a picture shows, by colour: the fixture's streams are red (Near), green
// (Far) and blue (Content) with a white square; blank pictures are black.
struct ColourShares {
    std::map<std::string, double> share; // "red", "green", "blue", "black", "white", "other"
    double of(const std::string& colour) const
    {
        const auto it = share.find(colour);
        return it == share.end() ? 0.0 : it->second;
    }
    std::string dominant() const; // of the colours other than white
};
std::string colourOf(uint8_t r, uint8_t g, uint8_t b);

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    PixelRect shrunk(int by) const { return {x + by, y + by, width - 2 * by, height - 2 * by}; }
};

// A decoded RGB picture.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Colour shares of the pixels inside `area` and outside every rect of `cutOut`.
    ColourShares shares(const PixelRect& area, const std::vector<PixelRect>& cutOut = {}) const;
};

// The pictures a video stream shows at the given times (multiples of 0.25 s),
// decoded with FFmpeg as a player shows them (a picture stays until the next)
// and scaled to width x height. map selects the stream ("0:v:1").
std::vector<RgbPicture> picturesAt(const std::string& movie, const std::string& map, const std::vector<double>& times,
                                   int width, int height);

// The lag (in samples) at which b best matches a, searched within
// +-maxLag around a stretch of `length` samples from `from`, and the
// normalised correlation there.
struct SoundMatch {
    int lag = 0;
    double correlation = 0;
};
SoundMatch matchSound(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t length,
                      int maxLag);

} // namespace convtest
