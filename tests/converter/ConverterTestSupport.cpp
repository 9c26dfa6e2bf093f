#include "ConverterTestSupport.h"

#include "RecordWalker.h"
#include "RecordingFile.h"

#include <gtest/gtest.h>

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

namespace {
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Walks the boxes in [begin, end) and collects every tkhd below moov/trak.
void findTkhd(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end, std::vector<TrackPlacement>& out)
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
        if (type == "moov" || type == "trak") {
            findTkhd(f, at + header, at + size, out);
        } else if (type == "tkhd" && size >= 92 && f[at + 8] == 0) {
            // Version 0: the matrix starts 48 bytes into the box body; tx, ty, width, height are 16.16.
            const uint8_t* body = &f[at + 8];
            auto fixed = [&](size_t off) { return int(int32_t(be32(body + off)) >> 16); };
            out.push_back({fixed(40 + 24), fixed(40 + 28), fixed(76), fixed(80)});
        }
        at += size;
    }
}
} // namespace

std::vector<TrackPlacement> trackPlacements(const std::string& movie)
{
    const auto bytes = lumotest::readFile(movie);
    std::vector<TrackPlacement> out;
    findTkhd(bytes, 0, bytes.size(), out);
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
