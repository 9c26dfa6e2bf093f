// Whole movies built from real H.264 pictures and PCM, read back with
// ffprobe, ffmpeg and GStreamer.
#include "H264TestStream.h"
#include "LayoutPlacement.h"
#include "MovBytes.h"
#include "MovieBuilder.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

using namespace lumo;
using movtest::EncodedPicture;
using movtest::FindAtom;
using movtest::ReadU32;

namespace {

constexpr uint32_t kFirstStamp = 100000;

const char kLayouts[] = R"([1]
description=Near
Types=1
L_X=0
L_Y=0
L_W=640
L_H=480

[3]
description=Side by side
Types=3
L_X=0
L_Y=0
L_W=320
L_H=240
R_X=0
R_Y=0
R_W=320
R_H=240

[11]
description=All
Types=7
L_X=0
L_Y=0
L_W=176
L_H=144
R_X=0
R_Y=0
R_W=176
R_H=144
C_X=0
C_Y=0
C_W=640
C_H=480

[14]
description=PiP
Types=3
L_X=560
L_Y=400
L_W=80
L_H=60
R_X=0
R_Y=0
R_W=640
R_H=480

[20]
description=Nothing
Types=0
)";

constexpr uint32_t kCallStart = 1700000000;   // 2023-11-14 22:13:20 UTC
constexpr uint32_t kCallStartQt = 3782844800u; // the same in seconds since 1904

PlacementRect R(int32_t l, int32_t t, int32_t r, int32_t b)
{
    PlacementRect p;
    p.left = l, p.top = t, p.right = r, p.bottom = b;
    return p;
}

struct Pictures {
    std::vector<EncodedPicture> local, remote, content;
};

// Encoded once for the whole suite: local 320x240 baseline, remote 200x120
// high profile (cropped), content 640x480 then 352x288 (two configurations).
const Pictures& SharedPictures()
{
    static const Pictures pictures = [] {
        Pictures p;
        p.local = movtest::EncodeH264({320, 240, 30, 10, "baseline", 81});
        p.remote = movtest::EncodeH264({200, 120, 20, 8, "high", 145});
        p.content = movtest::EncodeH264({640, 480, 10, 5, "main", 41});
        const auto second = movtest::EncodeH264({352, 288, 10, 5, "main", 41});
        p.content.insert(p.content.end(), second.begin(), second.end());
        return p;
    }();
    return pictures;
}

std::vector<uint32_t> Times(size_t count, uint32_t offset, uint32_t step, bool uneven)
{
    std::vector<uint32_t> t;
    for (size_t i = 0; i < count; ++i)
        t.push_back(kFirstStamp + offset + step * uint32_t(i) + (uneven ? uint32_t(i % 3) : 0));
    return t;
}

struct SceneOptions {
    int localPictures = -1; // -1: all
    bool remote = true;
    int remotePictures = -1;
    bool content = true;
    uint32_t audioFrames = 130; // 41600 samples: five full chunks and a short one
    bool audio = true;
};

// One conversion's worth of inputs in a temporary folder.
class Scene {
public:
    explicit Scene(const SceneOptions& o = SceneOptions())
    {
        std::ofstream(m_dir.file("layout.ini")) << kLayouts;
        const Pictures& p = SharedPictures();
        auto take = [](const std::vector<EncodedPicture>& all, int count) {
            return count < 0 ? all : std::vector<EncodedPicture>(all.begin(), all.begin() + count);
        };
        AddStream(kStreamLocal, take(p.local, o.localPictures), 0, 40, true, 320, 240);
        if (o.remote)
            AddStream(kStreamRemote, take(p.remote, o.remotePictures), 300, 50, false, 200, 120);
        if (o.content)
            AddStream(kStreamContent, p.content, 300, 100, false, 640, 480);
        for (int s = 0; s < 3; ++s) {
            m_input.transcodingPaths[size_t(s)] = QString::fromStdString(m_dir.file(kFileNames[s]));
            lumotest::writeFile(m_dir.file(kFileNames[s]), m_data[size_t(s)]);
        }
        m_pcm.resize(size_t(o.audioFrames) * 320);
        for (size_t k = 0; k < m_pcm.size(); ++k)
            m_pcm[k] = int16_t(int(k * 131 % 20000) - 10000);
        std::vector<uint8_t> pcmBytes;
        for (int16_t v : m_pcm) {
            pcmBytes.push_back(uint8_t(uint16_t(v)));
            pcmBytes.push_back(uint8_t(uint16_t(v) >> 8));
        }
        lumotest::writeFile(m_dir.file("audio"), pcmBytes);

        m_input.tracks = &m_tracks;
        m_input.audioPath = QString::fromStdString(m_dir.file("audio"));
        m_input.usedStreamMask = 7 | (o.audio ? 8 : 0);
        m_input.firstTimeStamp = kFirstStamp;
        m_input.callStartTime = kCallStart;
        m_input.audioFrames = o.audioFrames;
        m_input.audioDataOffset = &m_audioOffset;
        m_input.strExePath = QString::fromStdString(m_dir.path() + "/");
        m_input.strOutBase = QString::fromStdString(m_dir.file("meeting"));
        m_input.log = [this](const QString& line) { m_log.push_back(line.toStdString()); };
    }

    std::string Movie(const std::string& description) const { return m_dir.file("meeting_" + description + ".mov"); }

    lumotest::TempDir m_dir;
    std::array<StreamRecord, 3> m_tracks;
    std::array<std::vector<uint8_t>, 3> m_data;
    std::vector<int16_t> m_pcm;
    uint64_t m_audioOffset = 0;
    MovieInput m_input;
    std::vector<std::string> m_log;

private:
    static constexpr const char* kFileNames[3] = {"localtranscoding", "remotetranscoding", "contenttranscoding"};

    void AddStream(int s, const std::vector<EncodedPicture>& pictures, uint32_t offset, uint32_t step, bool uneven,
                   uint32_t w, uint32_t h)
    {
        StreamRecord& r = m_tracks[size_t(s)];
        r.present = true;
        r.streamIndex = uint8_t(s);
        r.codec = kVideoH264;
        r.width = w;
        r.height = h;
        movtest::AppendPictures(r, m_data[size_t(s)], pictures, Times(pictures.size(), offset, step, uneven));
    }
};

struct ExpectedVideo {
    int stream;
    PlacementRect place;
    int width, height; // picture size that decoders report
    int laterWidth = 0, laterHeight = 0; // or, for a stream that changes size, the later one
    int layer = -1;
};

// Where the last picture of a stream ends, in movie time: it lasts as long as
// the picture before it (a lone picture 33 ms).
uint32_t NaturalEnd(const StreamRecord& rec)
{
    const auto& e = rec.samples;
    uint32_t end = 0;
    for (size_t k = 1; k < e.size(); ++k)
        end = std::max(int(e[k].timeMs - e[0].timeMs), int(end) + 1);
    uint32_t last = 33;
    if (e.size() > 1) {
        uint32_t before = 0;
        for (size_t k = 1; k + 1 < e.size(); ++k)
            before = std::max(int(e[k].timeMs - e[0].timeMs), int(before) + 1);
        last = end - before;
    }
    return e[0].timeMs - kFirstStamp + end + last;
}

QJsonObject Probe(const std::string& movie)
{
    const lumotest::RunResult r = lumotest::run(
        {"ffprobe", "-v", "error", "-count_frames", "-of", "json", "-show_streams", "-show_packets", movie});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.output), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.output; // anything but JSON is an ffprobe complaint
    return doc.object();
}

int JsonInt(const QJsonValue& v)
{
    return v.isString() ? v.toString().toInt() : v.toInt();
}

// Everything a player would see: streams, every packet's time, length and
// key flag, decodability with ffmpeg and GStreamer, placement, the sound
// sample for sample, and the file's own layout.
// millisecondOutput: ffmpeg's null output counts time in frames of the
// stream's guessed rate by default, where pictures 1 ms apart collide; the
// movie's own millisecond time base keeps them apart.
void CheckMovie(const Scene& scene, const std::string& movie, const std::vector<ExpectedVideo>& videos, bool sound,
                bool millisecondOutput = false)
{
    SCOPED_TRACE(movie);
    ASSERT_TRUE(lumotest::fileExists(movie));
    const QJsonObject probe = Probe(movie);
    const QJsonArray streams = probe["streams"].toArray();
    ASSERT_EQ(size_t(streams.size()), videos.size() + (sound ? 1 : 0));
    const QJsonArray packets = probe["packets"].toArray();

    // The movie lasts until the last picture ends or the sound ends.
    uint32_t movieEnd = sound ? uint32_t(scene.m_pcm.size() / 16) : 0;
    for (const ExpectedVideo& v : videos)
        movieEnd = std::max(movieEnd, NaturalEnd(scene.m_tracks[size_t(v.stream)]));

    for (size_t v = 0; v < videos.size(); ++v) {
        const StreamRecord& rec = scene.m_tracks[size_t(videos[v].stream)];
        const QJsonObject st = streams[int(v)].toObject();
        EXPECT_EQ(st["codec_name"].toString().toStdString(), "h264");
        EXPECT_EQ(st["codec_type"].toString().toStdString(), "video");
        const int w = st["width"].toInt(), h = st["height"].toInt();
        EXPECT_TRUE((w == videos[v].width && h == videos[v].height)
                    || (w == videos[v].laterWidth && h == videos[v].laterHeight))
            << w << "x" << h;
        const size_t samples = rec.samples.size();
        EXPECT_EQ(size_t(JsonInt(st["nb_read_frames"])), samples) << "every picture decodes, the last one too";
        // A picture lasts until the next one, but at least 1 ms: its end is the
        // next stamp or 1 ms after its own start, whichever is later.
        size_t k = 0;
        int pts = 0;
        for (const QJsonValue& pv : packets) {
            const QJsonObject pkt = pv.toObject();
            if (pkt["stream_index"].toInt() != int(v))
                continue;
            ASSERT_LT(k, samples);
            const SampleEntry& e = rec.samples[k];
            EXPECT_EQ(JsonInt(pkt["pts"]), pts) << "packet " << k;
            // The last picture lasts as long as the one before it, and stays
            // until the movie ends.
            int end = k + 1 < samples ? std::max(int(rec.samples[k + 1].timeMs - rec.samples[0].timeMs), pts + 1)
                                      : int(NaturalEnd(rec)) - int(rec.samples[0].timeMs - kFirstStamp);
            if (k + 1 == samples)
                end = std::max(end, int(movieEnd) - int(rec.samples[0].timeMs - kFirstStamp));
            EXPECT_EQ(JsonInt(pkt["duration"]), end - pts) << "packet " << k;
            pts = end;
            EXPECT_EQ(JsonInt(pkt["size"]), int(e.size())) << "packet " << k;
            EXPECT_EQ(pkt["flags"].toString().startsWith("K"), e.isSync()) << "packet " << k;
            ++k;
        }
        EXPECT_EQ(k, samples);
    }
    if (sound) {
        const QJsonObject st = streams[int(videos.size())].toObject();
        EXPECT_EQ(st["codec_name"].toString().toStdString(), "pcm_s16le");
        EXPECT_EQ(JsonInt(st["sample_rate"]), 16000);
        EXPECT_EQ(st["channels"].toInt(), 1);
        const std::string raw = scene.m_dir.file("decoded.raw");
        const lumotest::RunResult r = lumotest::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0:a", "-f", "s16le", "-y", raw});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "");
        const std::vector<uint8_t> pcm = lumotest::readFile(raw);
        ASSERT_EQ(pcm.size(), scene.m_pcm.size() * 2);
        EXPECT_EQ(std::memcmp(pcm.data(), scene.m_pcm.data(), pcm.size()), 0);
    }

    std::vector<std::string> decodeArgs = {"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0"};
    if (millisecondOutput)
        decodeArgs.insert(decodeArgs.end(), {"-enc_time_base", "-1"});
    decodeArgs.insert(decodeArgs.end(), {"-f", "null", "-"});
    const lumotest::RunResult decode = lumotest::run(decodeArgs);
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "") << "ffmpeg reports no error";

    const lumotest::RunResult gst = lumotest::run({"gst-discoverer-1.0", movie});
    EXPECT_EQ(gst.exitCode, 0) << gst.output;
    EXPECT_EQ(gst.output.find("rror"), std::string::npos) << gst.output;
    size_t videoLines = 0, soundLines = 0;
    std::istringstream lines(gst.output);
    for (std::string line; std::getline(lines, line);) {
        videoLines += line.find("video #") != std::string::npos && line.find(": H.264") != std::string::npos;
        soundLines += line.find("audio #") != std::string::npos && line.find(": Raw 16-bit PCM") != std::string::npos;
    }
    EXPECT_EQ(videoLines, videos.size()) << gst.output;
    EXPECT_EQ(soundLines, sound ? 1u : 0u) << gst.output;

    // GStreamer decodes every picture of every video track.
    for (size_t v = 0; v < videos.size(); ++v) {
        const StreamRecord& rec = scene.m_tracks[size_t(videos[v].stream)];
        const size_t samples = rec.samples.size();
        const lumotest::RunResult r = lumotest::run(
            {"gst-launch-1.0", "-v", "filesrc", "location=" + movie, "!", "qtdemux", "name=d", "d.video_" + std::to_string(v),
             "!", "queue", "!", "avdec_h264", "!", "fakesink", "sync=false", "silent=false"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        size_t pictures = 0;
        for (size_t at = r.output.find("last-message = chain"); at != std::string::npos;
             at = r.output.find("last-message = chain", at + 1))
            ++pictures;
        EXPECT_EQ(pictures, samples) << "GStreamer, video track " << v;
    }

    // The file: media data at 56, mdat size at 40, the moov last.
    const std::vector<uint8_t> bytes = lumotest::readFile(movie);
    size_t moovAt = 0, moovSize = 0;
    ASSERT_TRUE(FindAtom(bytes, 0, bytes.size(), "moov", moovAt, moovSize));
    EXPECT_EQ(moovAt + moovSize, bytes.size());
    EXPECT_EQ(ReadU32(bytes, 40), bytes.size() - moovSize - 40);
    size_t mvhdAt = 0, mvhdSize = 0;
    ASSERT_TRUE(FindAtom(bytes, moovAt, moovAt + moovSize, "moov/mvhd", mvhdAt, mvhdSize));
    EXPECT_EQ(ReadU32(bytes, mvhdAt + 12), kCallStartQt) << "created when the call began";
    EXPECT_EQ(ReadU32(bytes, mvhdAt + 16), kCallStartQt);
    EXPECT_EQ(ReadU32(bytes, mvhdAt + 24), movieEnd);
    EXPECT_EQ(ReadU32(bytes, mvhdAt + 104), videos.size() + (sound ? 2 : 1)) << "next track id";
    // The data of the shown streams in the order local, remote, content,
    // whatever the order of their tracks.
    size_t offset = 56;
    for (int s = 0; s < 3; ++s) {
        if (std::none_of(videos.begin(), videos.end(), [s](const ExpectedVideo& v) { return v.stream == s; }))
            continue;
        EXPECT_EQ(scene.m_tracks[size_t(s)].dataOffset, offset);
        const std::vector<uint8_t>& data = scene.m_data[size_t(s)];
        ASSERT_LE(offset + data.size(), bytes.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + long(offset)));
        offset += data.size();
    }
    for (size_t v = 0; v < videos.size() + (sound ? 1 : 0); ++v) {
        size_t trakAt = 0, trakSize = 0, at = 0, size = 0;
        ASSERT_TRUE(FindAtom(bytes, moovAt + 8, moovAt + moovSize, "trak", trakAt, trakSize, int(v)));
        ASSERT_TRUE(FindAtom(bytes, trakAt, trakAt + trakSize, "trak/tkhd", at, size));
        EXPECT_EQ(ReadU32(bytes, at + 12), kCallStartQt) << "track " << v;
        EXPECT_EQ(ReadU32(bytes, at + 16), kCallStartQt) << "track " << v;
        ASSERT_TRUE(FindAtom(bytes, trakAt, trakAt + trakSize, "trak/mdia/mdhd", at, size));
        EXPECT_EQ(ReadU32(bytes, at + 12), kCallStartQt) << "track " << v;
    }
    for (size_t v = 0; v < videos.size(); ++v) {
        const StreamRecord& rec = scene.m_tracks[size_t(videos[v].stream)];
        size_t trakAt = 0, trakSize = 0, at = 0, size = 0;
        ASSERT_TRUE(FindAtom(bytes, moovAt + 8, moovAt + moovSize, "trak", trakAt, trakSize, int(v)));
        ASSERT_TRUE(FindAtom(bytes, trakAt, trakAt + trakSize, "trak/tkhd", at, size));
        const PlacementRect& p = videos[v].place;
        EXPECT_EQ(ReadU32(bytes, at + 20), v + 1) << "track id";
        EXPECT_EQ(int16_t(ReadU32(bytes, at + 40) >> 16), videos[v].layer) << "layer";
        EXPECT_EQ(int16_t(ReadU32(bytes, at + 72) >> 16), p.left);
        EXPECT_EQ(int16_t(ReadU32(bytes, at + 76) >> 16), p.top);
        EXPECT_EQ(int32_t(ReadU32(bytes, at + 84) >> 16), p.Width());
        EXPECT_EQ(int32_t(ReadU32(bytes, at + 88) >> 16), p.Height());
        EXPECT_EQ(rec.left, p.left);
        EXPECT_EQ(rec.top, p.top);
        EXPECT_EQ(rec.right, p.right);
        EXPECT_EQ(rec.bottom, p.bottom);
    }
    if (sound) {
        EXPECT_EQ(scene.m_audioOffset, offset);
    }
    // Streams left out of this movie keep no placement.
    for (int s = 0; s < 3; ++s) {
        if (std::none_of(videos.begin(), videos.end(), [s](const ExpectedVideo& v) { return v.stream == s; })) {
            const StreamRecord& rec = scene.m_tracks[size_t(s)];
            EXPECT_EQ(R(rec.left, rec.top, rec.right, rec.bottom), PlacementRect()) << "stream " << s;
        }
    }
}

struct LayoutCase {
    int id;
    const char* description;
    std::vector<ExpectedVideo> videos;
};

class MovieLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MovieLayouts, BuildsPlayableMovie)
{
    const LayoutCase& c = GetParam();
    Scene scene;
    ASSERT_EQ(CreateMovFile(scene.m_input, c.id), 0);
    CheckMovie(scene, scene.Movie(c.description), c.videos, true);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MovieLayouts,
    ::testing::Values(
        // One stream: local 4:3 in a 4:3 box.
        LayoutCase{1, "Near", {{kStreamLocal, R(0, 0, 640, 480), 320, 240}}},
        // Local and remote centred side by side; remote (5:3) letterboxed to 192 high.
        LayoutCase{3, "Side by side", {{kStreamLocal, R(0, 0, 320, 240), 320, 240},
                                       {kStreamRemote, R(325, 24, 645, 216), 200, 120}}},
        // Local over remote beside the content, spread over its height:
        // remote fitted to 176 x 105, a = 144 * 480 / 249 = 277, b = 202.
        LayoutCase{11, "All", {{kStreamLocal, R(645, 66, 821, 210), 320, 240},
                               {kStreamRemote, R(645, 325, 821, 430), 200, 120},
                               {kStreamContent, R(0, 0, 640, 480), 640, 480, 352, 288}}},
        // Local inset in the remote picture (letterboxed to 640 x 384): the
        // remote track first, the local one after it and in front of it.
        LayoutCase{14, "PiP", {{kStreamRemote, R(0, 48, 640, 432), 200, 120},
                               {kStreamLocal, R(560, 400, 640, 460), 320, 240, 0, 0, -2}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return "Layout" + std::to_string(info.param.id); });

TEST(MovieBuilder, ContentKeepsBothDecoderConfigurations)
{
    Scene scene;
    ASSERT_EQ(scene.m_tracks[kStreamContent].decoders.size(), 2u);
    ASSERT_EQ(CreateMovFile(scene.m_input, 11), 0);
    const std::vector<uint8_t> bytes = lumotest::readFile(scene.Movie("All"));
    size_t moovAt = 0, moovSize = 0, trakAt = 0, trakSize = 0, at = 0, size = 0;
    ASSERT_TRUE(FindAtom(bytes, 0, bytes.size(), "moov", moovAt, moovSize));
    ASSERT_TRUE(FindAtom(bytes, moovAt + 8, moovAt + moovSize, "trak", trakAt, trakSize, 2));
    ASSERT_TRUE(FindAtom(bytes, trakAt, trakAt + trakSize, "trak/mdia/minf/stbl/stsd", at, size));
    EXPECT_EQ(ReadU32(bytes, at + 12), 2u);
    // Each avc1 takes its size from its own SPS.
    const uint32_t sizes[2][2] = {{640, 480}, {352, 288}};
    for (int d = 0; d < 2; ++d) {
        size_t avc1 = 0, avc1Size = 0;
        ASSERT_TRUE(FindAtom(bytes, trakAt, trakAt + trakSize, "trak/mdia/minf/stbl/stsd/avc1", avc1, avc1Size, d));
        EXPECT_EQ(ReadU32(bytes, avc1 + 32) >> 16, sizes[d][0]);
        EXPECT_EQ(ReadU32(bytes, avc1 + 32) & 0xFFFF, sizes[d][1]);
    }
}

TEST(MovieBuilder, HighProfileCroppedSizeInSampleDescription)
{
    Scene scene;
    ASSERT_EQ(CreateMovFile(scene.m_input, 3), 0);
    const std::vector<uint8_t> bytes = lumotest::readFile(scene.Movie("Side by side"));
    size_t at = 0, size = 0;
    ASSERT_TRUE(FindAtom(bytes, 0, bytes.size(), "moov/trak/mdia/minf/stbl/stsd/avc1", at, size, 0));
    size_t moovAt = 0, moovSize = 0, trakAt = 0, trakSize = 0;
    ASSERT_TRUE(FindAtom(bytes, 0, bytes.size(), "moov", moovAt, moovSize));
    ASSERT_TRUE(FindAtom(bytes, moovAt + 8, moovAt + moovSize, "trak", trakAt, trakSize, 1));
    ASSERT_TRUE(FindAtom(bytes, trakAt, trakAt + trakSize, "trak/mdia/minf/stbl/stsd/avc1", at, size));
    EXPECT_EQ(bytes[at + 95], 100) << "high profile SPS kept";
    EXPECT_EQ(ReadU32(bytes, at + 32), (200u << 16) | 120u);
}

// Streams with too few pictures and a sound track without frames still give
// movies that every reader accepts.
TEST(MovieBuilder, ShortStreamsAndSilentConversion)
{
    {
        SceneOptions o;
        o.localPictures = 1;
        o.remotePictures = 0;
        o.content = false;
        Scene scene(o);
        ASSERT_EQ(CreateMovFile(scene.m_input, 3), 0);
        CheckMovie(scene, scene.Movie("Side by side"), {{kStreamLocal, R(0, 0, 320, 240), 320, 240}}, true);
    }
    {
        SceneOptions o;
        o.localPictures = 2;
        o.audioFrames = 0;
        Scene scene(o);
        ASSERT_EQ(CreateMovFile(scene.m_input, 1), 0);
        CheckMovie(scene, scene.Movie("Near"), {{kStreamLocal, R(0, 0, 640, 480), 320, 240}}, false);
    }
}

// Stamps that repeat or step back still give strictly rising decode times.
TEST(MovieBuilder, RepeatedAndBackwardTimes)
{
    SceneOptions o;
    o.remote = false;
    o.content = false;
    Scene scene(o);
    std::vector<SampleEntry>& samples = scene.m_tracks[kStreamLocal].samples;
    samples[5].timeMs = samples[4].timeMs;      // repeated
    samples[9].timeMs = samples[8].timeMs - 10; // a step back
    ASSERT_EQ(CreateMovFile(scene.m_input, 1), 0);
    CheckMovie(scene, scene.Movie("Near"), {{kStreamLocal, R(0, 0, 640, 480), 320, 240}}, true, true);
}

// Streams far shorter than the sound (here under a tenth of it) stay tracks:
// their last pictures last until the sound ends.
TEST(MovieBuilder, ShortStreamsInALongMovie)
{
    SceneOptions o;
    o.audioFrames = 1500; // 30 s
    Scene scene(o);
    ASSERT_EQ(CreateMovFile(scene.m_input, 11), 0);
    CheckMovie(scene, scene.Movie("All"), {{kStreamLocal, R(645, 66, 821, 210), 320, 240},
                                           {kStreamRemote, R(645, 325, 821, 430), 200, 120},
                                           {kStreamContent, R(0, 0, 640, 480), 640, 480, 352, 288}}, true);
}

TEST(MovieBuilder, SmallCopyBlocksGiveTheSameMovie)
{
    Scene scene;
    ASSERT_EQ(CreateMovFile(scene.m_input, 11), 0);
    const std::vector<uint8_t> whole = lumotest::readFile(scene.Movie("All"));
    // Blocks far smaller than every stream file and than the moov.
    scene.m_input.copyBlockSize = 1000;
    ASSERT_EQ(CreateMovFile(scene.m_input, 11), 0);
    EXPECT_EQ(lumotest::readFile(scene.Movie("All")), whole);
    ASSERT_GT(scene.m_data[kStreamContent].size(), 1000u);
}

std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(MovieBuilder, Failures)
{
    const std::vector<uint8_t> earlier(1000, 0x5A);
    {
        // A layout that shows nothing: failure; no file is written, an earlier one stays.
        Scene scene;
        EXPECT_EQ(CreateMovFile(scene.m_input, 20), -1);
        EXPECT_FALSE(lumotest::fileExists(scene.Movie("Nothing")));
        lumotest::writeFile(scene.Movie("Nothing"), earlier);
        EXPECT_EQ(CreateMovFile(scene.m_input, 20), -1);
        EXPECT_EQ(lumotest::readFile(scene.Movie("Nothing")), earlier);
    }
    {
        // A stop request during the copy: no movie is left, not even under a temporary name.
        Scene scene;
        int polls = 0;
        scene.m_input.copyBlockSize = 4096;
        scene.m_input.stopRequested = [&polls] { return ++polls > 3; };
        const auto before = FolderNames(scene.m_dir.path());
        EXPECT_EQ(CreateMovFile(scene.m_input, 11), -1);
        EXPECT_GT(polls, 3);
        EXPECT_FALSE(lumotest::fileExists(scene.Movie("All")));
        EXPECT_EQ(FolderNames(scene.m_dir.path()), before);
    }
    {
        // While the movie is written, its name still holds the earlier movie;
        // a failed build leaves that movie as it was.
        Scene scene;
        lumotest::writeFile(scene.Movie("All"), earlier);
        bool sawEarlier = false;
        int polls = 0;
        scene.m_input.copyBlockSize = 4096;
        scene.m_input.stopRequested = [&] {
            sawEarlier = lumotest::readFile(scene.Movie("All")) == earlier;
            return ++polls > 3;
        };
        EXPECT_EQ(CreateMovFile(scene.m_input, 11), -1);
        EXPECT_TRUE(sawEarlier);
        EXPECT_EQ(lumotest::readFile(scene.Movie("All")), earlier);
        // A complete build replaces it.
        scene.m_input.stopRequested = [&] {
            sawEarlier = lumotest::readFile(scene.Movie("All")) == earlier;
            return false;
        };
        sawEarlier = false;
        EXPECT_EQ(CreateMovFile(scene.m_input, 11), 0);
        EXPECT_TRUE(sawEarlier);
        EXPECT_NE(lumotest::readFile(scene.Movie("All")), earlier);
        EXPECT_EQ(Probe(scene.Movie("All"))["streams"].toArray().size(), 4);
        // The movie has the permissions any new file of the user gets, not the temporary file's own.
        const std::string plain = scene.m_dir.file("plain");
        std::ofstream(plain) << "x";
        EXPECT_EQ(std::filesystem::status(scene.Movie("All")).permissions(), std::filesystem::status(plain).permissions());
    }
    {
        // A missing stream file: the remote copy fails and is logged.
        Scene scene;
        scene.m_input.transcodingPaths[kStreamRemote] += "-gone";
        EXPECT_EQ(CreateMovFile(scene.m_input, 3), -1);
        EXPECT_FALSE(lumotest::fileExists(scene.Movie("Side by side")));
        EXPECT_NE(std::find(scene.m_log.begin(), scene.m_log.end(), "Failed Move Remote Stream Data to .mov file"),
                  scene.m_log.end());
    }
    {
        // An output folder that does not exist.
        Scene scene;
        scene.m_input.strOutBase = QString::fromStdString(scene.m_dir.file("no/such/folder/meeting"));
        EXPECT_EQ(CreateMovFile(scene.m_input, 1), -1);
    }
}

TEST(MovieBuilder, LogsTheBuild)
{
    Scene scene;
    ASSERT_EQ(CreateMovFile(scene.m_input, 3), 0);
    const uint64_t remoteOffset = 56 + scene.m_data[kStreamLocal].size();
    const std::vector<std::string> expected = {
        "nLayoutId = 3",
        "\nLocal Stream",
        "Local Stream dataOffSet = 56",
        "left 0, right 320\ntop  0, bottom 240\nlocal Height 240, local Width 320\n",
        "\nRemote Stream",
        "Remote Stream dataOffSet = " + std::to_string(remoteOffset),
        "left 0, right 320\ntop  24, bottom 216\nremote Height 192, remote Width 320\n",
        "\n Move Local Stream Data to .mov file",
        "BuildVideoTrack add decoder atom  decoder number = 1",
        "pTkhdAtom->m_nX = 325    , pTkhdAtom->m_nY = 24",
        "pTkhdAtom->m_nWidth = 320, pTkhdAtom->m_nHeight = 192",
        "success Move Remote Stream Data to .mov file",
        "m_nTrackId 1, m_nX 0, m_nY 0, m_nWidth 320, m_nHeight 240",
        "m_nTrackId 2, m_nX 325, m_nY 24, m_nWidth 320, m_nHeight 192",
        "m_nTrackId 3, m_nX 0, m_nY 0, m_nWidth 0, m_nHeight 0",
    };
    for (const std::string& line : expected)
        EXPECT_NE(std::find(scene.m_log.begin(), scene.m_log.end(), line), scene.m_log.end()) << line;
    EXPECT_EQ(std::find(scene.m_log.begin(), scene.m_log.end(), "\nContent Stream"), scene.m_log.end());
}

TEST(MovieBuilder, MovieNames)
{
    EXPECT_EQ(MoviePath("D:/rec/meeting", "PiP").toStdString(), "D:/rec/meeting_PiP.mov");
    EXPECT_EQ(MoviePath("/tmp/a", "").toStdString(), "/tmp/a_.mov");
}

} // namespace
