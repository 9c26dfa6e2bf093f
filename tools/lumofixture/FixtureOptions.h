#pragma once
// What a fixture recording holds: its streams, their formats and the oddities
// (gaps, codec changes, repeated headers, clock wrap, index area) a test asks for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumofixture {

enum class Stream { Local = 0, Remote = 1, Content = 2, Audio = 3 };
constexpr int kStreamCount = 4;
const char* streamName(Stream s);
std::optional<Stream> parseStream(const std::string& name);

enum class VideoCodec { H261, H263, H263p, H264 };
const char* codecName(VideoCodec c);
std::optional<VideoCodec> parseCodec(const std::string& name);

struct VideoFormat {
    VideoCodec codec = VideoCodec::H264;
    int width = 352;
    int height = 288;
    int fps = 15;
    int kbps = 256;
};

struct CodecChange {
    Stream stream = Stream::Local;
    uint32_t atMs = 0;
    VideoCodec codec = VideoCodec::H264;
};

struct Gap {
    Stream stream = Stream::Local;
    uint32_t startMs = 0;
    uint32_t lengthMs = 0;
    bool resumeWithKey = true; // false: the picture after the gap refers to the one before it
    bool covers(uint32_t playTime) const { return playTime >= startMs && playTime - startMs < lengthMs; }
};

enum class IndexOffsetMode { Default, Zero, Exact, Large };

struct FixtureOptions {
    std::string output;
    bool present[kStreamCount] = {true, true, true, true};
    uint32_t durationMs = 5000;
    VideoFormat video[3]; // Local, Remote, Content
    int gop = 0;          // pictures from one key picture to the next; 0: two seconds' worth
    uint32_t headerEveryMs = 0;
    std::vector<CodecChange> codecChanges;
    std::vector<Gap> gaps;
    uint32_t startStamp = 100000;
    uint32_t startTimeSec = 1700000000;
    bool zeroFirst = false;
    std::optional<Stream> zeroStamp; // this stream's first element stamped 0, written first
    uint64_t indexAreaBytes = 0;
    IndexOffsetMode indexOffset = IndexOffsetMode::Default;
    bool writeInfo = false;
    std::string accountingPath;
    std::string dumpDir;
    uint32_t seed = 1;
    int extraDescriptors = 0;
    bool filler = false; // H.264 padded to its bit rate with filler data
};

// Parses the command line; on failure returns false with a message in error.
// help is set when the usage was asked for.
bool parseFixtureOptions(int argc, char** argv, FixtureOptions& options, std::string& error, bool& help);

const char* fixtureUsage();

} // namespace lumofixture
