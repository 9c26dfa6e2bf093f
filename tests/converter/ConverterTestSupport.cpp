#include "ConverterTestSupport.h"

#include "RecordWalker.h"
#include "RecordingFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace convtest {

RecordingFacts readRecording(const std::string& path)
{
    RecordingFacts facts;
    lumo::RecordingFile file;
    EXPECT_TRUE(file.open(path)) << path;
    std::vector<uint8_t> payload;
    lumo::RecordWalker w(file, lumo::readDataEnd(file));
    for (;;) {
        const auto s = w.next();
        if (s == lumo::RecordWalker::Step::Header)
            continue;
        if (s != lumo::RecordWalker::Step::Element)
            break;
        const auto& e = w.element();
        if (facts.firstStamp == 0)
            facts.firstStamp = e.timeStamp;
        EXPECT_TRUE(w.readPayload(payload));
        switch (e.kind()) {
        case lumo::StreamKind::Audio:
            facts.audio.push_back({e.timeStamp, e.payloadLength});
            facts.audioPayloads.insert(facts.audioPayloads.end(), payload.begin(), payload.end());
            break;
        case lumo::StreamKind::Local:
        case lumo::StreamKind::Remote:
        case lumo::StreamKind::Content: {
            const bool key = payload.size() > 4 && (payload[4] & 0x1F) == 7;
            facts.video[size_t(e.kind())].push_back({e.timeStamp, e.payloadLength, key});
            break;
        }
        default:
            break;
        }
    }
    return facts;
}

lumotest::RunResult runConverter(const std::vector<std::string>& args, const std::string& home, const std::string& exe)
{
    return startConverter(args, home, exe)->wait(24 * 3600 * 1000);
}

std::unique_ptr<lumotest::ChildProcess> startConverter(const std::vector<std::string>& args, const std::string& home,
                                                      const std::string& exe)
{
    std::vector<std::string> argv{exe.empty() ? lumotest::binDir() + "/lumoconverter" : exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<lumotest::ChildProcess>(argv, std::vector<std::string>{"HOME=" + home});
}

void copyProgram(const std::string& folder, bool withLayouts)
{
    fs::create_directories(folder);
    fs::copy_file(lumotest::binDir() + "/lumoconverter", folder + "/lumoconverter", fs::copy_options::overwrite_existing);
    if (withLayouts)
        fs::copy_file(lumotest::binDir() + "/layout.ini", folder + "/layout.ini", fs::copy_options::overwrite_existing);
}

namespace {
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(field);
    return fields;
}
} // namespace

std::vector<ProbedStream> probeStreams(const std::string& movie)
{
    const auto r = lumotest::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
                                  "-of", "csv=p=0", movie});
    std::vector<ProbedStream> streams;
    for (const auto& line : splitLines(r.output)) {
        const auto f = splitCsv(line);
        ProbedStream s;
        s.codec = f.size() > 0 ? f[0] : "";
        s.type = f.size() > 1 ? f[1] : "";
        s.width = f.size() > 2 && !f[2].empty() ? std::stoi(f[2]) : 0;
        s.height = f.size() > 3 && !f[3].empty() ? std::stoi(f[3]) : 0;
        streams.push_back(s);
    }
    return streams;
}

std::vector<CountedStream> countFrames(const std::string& movie)
{
    const auto r = lumotest::run({"ffprobe", "-v", "error", "-count_frames", "-count_packets", "-show_entries",
                                  "stream=nb_read_packets,nb_read_frames,duration", "-of", "csv=p=0", movie});
    std::vector<CountedStream> streams;
    for (const auto& line : splitLines(r.output)) {
        // Fields come in ffprobe's own order: duration, nb_read_frames, nb_read_packets.
        const auto f = splitCsv(line);
        CountedStream c;
        c.duration = f.size() > 0 && !f[0].empty() ? std::stod(f[0]) : 0;
        c.decoded = f.size() > 1 && !f[1].empty() ? std::stoi(f[1]) : 0;
        c.packets = f.size() > 2 && !f[2].empty() ? std::stoi(f[2]) : 0;
        streams.push_back(c);
    }
    return streams;
}

std::map<int, std::vector<ProbedPacket>> probePackets(const std::string& movie)
{
    const auto r = lumotest::run({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts,flags", "-of",
                                  "csv=p=0", movie});
    std::map<int, std::vector<ProbedPacket>> packets;
    for (const auto& line : splitLines(r.output)) {
        const auto f = splitCsv(line);
        if (f.size() < 3)
            continue;
        packets[std::stoi(f[0])].push_back({std::stoll(f[1]), f[2].find('K') != std::string::npos});
    }
    return packets;
}

std::string ffmpegDecodeErrors(const std::string& movie)
{
    const auto r = lumotest::run({"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0", "-f", "null", "-"});
    std::string errors;
    for (const auto& line : splitLines(r.output))
        if (line.find("non monotonically increasing dts to muxer") == std::string::npos)
            errors += line + "\n";
    if (r.exitCode != 0)
        errors += "exit code " + std::to_string(r.exitCode) + "\n";
    return errors;
}

bool gstreamerDecodes(const std::string& movie, int streams, std::string& log)
{
    std::vector<std::string> argv{"gst-launch-1.0", "-q", "filesrc", "location=" + movie, "!", "decodebin", "name=d"};
    for (int i = 0; i < streams; ++i)
        for (const char* part : {"d.", "!", "queue", "!", "fakesink", "sync=false"})
            argv.push_back(part);
    const auto r = lumotest::run(argv);
    log = r.output;
    return r.exitCode == 0 && r.output.find("ERROR") == std::string::npos;
}

std::vector<int16_t> moviePcm(const std::string& movie)
{
    const std::string out = movie + ".pcm";
    lumotest::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie, "-map", "0:a", "-c:a", "pcm_s16le", "-f", "s16le", out});
    const auto bytes = lumotest::readFile(out);
    fs::remove(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> ffmpegG722(const std::vector<uint8_t>& codes, const std::string& scratchFolder)
{
    const std::string in = scratchFolder + "/codes.g722", out = scratchFolder + "/codes.pcm";
    lumotest::writeFile(in, codes);
    lumotest::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "g722", "-i", in, "-f", "s16le", out});
    const auto bytes = lumotest::readFile(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> decodedSound(const RecordingFacts& facts, const std::string& scratchFolder)
{
    std::vector<int16_t> decoded{0, 0};
    if (facts.audioPayloads.empty())
        return {};
    const auto rest = ffmpegG722(std::vector<uint8_t>(facts.audioPayloads.begin() + 1, facts.audioPayloads.end()),
                                 scratchFolder);
    decoded.insert(decoded.end(), rest.begin(), rest.end());
    return decoded;
}

uint32_t playTime(uint32_t stamp, uint32_t firstStamp)
{
    return uint32_t(std::max<int32_t>(0, int32_t(stamp - firstStamp)));
}

void expectSoundInPlace(const RecordingFacts& facts, const std::vector<int16_t>& decoded,
                        const std::vector<int16_t>& track)
{
    constexpr long kWindow = 20 * 16; // 20 ms
    std::vector<bool> covered(track.size(), false);
    size_t at = 0;
    long end = 0;
    for (size_t r = 0; r < facts.audio.size(); ++r) {
        const AudioElement& a = facts.audio[r];
        const size_t n = size_t(a.size) * 2;
        ASSERT_LE(at + n, decoded.size());
        const long expected = long(playTime(a.stamp, facts.firstStamp)) * 16;
        long found = -1;
        for (long d = 0; d <= kWindow && found < 0; ++d) {
            for (long x : {expected - d, expected + d}) {
                if (x >= 0 && size_t(x) + n <= track.size()
                    && std::equal(decoded.begin() + long(at), decoded.begin() + long(at + n), track.begin() + x)) {
                    found = x;
                    break;
                }
            }
        }
        if (found < 0) {
            ADD_FAILURE() << "sound record " << r << " (stamp " << a.stamp << ") not within 20 ms of its place";
            return;
        }
        std::fill(covered.begin() + found, covered.begin() + found + long(n), true);
        end = std::max(end, found + long(n));
        at += n;
    }
    for (size_t k = 0; k < track.size(); ++k) {
        if (!covered[k] && track[k] != 0) {
            ADD_FAILURE() << "sound at sample " << k << " where the recording has none";
            return;
        }
    }
    EXPECT_EQ(track.size(), size_t((end + 319) / 320 * 320)) << "the sound ends with its last record";
}

namespace {
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Walks the boxes in [begin, end) and hands every mvhd and tkhd below moov
// (and moov/trak) to found, with the offset of its body.
template <class Found>
void walkHeaders(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end, const Found& found)
{
    uint64_t at = begin;
    while (at + 8 <= end) {
        uint64_t size = be32(&f[at]);
        const std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
        uint64_t header = 8;
        if (size == 1 && at + 16 <= end) {
            size = uint64_t(be32(&f[at + 8])) << 32 | be32(&f[at + 12]);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || at + size > end)
            return;
        if (type == "moov" || type == "trak")
            walkHeaders(f, at + header, at + size, found);
        else if ((type == "tkhd" && size >= 92) || (type == "mvhd" && size >= 108))
            found(type, &f[at + 8], f[at + 8]);
        at += size;
    }
}
} // namespace

std::vector<TrackPlacement> trackPlacements(const std::string& movie)
{
    const auto bytes = lumotest::readFile(movie);
    std::vector<TrackPlacement> out;
    walkHeaders(bytes, 0, bytes.size(), [&](const std::string& type, const uint8_t* body, uint8_t version) {
        if (type != "tkhd" || version != 0)
            return;
        // Version 0: the matrix starts 40 bytes into the box body; tx, ty, width, height are 16.16.
        auto fixed = [&](size_t off) { return int(int32_t(be32(body + off)) >> 16); };
        out.push_back({fixed(40 + 24), fixed(40 + 28), fixed(76), fixed(80)});
    });
    return out;
}

MovieHeaders movieHeaders(const std::string& movie)
{
    const auto bytes = lumotest::readFile(movie);
    MovieHeaders out;
    walkHeaders(bytes, 0, bytes.size(), [&](const std::string& type, const uint8_t* body, uint8_t version) {
        if (version != 0)
            return;
        if (type == "mvhd") {
            out.movieCreated = be32(body + 4);
            out.movieModified = be32(body + 8);
        } else {
            out.trackCreated.push_back(be32(body + 4));
            out.trackModified.push_back(be32(body + 8));
            out.layers.push_back(int16_t(be32(body + 32) >> 16));
        }
    });
    return out;
}

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace convtest
