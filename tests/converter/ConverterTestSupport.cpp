/*
 * Helpers for the converter tests. They read a recording's elements into summary facts, run the
 * converter binary as a child process with its own HOME, and inspect the movies it makes.
 * Inspection uses ffprobe, ffmpeg and gst-launch output, a direct walk over MP4/MOV boxes, colour
 * counts over extracted RGB pictures and comparisons of sound samples. The sound checks form a
 * chain: readRecording collects the G.722 payloads, decodedSound turns them into samples, and
 * expectSoundInPlace finds each record's samples in a movie's track by its time stamp.
 */
#include "ConverterTestSupport.h"

#include "LayoutFile.h"
#include "RecordWalker.h"
#include "RecordingFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace convtest {

RecordingFacts readRecording(const std::string& path)
{
    // firstStamp is taken from the first element whose stamp is not zero, since zero doubles as
    // "not set yet".
    RecordingFacts facts;
    lumo::RecordingFile file;
    EXPECT_TRUE(file.open(path)) << path;
    std::vector<uint8_t> payload;
    lumo::RecordWalker w(file, lumo::readDataEnd(file));
    // Header steps are skipped. Any step other than Element, meaning the end or an error, stops
    // the walk.
    for (;;) {
        const auto s = w.next();
        if (s == lumo::RecordWalker::Step::Header)
            continue;
        if (s != lumo::RecordWalker::Step::Element)
            break;
        const auto& e = w.element();
        if (facts.firstStamp == 0)
            facts.firstStamp = e.timeStamp;
        // The payload is read for every element, including kinds ignored below, so the walker
        // moves past each one.
        EXPECT_TRUE(w.readPayload(payload));
        switch (e.kind()) {
        case lumo::StreamKind::Audio:
            facts.audio.push_back({e.timeStamp, e.payloadLength});
            facts.audioPayloads.insert(facts.audioPayloads.end(), payload.begin(), payload.end());
            break;
        case lumo::StreamKind::Local:
        case lumo::StreamKind::Remote:
        case lumo::StreamKind::Content: {
            // Video payloads are length-prefixed, so byte 4 is the first unit's NAL header. Type 7
            // (SPS) in its low five bits marks a key picture, and only that first unit is checked.
            const bool key = payload.size() > 4 && (payload[4] & 0x1F) == 7;
            // Video lists are indexed by the stream kind's numeric value.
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
    // The wait limit is in milliseconds: 24 hours.
    return startConverter(args, home, exe)->wait(24 * 3600 * 1000);
}

std::unique_ptr<lumotest::ChildProcess> startConverter(const std::vector<std::string>& args, const std::string& home,
                                                      const std::string& exe)
{
    // The converter built next to the tests is used unless another executable is named.
    std::vector<std::string> argv{exe.empty() ? lumotest::binDir() + "/lumoconverter" : exe};
    argv.insert(argv.end(), args.begin(), args.end());
    // HOME is set to the given folder for the child process.
    return std::make_unique<lumotest::ChildProcess>(argv, std::vector<std::string>{"HOME=" + home});
}

std::vector<int> fittingLayouts(uint32_t streamMask)
{
    const lumo::LayoutFile layouts(QString::fromStdString(lumotest::binDir() + "/layout.ini"));
    std::vector<int> ids;
    // Ids whose stream mask is 0 are dropped from the player's list.
    for (int id : layouts.layoutsFor(streamMask))
        if (layouts.types(id) != 0)
            ids.push_back(id);
    return ids;
}

std::vector<std::string> layoutArgs(const std::vector<int>& ids)
{
    // This produces the converter's form "-L count id...", e.g. {0,3} gives -L 2 0 3.
    std::vector<std::string> args{"-L", std::to_string(ids.size())};
    for (int id : ids)
        args.push_back(std::to_string(id));
    return args;
}

void copyProgram(const std::string& folder, bool withLayouts)
{
    fs::create_directories(folder);
    fs::copy_file(lumotest::binDir() + "/lumoconverter", folder + "/lumoconverter", fs::copy_options::overwrite_existing);
    if (withLayouts)
        fs::copy_file(lumotest::binDir() + "/layout.ini", folder + "/layout.ini", fs::copy_options::overwrite_existing);
}

namespace {
// Empty lines are dropped, so blank output yields no entries.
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

// There is no quote handling. "a,,b" gives an empty middle field, while a trailing comma adds no
// empty field at the end.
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
    // With csv=p=0 each stream is one line without a section name. Fields are read by position,
    // and a missing or empty width or height becomes 0.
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
        // Lines with fewer than three fields are skipped. A packet counts as key when its flags
        // contain 'K'.
        packets[std::stoi(f[0])].push_back({std::stoll(f[1]), f[2].find('K') != std::string::npos});
    }
    return packets;
}

std::string ffmpegDecodeErrors(const std::string& movie)
{
    // Every stream is decoded into the null muxer. Lines about non-monotonic DTS are not counted
    // as errors, but a non-zero exit code is.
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
    // decodebin gets one "d. ! queue ! fakesink sync=false" branch per expected stream. Success
    // needs both exit code 0 and no "ERROR" in the output.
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
    // Only the audio streams are decoded to raw 16-bit little-endian samples, and the scratch file
    // is removed afterwards.
    lumotest::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie, "-map", "0:a", "-c:a", "pcm_s16le", "-f", "s16le", out});
    const auto bytes = lumotest::readFile(out);
    fs::remove(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    // An odd trailing byte is dropped by the division by 2.
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> ffmpegG722(const std::vector<uint8_t>& codes, const std::string& scratchFolder)
{
    const std::string in = scratchFolder + "/codes.g722", out = scratchFolder + "/codes.pcm";
    lumotest::writeFile(in, codes);
    // The codes are read as a raw G.722 stream and written as 16-bit samples.
    lumotest::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "g722", "-i", in, "-f", "s16le", out});
    const auto bytes = lumotest::readFile(out);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> decodedSound(const RecordingFacts& facts, const std::string& scratchFolder)
{
    // The first code byte is not decoded. Two zero samples stand in its place, keeping two samples
    // per byte from the start.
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
    // The unsigned difference is read as signed, so a stamp before firstStamp clamps to 0. For
    // example, stamp 990 with first stamp 1000 gives -10, so 0.
    return uint32_t(std::max<int32_t>(0, int32_t(stamp - firstStamp)));
}

void expectSoundInPlace(const RecordingFacts& facts, const std::vector<int16_t>& decoded,
                        const std::vector<int16_t>& track)
{
    // At 16 samples per millisecond, the window is 320 samples on either side.
    constexpr long kWindow = 20 * 16; // 20 ms
    std::vector<bool> covered(track.size(), false);
    size_t at = 0;
    long end = 0;
    for (size_t r = 0; r < facts.audio.size(); ++r) {
        const AudioElement& a = facts.audio[r];
        // Each payload byte accounts for two samples.
        const size_t n = size_t(a.size) * 2;
        ASSERT_LE(at + n, decoded.size());
        // Example: a record 250 ms after the first stamp is expected at sample 4000.
        const long expected = long(playTime(a.stamp, facts.firstStamp)) * 16;
        long found = -1;
        // The search moves outward from the expected place, trying -d before +d. It keeps the
        // first exact match of the record's samples.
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
        // The record's span is marked so that sound found outside every record can be reported.
        std::fill(covered.begin() + found, covered.begin() + found + long(n), true);
        end = std::max(end, found + long(n));
        at += n;
    }
    // Any non-zero sample that no record covers means the track holds sound the recording lacks.
    for (size_t k = 0; k < track.size(); ++k) {
        if (!covered[k] && track[k] != 0) {
            ADD_FAILURE() << "sound at sample " << k << " where the recording has none";
            return;
        }
    }
    // The track length must be the last record's end rounded up to whole 320-sample blocks, e.g.
    // an end of 4321 gives 4480.
    EXPECT_EQ(track.size(), size_t((end + 319) / 320 * 320)) << "the sound ends with its last record";
}

namespace {
// Reads a big-endian 32-bit value.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Walks the boxes in [begin, end) and hands every mvhd and tkhd below moov
// (and moov/trak) to found, with the offset of its body.
template <class Found>
void walkHeaders(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end, const Found& found)
{
    uint64_t at = begin;
    // A size of 1 means a 64-bit size follows the type, and a size of 0 runs to the end of the
    // range. A size smaller than its header or running past the end stops the walk.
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
    // Only version-0 track headers are read, since the offsets below hold only for that layout.
    walkHeaders(bytes, 0, bytes.size(), [&](const std::string& type, const uint8_t* body, uint8_t version) {
        if (type != "tkhd" || version != 0)
            return;
        // Version 0: the matrix starts 40 bytes into the box body; tx, ty, width, height are 16.16.
        auto fixed = [&](size_t off) { return int(int32_t(be32(body + off)) >> 16); };
        // tx and ty are the matrix entries at 24 and 28 bytes into the matrix. Width and height
        // follow at 76 and 80.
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
            // In version 0 the creation time sits at body offset 4 and the modification time at
            // offset 8.
            out.movieCreated = be32(body + 4);
            out.movieModified = be32(body + 8);
        } else {
            // Every box here other than mvhd is a tkhd. Its layer is the signed upper half of the
            // word at offset 32.
            out.trackCreated.push_back(be32(body + 4));
            out.trackModified.push_back(be32(body + 8));
            out.layers.push_back(int16_t(be32(body + 32) >> 16));
        }
    });
    return out;
}

void damageMiddleElement(const std::string& recording)
{
    // The inner scope closes the recording before it is reopened for writing.
    uint64_t target = 0;
    {
        lumo::RecordingFile file;
        ASSERT_TRUE(file.open(recording));
        lumo::RecordWalker w(file, lumo::readDataEnd(file));
        std::vector<uint64_t> offsets;
        for (auto s = w.next(); s == lumo::RecordWalker::Step::Element || s == lumo::RecordWalker::Step::Header; s = w.next())
            if (s == lumo::RecordWalker::Step::Element)
                offsets.push_back(w.element().offset);
        // More than 10 elements are required so that the middle one is neither the first nor the
        // last.
        ASSERT_GT(offsets.size(), 10u);
        target = offsets[offsets.size() / 2];
    }
    std::fstream f(recording, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(target));
    // The first 4 bytes at the element's offset are overwritten, which damages its header in
    // place.
    f.write("JUNK", 4);
}

SmallFileSystem::SmallFileSystem(const std::string& path, uint64_t bytes)
    : m_path(path)
{
    fs::create_directories(path);
    // The size is rounded up to whole 4 KiB pages, e.g. 10000 becomes 12288.
    const uint64_t rounded = (bytes + 4095) / 4096 * 4096;
    // m_mounted records whether the mount succeeded, so the destructor only unmounts what this
    // object mounted.
    m_mounted = lumotest::run({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(rounded), "tmpfs", path})
                    .exitCode == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted)
        lumotest::run({"umount", m_path});
}

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing folder yield an empty list instead of throwing.
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

std::vector<std::string> topLevelBoxes(const std::string& movie)
{
    const auto f = lumotest::readFile(movie);
    std::vector<std::string> boxes;
    uint64_t at = 0;
    while (at + 8 <= f.size()) {
        uint64_t size = be32(&f[at]);
        if (size == 1 && at + 16 <= f.size())
            size = uint64_t(be32(&f[at + 8])) << 32 | be32(&f[at + 12]);
        else if (size == 0)
            size = f.size() - at;
        // The type is recorded before the size is checked, so a box with a size below 8 is still
        // listed as the last entry.
        boxes.emplace_back(reinterpret_cast<const char*>(&f[at + 4]), 4);
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

std::string formatTag(const std::string& movie, const std::string& tag)
{
    const auto r = lumotest::run({"ffprobe", "-v", "error", "-show_entries", "format_tags=" + tag, "-of",
                                  "default=noprint_wrappers=1:nokey=1", movie});
    std::string value = r.output;
    // Trailing line ends are trimmed, so a missing tag gives an empty string.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

std::string colourOf(uint8_t r, uint8_t g, uint8_t b)
{
    // The tests run in order, so a pixel that is dark in every channel counts as black before any
    // colour test. For example, (200,80,90) is red and (120,120,120) is other.
    if (r < 60 && g < 60 && b < 60)
        return "black";
    if (r > 190 && g > 190 && b > 190)
        return "white";
    if (r > 150 && g < 100 && b < 100)
        return "red";
    if (g > 150 && r < 100 && b < 100)
        return "green";
    if (b > 150 && r < 100 && g < 100)
        return "blue";
    return "other";
}

std::string ColourShares::dominant() const
{
    // White is never chosen. "none" is returned when no other colour has a share above zero.
    std::string best = "none";
    double most = 0;
    for (const auto& [colour, s] : share)
        if (colour != "white" && s > most) {
            most = s;
            best = colour;
        }
    return best;
}

ColourShares RgbPicture::shares(const PixelRect& area, const std::vector<PixelRect>& cutOut) const
{
    ColourShares c;
    size_t total = 0;
    // The area is clipped to the picture, and pixels inside any cut-out rectangle are not counted.
    for (int y = std::max(0, area.y); y < std::min(height, area.y + area.height); ++y) {
        for (int x = std::max(0, area.x); x < std::min(width, area.x + area.width); ++x) {
            if (std::any_of(cutOut.begin(), cutOut.end(), [&](const PixelRect& r) { return r.contains(x, y); }))
                continue;
            // rgb24 rows are packed tightly at width*3 bytes each.
            const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            c.share[colourOf(p[0], p[1], p[2])] += 1;
            ++total;
        }
    }
    for (auto& [colour, s] : c.share)
        s /= double(total);
    return c;
}

std::vector<RgbPicture> picturesAt(const std::string& movie, const std::string& map, const std::vector<double>& times,
                                   int width, int height)
{
    // fps=4 repeats the picture on screen at every quarter second; select keeps
    // the asked ones by their time. The filters are set up once: a blank
    // picture of another size goes through the same scaler, so the times run on.
    std::string select;
    for (double t : times)
        select += (select.empty() ? "" : "+") + std::string("eq(round(t*4)\\,") + std::to_string(int(t * 4 + 0.5)) + ")";
    // The scratch name includes a hash of the map, so different maps of the same movie write
    // different files.
    const std::string out = movie + "." + std::to_string(std::hash<std::string>()(map)) + ".rgb";
    const auto r = lumotest::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-reinit_filter", "0", "-i", movie, "-map",
                                  map, "-vf",
                                  "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",fps=4,select=" + select,
                                  "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto bytes = lumotest::readFile(out);
    fs::remove(out);
    std::vector<RgbPicture> pictures;
    const size_t size = size_t(width) * size_t(height) * 3;
    // The output is cut into whole pictures, and a partial tail is dropped.
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        pictures.push_back({width, height, std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + size))});
    EXPECT_EQ(pictures.size(), times.size()) << movie << " " << map;
    return pictures;
}

SoundMatch matchSound(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t length,
                      int maxLag)
{
    SoundMatch best;
    // -2 lies below any normalised correlation and marks "no lag fitted", e.g. when from + length
    // runs past a.
    best.correlation = -2;
    if (from + length > a.size())
        return best;
    double energyA = 0;
    for (size_t i = from; i < from + length; ++i)
        energyA += double(a[i]) * a[i];
    // Each lag that keeps the window inside b gets a normalised correlation. A silent window on
    // either side gives 0.
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        if (int64_t(from) + lag < 0 || int64_t(from) + lag + int64_t(length) > int64_t(b.size()))
            continue;
        double sum = 0, energyB = 0;
        for (size_t i = from; i < from + length; ++i) {
            const double y = b[size_t(int64_t(i) + lag)];
            sum += double(a[i]) * y;
            energyB += y * y;
        }
        const double c = energyA > 0 && energyB > 0 ? sum / std::sqrt(energyA * energyB) : 0;
        // The comparison is strict, so on a tie the most negative lag tried is kept.
        if (c > best.correlation) {
            best.correlation = c;
            best.lag = lag;
        }
    }
    return best;
}

} // namespace convtest
