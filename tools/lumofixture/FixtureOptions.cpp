/*
 * Parses the command line into FixtureOptions and maps streams and codecs to and from their names.
 * parseFixtureOptions walks the arguments once. The flag options take no value, and every other
 * option consumes the next argument, which the small parsers here (split, parseUnsigned and its
 * wrappers, parseVideoFormat) check. Scalar options keep the last value given, while codec changes
 * and gaps accumulate. After the loop the output path is required and the default index offset
 * mode is resolved.
 */
#include "FixtureOptions.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace lumofixture {

namespace {

// Indexed by the Stream value, so the order must match the enum.
const char* const kStreamNames[kStreamCount] = {"local", "remote", "content", "audio"};

// std::getline drops an empty last field, so one is added back: "local," gives "local" and an
// empty name, which parseStream then rejects. An empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// Accepts decimal only, the whole text, at most max. Signs are refused up front because strtoull
// would accept "-1" and negate it. errno catches out-of-range input, and the end check refuses
// trailing text such as "12ms".
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    value = v;
    return true;
}

bool parseU32(const std::string& text, uint32_t& value)
{
    uint64_t v = 0;
    if (!parseUnsigned(text, UINT32_MAX, v))
        return false;
    value = uint32_t(v);
    return true;
}

// Like parseU32 but limited to 1..max; zero is refused.
bool parsePositiveInt(const std::string& text, int max, int& value)
{
    uint64_t v = 0;
    if (!parseUnsigned(text, uint64_t(max), v) || v == 0)
        return false;
    value = int(v);
    return true;
}

// CODEC:WxH:FPS:KBPS
bool parseVideoFormat(const std::string& text, VideoFormat& format)
{
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 4)
        return false;
    const auto codec = parseCodec(parts[0]);
    const size_t x = parts[1].find('x');
    if (!codec || x == std::string::npos)
        return false;
    VideoFormat f;
    f.codec = *codec;
    if (!parsePositiveInt(parts[1].substr(0, x), 4096, f.width) || !parsePositiveInt(parts[1].substr(x + 1), 4096, f.height)
        || !parsePositiveInt(parts[2], 120, f.fps) || !parsePositiveInt(parts[3], 500000, f.kbps))
        return false;
    if (f.width % 2 || f.height % 2)
        return false;
    format = f;
    return true;
}

} // namespace

// Has no range check, so s must be one of the four enum values.
const char* streamName(Stream s) { return kStreamNames[int(s)]; }

std::optional<Stream> parseStream(const std::string& name)
{
    for (int i = 0; i < kStreamCount; ++i)
        if (name == kStreamNames[i])
            return Stream(i);
    return std::nullopt;
}

const char* codecName(VideoCodec c)
{
    switch (c) {
    case VideoCodec::H261: return "h261";
    case VideoCodec::H263: return "h263";
    case VideoCodec::H263p: return "h263p";
    case VideoCodec::H264: return "h264";
    }
    return "?";
}

// Accepts exactly the names codecName returns, so the two convert back and forth.
std::optional<VideoCodec> parseCodec(const std::string& name)
{
    for (VideoCodec c : {VideoCodec::H261, VideoCodec::H263, VideoCodec::H263p, VideoCodec::H264})
        if (name == codecName(c))
            return c;
    return std::nullopt;
}

const char* fixtureUsage()
{
    return "usage: lumofixture -o OUT.lumo [options]\n"
           "  --streams LIST            local,remote,content,audio (default all)\n"
           "  --duration MS             play time covered (default 5000)\n"
           "  --local CODEC:WxH:FPS:KBPS   CODEC h261|h263|h263p|h264 (default h264:352x288:15:256)\n"
           "  --remote CODEC:WxH:FPS:KBPS  (default h264:352x288:15:256)\n"
           "  --content CODEC:WxH:FPS:KBPS (default h264:640x480:5:256)\n"
           "  --gop N                   pictures from one key picture to the next (default 2 s worth)\n"
           "  --header-every MS         repeat the header record every MS of play time\n"
           "  --codec-change STREAM:MS:CODEC   switch a video stream's codec at play time MS\n"
           "  --gap STREAM:START_MS:LEN_MS[:nokey]   leave a stream without elements (repeatable);\n"
           "                            nokey: the picture after the gap is not a key picture\n"
           "  --start-stamp N           first element time stamp (default 100000)\n"
           "  --start-time SECONDS      recording start time in the first header (default 1700000000)\n"
           "  --zero-first              an extra first element stamped 0\n"
           "  --zero-stamp STREAM       the stream's first element stamped 0, ahead of its play time's others\n"
           "  --index-area BYTES        bytes of index area after the data end\n"
           "  --index-offset zero|exact|large   the first header's data end field\n"
           "  --info                    write the INFO block\n"
           "  --extra-descriptors N     pad the headers with N descriptors of an unused stream type\n"
           "  --filler                  pad H.264 pictures to the bit rate with filler data\n"
           "  --accounting FILE         write key=value totals and per-stream counts\n"
           "  --dump-streams DIR        write each stream's elementary stream (local.h264, audio.g722, ...)\n"
           "  --seed N                  seed of the moving squares (default 1)\n";
}

// The video defaults are set here, overwriting anything the caller set before. -h or --help
// returns at once with help set; later arguments are ignored and the output check is skipped.
bool parseFixtureOptions(int argc, char** argv, FixtureOptions& o, std::string& error, bool& help)
{
    help = false;
    o.video[0] = VideoFormat{VideoCodec::H264, 352, 288, 15, 256};
    o.video[1] = VideoFormat{VideoCodec::H264, 352, 288, 15, 256};
    o.video[2] = VideoFormat{VideoCodec::H264, 640, 480, 5, 256};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument as this option's value, and fails when argv has no more
        // arguments.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "missing value after " + arg;
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto bad = [&](const std::string& v) {
            error = "bad value for " + arg + ": '" + v + "'";
            return false;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            help = true;
            return true;
        } else if (arg == "--zero-first") {
            o.zeroFirst = true;
        } else if (arg == "--info") {
            o.writeInfo = true;
        } else if (arg == "--filler") {
            o.filler = true;
        } else if (!value(v)) {
            if (arg.rfind("-", 0) != 0)
                error = "unexpected argument '" + arg + "'";
            return false;
        } else if (arg == "-o") {
            o.output = v;
        } else if (arg == "--streams") {
            // A --streams list replaces the default set: only the names given are present, and
            // repeated names are harmless.
            for (bool& p : o.present)
                p = false;
            for (const std::string& name : split(v, ',')) {
                const auto s = parseStream(name);
                if (!s)
                    return bad(v);
                o.present[int(*s)] = true;
            }
        } else if (arg == "--duration") {
            // The duration must be nonzero.
            if (!parseU32(v, o.durationMs) || o.durationMs == 0)
                return bad(v);
        } else if (arg == "--local" || arg == "--remote" || arg == "--content") {
            const int index = arg == "--local" ? 0 : arg == "--remote" ? 1 : 2;
            if (!parseVideoFormat(v, o.video[index]))
                return bad(v);
        } else if (arg == "--gop") {
            if (!parsePositiveInt(v, 100000, o.gop))
                return bad(v);
        } else if (arg == "--header-every") {
            if (!parseU32(v, o.headerEveryMs))
                return bad(v);
        } else if (arg == "--codec-change") {
            const std::vector<std::string> p = split(v, ':');
            CodecChange c;
            std::optional<Stream> s;
            std::optional<VideoCodec> codec;
            // Audio is refused because only the video streams have codecs to change.
            if (p.size() != 3 || !(s = parseStream(p[0])) || *s == Stream::Audio || !parseU32(p[1], c.atMs)
                || !(codec = parseCodec(p[2])))
                return bad(v);
            c.stream = *s;
            c.codec = *codec;
            o.codecChanges.push_back(c);
        } else if (arg == "--gap") {
            const std::vector<std::string> p = split(v, ':');
            Gap g;
            std::optional<Stream> s;
            if ((p.size() != 3 && p.size() != 4) || !(s = parseStream(p[0])) || !parseU32(p[1], g.startMs)
                || !parseU32(p[2], g.lengthMs) || (p.size() == 4 && p[3] != "nokey"))
                return bad(v);
            // With three fields the stream resumes with a key picture; a fourth field must be
            // "nokey".
            g.resumeWithKey = p.size() == 3;
            g.stream = *s;
            o.gaps.push_back(g);
        } else if (arg == "--zero-stamp") {
            if (!(o.zeroStamp = parseStream(v)))
                return bad(v);
        } else if (arg == "--start-stamp") {
            if (!parseU32(v, o.startStamp))
                return bad(v);
        } else if (arg == "--start-time") {
            if (!parseU32(v, o.startTimeSec))
                return bad(v);
        } else if (arg == "--index-area") {
            // Accepts up to 2^32 bytes inclusive.
            if (!parseUnsigned(v, uint64_t(1) << 32, o.indexAreaBytes))
                return bad(v);
        } else if (arg == "--index-offset") {
            if (v == "zero")
                o.indexOffset = IndexOffsetMode::Zero;
            else if (v == "exact")
                o.indexOffset = IndexOffsetMode::Exact;
            else if (v == "large")
                o.indexOffset = IndexOffsetMode::Large;
            else
                return bad(v);
        } else if (arg == "--accounting") {
            o.accountingPath = v;
        } else if (arg == "--dump-streams") {
            o.dumpDir = v;
        } else if (arg == "--seed") {
            if (!parseU32(v, o.seed))
                return bad(v);
        } else if (arg == "--extra-descriptors") {
            uint64_t n = 0;
            // Accepts 0 to 8 extra descriptors.
            if (!parseUnsigned(v, 8, n))
                return bad(v);
            o.extraDescriptors = int(n);
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (o.output.empty()) {
        error = "no output file (-o OUT.lumo)";
        return false;
    }
    // When no mode was given, a nonzero index area points the offset at it (Exact); otherwise the
    // field is 0.
    if (o.indexOffset == IndexOffsetMode::Default)
        o.indexOffset = o.indexAreaBytes ? IndexOffsetMode::Exact : IndexOffsetMode::Zero;
    return true;
}

} // namespace lumofixture
