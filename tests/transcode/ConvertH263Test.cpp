// Recordings with H.263 and H.263+ video converted end to end: the program
// exits with 0, FFmpeg and GStreamer decode every track completely, each track
// holds one picture per kept input picture plus the blank pictures, at the
// input's times, and the re-encoded pictures look like FFmpeg's own decoding
// of the source.
#include "CodecTestMedia.h"
#include "ConverterTestSupport.h"
#include "LayoutFile.h"
#include "RecordWalker.h"
#include "RecordingFile.h"

#include <gtest/gtest.h>

#include <QString>

#include <array>
#include <cstdio>

extern "C" {
#include <libavutil/frame.h>
}

using namespace lumotest;

namespace {

// Added in readSource to every picture time of the stream at the same index, so expected times
// already carry it.
const uint32_t kTimeOffset[3] = {0, 300, 300};
const char* const kStreamNames[3] = {"local", "remote", "content"};
// kNone covers any codec code that codecOf does not map.
enum Codec { kNone = 0, kH263 = 1, kH263p = 2, kH264 = 3 };

struct SourcePicture {
    uint32_t time;
    int codec;
    std::vector<uint8_t> payload;
};

struct Source {
    std::array<std::vector<SourcePicture>, 3> streams;
    uint32_t firstStamp = 0;
};

int codecOf(uint16_t code)
{
    switch (code) {
    case lumo::kCodecH263: return kH263;
    case lumo::kCodecH263p: return kH263p;
    case lumo::kCodecH264: return kH264;
    default: return kNone;
    }
}

// For H.264, the byte at offset 4 must have NAL type 7, a sequence parameter set. For H.263 and
// H.263+, one bit at a fixed offset decides. Payloads too short to hold that byte never count as
// key.
bool isSourceKey(int codec, const std::vector<uint8_t>& p)
{
    switch (codec) {
    case kH263: return p.size() > 4 && (p[4] & 0x02) == 0;
    case kH263p: return p.size() > 7 && (p[7] & 0x04) == 0;
    case kH264: return p.size() > 4 && (p[4] & 0x1F) == 7;
    default: return false;
    }
}

// The pictures a conversion keeps: a stream's pictures from its first key
// picture on, and after a codec change again from the next key picture.
Source readSource(const std::string& path)
{
    Source src;
    lumo::RecordingFile file;
    EXPECT_TRUE(file.open(path));
    lumo::RecordWalker w(file, lumo::readDataEnd(file));
    // Codec and section state are kept per video stream, indexed by StreamKind value.
    std::array<int, 3> codec{kNone, kNone, kNone};
    std::array<bool, 3> sectionHead{false, false, false};
    std::vector<uint8_t> payload;
    for (;;) {
        const auto step = w.next();
        if (step == lumo::RecordWalker::Step::Header) {
            for (const auto& d : w.header().codecs) {
                const lumo::StreamKind kind = lumo::streamKindOf(d.streamType, d.subType);
                if (kind == lumo::StreamKind::Audio || kind == lumo::StreamKind::Other)
                    continue;
                const size_t s = size_t(kind);
                // A header that changes a stream's codec starts a new section, in which pictures
                // are dropped until a key picture.
                if (codec[s] != codecOf(d.codec))
                    sectionHead[s] = true;
                codec[s] = codecOf(d.codec);
            }
            continue;
        }
        if (step != lumo::RecordWalker::Step::Element)
            break;
        const auto& e = w.element();
        // Taken from the first element of any kind, audio included, before the filtering below.
        if (src.firstStamp == 0)
            src.firstStamp = e.timeStamp;
        const lumo::StreamKind kind = e.kind();
        // Empty payloads are skipped before reading, so they never end a section.
        if (kind == lumo::StreamKind::Audio || kind == lumo::StreamKind::Other || e.payloadLength == 0)
            continue;
        const size_t s = size_t(kind);
        EXPECT_TRUE(w.readPayload(payload));
        const bool key = isSourceKey(codec[s], payload);
        if (!key && sectionHead[s])
            continue;
        if (key)
            sectionHead[s] = false;
        // Each kept picture is recorded with its section's codec and its time shifted by
        // kTimeOffset.
        src.streams[s].push_back({e.timeStamp + kTimeOffset[s], codec[s], payload});
    }
    return src;
}

struct Entry {
    uint32_t time;
    bool key;
    int source; // index of the source picture, -1 for a blank picture
};

// The sample table a stream must end with, the last picture included.
// Re-encoded pictures are key pictures where the encoder starts (the
// stream's first H.263 picture, the first after a change of codec) and after
// a gap of more than 30 s, so that the movie can show a blank picture there
// and the stream decodes afresh after it. Blank pictures stand only before
// key pictures.
std::vector<Entry> expectedEntries(const std::vector<SourcePicture>& pictures, uint32_t firstStamp)
{
    std::vector<Entry> entries;
    int previousCodec = kNone;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const SourcePicture& p = pictures[i];
        // A gap counts as long only when time goes forward by more than 30000.
        const bool longGap = i > 0 && p.time > pictures[i - 1].time && p.time - pictures[i - 1].time > 30000;
        // H.264 pictures keep the source's own key status. Other pictures are key when the codec
        // differs from the previous picture's, which includes the first picture (previousCodec
        // starts at kNone), or after a long gap.
        const bool key = p.codec == kH264 ? isSourceKey(kH264, p.payload) : p.codec != previousCodec || longGap;
        previousCodec = p.codec;
        // When a stream's first picture comes after the recording's first stamp, a blank key
        // picture fills the start at firstStamp.
        if (entries.empty()) {
            if (p.time > firstStamp)
                entries.push_back({firstStamp, true, -1});
        } else if (p.time > entries.back().time) {
            const uint32_t gap = p.time - entries.back().time;
            // A blank goes 30 after the previous entry only before a key picture at least 6001
            // later. For example, entries at 1000 and a key at 8000 give a blank at 1030.
            if (key && gap >= 6001)
                entries.push_back({entries.back().time + 30, true, -1});
        }
        entries.push_back({p.time, key, int(i)});
    }
    return entries;
}

// Mean PSNR of a track's re-encoded pictures against FFmpeg's decoding of
// the source pictures they came from.
double trackPsnr(const std::string& movie, int track, const std::vector<SourcePicture>& pictures,
                 const std::vector<Entry>& entries, size_t samples, const std::string& scratch)
{
    const std::string annexB = scratch + "/track" + std::to_string(track) + ".h264";
    // Copies the track's H.264 samples without re-encoding into an Annex B file, so they can be
    // decoded in order with the parser.
    const auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie, "-map", "0:v:" + std::to_string(track),
                        "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", annexB});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto decoded = decodeElementaryStream(readFile(annexB), "h264");
    EXPECT_EQ(decoded.size(), samples) << "pictures decoded from the track";

    std::unique_ptr<PictureDecoder> reference;
    int referenceCodec = kNone;
    double sum = 0;
    int compared = 0;
    // decoded and entries share an index, so blank entries (source -1) are skipped by position.
    for (size_t k = 0; k < std::min(samples, decoded.size()); ++k) {
        if (entries[k].source < 0)
            continue;
        const SourcePicture& src = pictures[size_t(entries[k].source)];
        // A fresh "h263" decoder starts at every codec change; it decodes both H.263 and H.263+
        // sources.
        if (src.codec != referenceCodec) {
            reference = std::make_unique<PictureDecoder>("h263");
            referenceCodec = src.codec;
        }
        // H.264 source pictures are not compared, but they still update referenceCodec, so the
        // next H.263 picture gets a new decoder.
        if (src.codec == kH264)
            continue;
        FramePtr want = reference->decode(src.payload);
        if (!want) {
            ADD_FAILURE() << "FFmpeg could not decode source picture " << entries[k].source;
            continue;
        }
        sum += psnr(decoded[k].get(), want.get());
        ++compared;
    }
    // Returns 0 when no picture could be compared.
    return compared ? sum / compared : 0;
}

struct Case {
    const char* name;
    std::vector<std::string> fixture;
};

class ConvertH263 : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertH263, MoviesDecodeWithEveryPictureInPlace)
{
    const Case& c = GetParam();
    TempDir dir;
    const std::string rec = dir.file("call.lumo");
    std::vector<std::string> args{"-o", rec};
    args.insert(args.end(), c.fixture.begin(), c.fixture.end());
    makeFixture(args);
    const Source src = readSource(rec);

    // Bit s is set for each stream that kept a picture, matching the bit order of layout types.
    uint32_t mask = 0;
    for (int s = 0; s < 3; ++s)
        if (!src.streams[size_t(s)].empty())
            mask |= 1u << s;
    lumo::LayoutFile layouts(QString::fromStdString(binDir() + "/layout.ini"));
    int layout = -1;
    // Picks the first listed layout whose types equal the mask exactly.
    for (int id : layouts.layoutsFor(mask))
        if (layouts.types(id) == mask && layout < 0)
            layout = id;
    ASSERT_GE(layout, 0) << "no layout shows streams " << mask;

    const auto r = convtest::runConverter({"-i", rec, "-L", "1", std::to_string(layout)}, dir.file("home"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The converter names the movie after the input and the layout's description.
    const std::string movie = dir.file("call_" + layouts.description(layout).toStdString() + ".mov");

    const auto streams = convtest::probeStreams(movie);
    EXPECT_EQ(convtest::ffmpegDecodeErrors(movie), "");
    std::string gstLog;
    EXPECT_TRUE(convtest::gstreamerDecodes(movie, int(streams.size()), gstLog)) << gstLog;

    const auto packets = convtest::probePackets(movie);
    // track advances only for streams that kept pictures, so movie tracks follow stream order with
    // empty streams left out.
    int track = 0;
    for (int s = 0; s < 3; ++s) {
        const auto& pictures = src.streams[size_t(s)];
        if (pictures.empty())
            continue;
        SCOPED_TRACE(kStreamNames[s]);
        ASSERT_LT(size_t(track), streams.size());
        EXPECT_EQ(streams[size_t(track)].codec, "h264");
        // The track reports the stream's own picture size, blank pictures and all.
        PictureDecoder first(pictures[0].codec == kH264 ? "h264" : "h263");
        const FramePtr firstPicture = first.decode(pictures[0].payload);
        ASSERT_TRUE(firstPicture);
        EXPECT_EQ(streams[size_t(track)].width, firstPicture->width);
        EXPECT_EQ(streams[size_t(track)].height, firstPicture->height);
        const auto entries = expectedEntries(pictures, src.firstStamp);
        const auto& got = packets.at(track);
        ASSERT_EQ(got.size(), entries.size()) << "every picture, the last one too";
        for (size_t k = 0; k < got.size(); ++k) {
            // Times are relative to the first entry, which may be a leading blank.
            EXPECT_EQ(got[k].pts, int64_t(entries[k].time - entries[0].time)) << "sample " << k;
            EXPECT_EQ(got[k].key, entries[k].key) << "sample " << k;
        }
        bool reencoded = false;
        for (const auto& p : pictures)
            reencoded = reencoded || p.codec != kH264;
        // Quality is checked only when at least one picture was re-encoded; pure H.264 streams are
        // copied.
        if (reencoded) {
            const double meanPsnr = trackPsnr(movie, track, pictures, entries, got.size(), dir.path());
            std::printf("%s %s: mean PSNR %.2f dB against FFmpeg's decoding of the source\n", c.name,
                        kStreamNames[s], meanPsnr);
            // Measured 54.8 to 68.6 dB on the fixture content at its bit rates.
            EXPECT_GE(meanPsnr, 45.0);
        }
        ++track;
    }
}

// Each case's name becomes its test name; the remaining strings are fixture tool options.
INSTANTIATE_TEST_SUITE_P(
    Recordings, ConvertH263,
    ::testing::Values(
        Case{"h263_standard_sizes",
             {"--duration", "3000", "--local", "h263:176x144:15:128", "--remote", "h263:352x288:15:256",
              "--content", "h263:704x576:5:384"}},
        Case{"h263p_other_sizes",
             {"--duration", "3000", "--local", "h263p:640x480:15:384", "--remote", "h263p:320x240:15:256",
              "--content", "h263p:1280x720:5:512"}},
        Case{"mixed_h263_h264",
             {"--duration", "3000", "--local", "h264:352x288:15:256", "--remote", "h263:128x96:15:64",
              "--content", "h263p:800x600:5:256"}},
        Case{"codec_changes",
             {"--streams", "local,remote,audio", "--duration", "4000", "--local", "h263:352x288:15:256",
              "--codec-change", "local:1500:h263p", "--remote", "h264:352x288:15:256",
              "--codec-change", "remote:2000:h263"}},
        Case{"gaps_over_6s",
             {"--streams", "local,remote,audio", "--duration", "16000", "--local", "h263:176x144:15:128",
              "--remote", "h263p:352x288:15:256", "--gap", "local:1000:7000", "--gap", "remote:1000:12000"}},
        Case{"gap_over_30s",
             {"--streams", "local,remote,audio", "--duration", "34000", "--local", "h263:176x144:15:128",
              "--remote", "h263p:176x144:5:64", "--gap", "local:1000:31000"}},
        Case{"late_first_picture",
             {"--streams", "local,remote,audio", "--duration", "4000", "--local", "h263:352x288:15:256",
              "--remote", "h263p:352x288:15:256", "--gap", "local:0:2000", "--gap", "remote:0:500"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
