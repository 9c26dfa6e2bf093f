// The converter's parts in-process: start-code repackaging, blank pictures,
// the command-line reader, the delivered layouts and the engine's stream buffers.
#include "ConvertEngine.h"
#include "ConverterConfig.h"
#include "LayoutFile.h"
#include "TestSupport.h"
#include "SpsReader.h"
#include "transcode/BlankFrames.h"
#include "transcode/NalUnits.h"

#include <gtest/gtest.h>

#include <optional>

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <filesystem>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

struct NalCase {
    const char* name;
    Bytes in;
    bool ok;
    Bytes out;
};

// Each case runs the converter on one input and checks the return value. The output is compared
// only when conversion succeeds. Three inputs must fail: an input that does not open with a start
// code, a start code with nothing after it, and an empty input.
TEST(NalUnits, StartCodesOfBothLengthsBecomeLengths)
{
    const std::vector<NalCase> cases = {
        {"four-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, true, {0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3}},
        // libx264: SPS and PPS after 4-byte codes, the slices after 3-byte codes.
        {"mixed codes",
         {0, 0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68, 8, 0, 0, 1, 0x65, 7, 7, 0, 0, 1, 0x65, 6},
         true,
         {0, 0, 0, 2, 0x67, 9, 0, 0, 0, 2, 0x68, 8, 0, 0, 0, 3, 0x65, 7, 7, 0, 0, 0, 2, 0x65, 6}},
        {"leading three-byte code", {0, 0, 1, 0x41, 5, 5}, true, {0, 0, 0, 3, 0x41, 5, 5}},
        {"trailing zeros dropped", {0, 0, 0, 1, 0x41, 5, 0, 0}, true, {0, 0, 0, 2, 0x41, 5}},
        {"emulation bytes stay", {0, 0, 0, 1, 0x41, 0, 0, 3, 1}, true, {0, 0, 0, 5, 0x41, 0, 0, 3, 1}},
        {"no start code", {1, 0, 0, 1, 0x41}, false, {}},
        {"start code only", {0, 0, 0, 1}, false, {}},
        {"empty", {}, false, {}},
    };
    // The length in the "trailing zeros" case is 2, so zero bytes after the last unit are not
    // counted. The 0,0,3 inside a unit is counted in its length of 5 and passed through unchanged.
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(lumo::annexBToLengthPrefixed(c.in.data(), c.in.size(), out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.name;
        }
    }
}

// Blank pictures: uniform key pictures made by our encoder at the size of the
// stream they stand in, dark grey for content and black for the cameras.
TEST(BlankFrames, DecodableKeyPicturesAtTheStreamsSize)
{
    // One requested picture size and the size the decoder must report. An odd width or height
    // comes back one larger.
    struct SizeCase {
        uint32_t width, height;   // asked for
        int decodedW, decodedH;   // made (odd sizes go up to even ones)
    };
    const SizeCase sizes[] = {{640, 480, 640, 480}, {1280, 720, 1280, 720}, {176, 144, 176, 144},
                              {200, 120, 200, 120}, {640, 360, 640, 360}, {321, 241, 322, 242}};
    lumo::BlankFrames blanks;
    for (const SizeCase& c : sizes) {
        // Streams 0 and 2 are checked separately because the expected centre brightness differs
        // between them.
        for (int stream : {0, 2}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stream " + std::to_string(stream));
            lumo::BlankFrame blank;
            // For fills blank and returns false for sizes it cannot make, as the checks after the
            // loop show.
            ASSERT_TRUE(blanks.For(stream, c.width, c.height, blank));
            // The blank picture is length-prefixed. Splitting it must give an SPS, a PPS and then
            // only IDR slices, so that a decoder can start from it alone.
            const auto units = lumo::lengthPrefixedUnits(blank.data, blank.size);
            ASSERT_GE(units.size(), 3u);
            EXPECT_EQ(units[0].type(), lumo::kNalSps);
            EXPECT_EQ(units[1].type(), lumo::kNalPps);
            for (size_t u = 2; u < units.size(); ++u)
                EXPECT_EQ(units[u].type(), lumo::kNalIdr);
            // The SPS and PPS fields are compared as pointers, so they point into the picture's
            // own data and are not separate buffers.
            EXPECT_EQ(blank.sps, units[0].data);
            EXPECT_EQ(blank.spsLength, units[0].size);
            EXPECT_EQ(blank.pps, units[1].data);
            EXPECT_EQ(blank.ppsLength, units[1].size);
            lumo::SpsSize spsSize;
            // The size written in the SPS is the decoded size, e.g. 322x242 for a request of
            // 321x241.
            ASSERT_TRUE(lumo::ReadSpsSize(blank.sps, blank.spsLength, spsSize));
            EXPECT_EQ(int(spsSize.width), c.decodedW);
            EXPECT_EQ(int(spsSize.height), c.decodedH);

            // Back to start-code form and through FFmpeg's decoder.
            Bytes annexB;
            // Every unit gets a four-byte start code again, since FFmpeg's H.264 decoder is given
            // start-code input here.
            for (const auto& u : units) {
                annexB.insert(annexB.end(), {0, 0, 0, 1});
                annexB.insert(annexB.end(), u.data, u.data + u.size);
            }
            // The zero padding lies past the packet's stated size, which leaves it out, as FFmpeg
            // requires padding after input buffers.
            annexB.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
            AVCodecContext* ctx = avcodec_alloc_context3(codec);
            ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
            AVPacket* pkt = av_packet_alloc();
            pkt->data = annexB.data();
            pkt->size = int(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            AVFrame* frame = av_frame_alloc();
            ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
            // A null packet puts the decoder into draining, so the one picture is returned without
            // any further input.
            avcodec_send_packet(ctx, nullptr);
            ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
            EXPECT_EQ(frame->width, c.decodedW);
            EXPECT_EQ(frame->height, c.decodedH);
            EXPECT_EQ(frame->key_frame, 1);
            // This takes the luma sample at the centre of plane 0, using the row stride (linesize)
            // rather than the width.
            const int luma = frame->data[0][(frame->height / 2) * frame->linesize[0] + frame->width / 2];
            // Stream 2 must come out near 40 and the other streams near 16, within 2 either way.
            EXPECT_NEAR(luma, stream == 2 ? 40 : 16, 2);
            av_frame_free(&frame);
            av_packet_free(&pkt);
            avcodec_free_context(&ctx);

            // Made once: the same size gives the same picture again.
            lumo::BlankFrame again;
            // The data pointer is the same on the second call, so pictures are cached per stream
            // and size rather than encoded again.
            ASSERT_TRUE(blanks.For(stream, c.width, c.height, again));
            EXPECT_EQ(again.data, blank.data);
        }
    }
    // The two camera streams share their blank pictures; sizes no picture can have give none.
    lumo::BlankFrame camera0, camera1, none;
    // Streams 0 and 1 return the same data pointer, so they share one cache entry.
    ASSERT_TRUE(blanks.For(0, 176, 144, camera0));
    ASSERT_TRUE(blanks.For(1, 176, 144, camera1));
    EXPECT_EQ(camera0.data, camera1.data);
    // A zero width and an 8192x8192 size both make For return false.
    EXPECT_FALSE(blanks.For(0, 0, 480, none));
    EXPECT_FALSE(blanks.For(2, 8192, 8192, none));
}

// One command line together with every field the parser should produce for it.
struct LineCase {
    QStringList args;
    lumo::CommandLine::Mode mode;
    QString input, output;
    QList<int> layouts;
    bool socket;
    int port;
};

TEST(CommandLine, OptionsAndTheirValues)
{
    using M = lumo::CommandLine::Mode;
    // A path with non-ASCII characters in base64 form, used as the value of -u, /U and /o.
    const QString b64 = lumo::encodeBase64Path(QStringLiteral("/tmp/é ü/会.lumo"));
    // Rules these rows pin down: -h with -v gives Batch, not Usage. --help wins even after -i. A
    // value after -o is taken literally even when it looks like an option. -L reads a count and
    // then that many ids: "2 4 -q" gives {4,0}, a count larger than the words left gives nothing,
    // and the first -L or -l counts. -s without a value leaves the socket off, while "-s port"
    // turns it on with port 0. Options are case-insensitive and may start with "/".
    const std::vector<LineCase> cases = {
        {{"-h"}, M::Usage, "", "", {}, false, 0},
        {{"-h", "-v"}, M::Batch, "", "", {}, false, 0},
        {{"-h", "-x"}, M::Refused, "", "", {}, false, 0},
        {{"--help"}, M::Usage, "", "", {}, false, 0},
        {{"-i", "a", "--help"}, M::Usage, "", "", {}, false, 0},
        {{"--version"}, M::Version, "", "", {}, false, 0},
        {{"/Q"}, M::Refused, "", "", {}, false, 0},
        {{"-i", "a", "--xyz"}, M::Refused, "", "", {}, false, 0},
        {{"-i", "a", "-L", "x", "-q"}, M::Refused, "", "", {}, false, 0},
        {{"-i", "a", "-o", "-x"}, M::Single, "a", "-x", {}, false, 0},
        {{"-i", "a", "-o", "--help"}, M::Single, "a", "--help", {}, false, 0},
        {{"-i", "a", "-L", "2", "4", "-q"}, M::Single, "a", "", {4, 0}, false, 0},
        {{"-i", "a", "-L", "5", "4", "/q"}, M::Single, "a", "", {}, false, 0},
        {{"-i", "a", "-f", "-z", "-", "/1", "-ii"}, M::Single, "a", "", {}, false, 0},
        {{}, M::Batch, "", "", {}, false, 0},
        {{"-i"}, M::Nothing, "", "", {}, false, 0},
        {{"-i", "a.lumo", "-u"}, M::Single, "a.lumo", "", {}, false, 0},
        {{"-u", b64, "-I", "b.lumo"}, M::Single, "b.lumo", "", {}, false, 0},
        {{"/U", b64, "/o", b64, "/S", "4500"}, M::Single, "/tmp/é ü/会.lumo", "/tmp/é ü/会.lumo", {}, true, 4500},
        {{"-i", "a", "-o", "o.mov", "-L", "3", "2", "3", "11"}, M::Single, "a", "o.mov", {2, 3, 11}, false, 0},
        {{"-i", "a", "-L", "3", "2", "3"}, M::Single, "a", "", {}, false, 0},
        {{"-i", "a", "-L", "0", "2"}, M::Single, "a", "", {}, false, 0},
        {{"-i", "a", "-L", "x", "2"}, M::Single, "a", "", {}, false, 0},
        {{"-i", "a", "-l", "1", "4", "/L", "1", "5"}, M::Single, "a", "", {4}, false, 0},
        {{"-i", "a", "-s"}, M::Single, "a", "", {}, false, 0},
        {{"-i", "a", "-s", "port"}, M::Single, "a", "", {}, true, 0},
        {{"-i", "a", "-ii", "b", "i"}, M::Single, "a", "", {}, false, 0},
    };
    for (const auto& c : cases) {
        const auto cl = lumo::parseCommandLine(c.args);
        const QString what = c.args.join(' ');
        EXPECT_EQ(cl.mode, c.mode) << what.toStdString();
        EXPECT_EQ(cl.request.input, c.input) << what.toStdString();
        EXPECT_EQ(cl.request.output, c.output) << what.toStdString();
        EXPECT_EQ(cl.request.layouts, c.layouts) << what.toStdString();
        EXPECT_EQ(cl.socketOn, c.socket) << what.toStdString();
        EXPECT_EQ(cl.port, c.port) << what.toStdString();
    }
    // Words that are not numbers are skipped, and signs are kept.
    EXPECT_EQ(lumo::parseLayoutText(QStringLiteral(" 1  2 x 12 -3")), (QList<int>{1, 2, 12, -3}));
}

TEST(CommandLine, MovieFormatOption)
{
    using lumo::MovieFormat;
    struct {
        QStringList args;
        std::optional<MovieFormat> format; // as given on the command line
        MovieFormat requested;             // the single request's format
        QString unknown;
    } const cases[] = {
        {{"-i", "a"}, std::nullopt, MovieFormat::Mov, ""},
        {{"-i", "a", "-f", "mp4"}, MovieFormat::Mp4, MovieFormat::Mp4, ""},
        {{"/F", "MP4", "-i", "a"}, MovieFormat::Mp4, MovieFormat::Mp4, ""},
        {{"-i", "a", "-f", "mov", "-f", "mp4"}, MovieFormat::Mov, MovieFormat::Mov, ""}, // the first one counts
        {{"-i", "a", "-f"}, std::nullopt, MovieFormat::Mov, ""},                        // no value: absent
        {{"-i", "a", "-f", "avi"}, std::nullopt, MovieFormat::Mov, "avi"},
        {{"-f", "mp4"}, MovieFormat::Mp4, MovieFormat::Mov, ""}, // batch: for the items
    };
    // format holds the first -f value even in batch mode. A value it does not know leaves format
    // empty and is kept as text in unknownFormat.
    for (const auto& c : cases) {
        const auto cl = lumo::parseCommandLine(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(cl.format, c.format) << what;
        EXPECT_EQ(cl.unknownFormat, c.unknown) << what;
        // The request is only filled in Single mode. In the batch row it keeps the default Mov
        // while format says Mp4.
        if (cl.mode == lumo::CommandLine::Mode::Single) {
            EXPECT_EQ(cl.request.format, c.requested) << what;
            EXPECT_EQ(cl.request.unknownFormat, c.unknown) << what;
        }
    }
}

TEST(CommandLine, VerboseFormatAndTheRefusedOption)
{
    auto cl = lumo::parseCommandLine({"-i", "a", "/V", "-f", "mp4"});
    EXPECT_TRUE(cl.verbose);
    EXPECT_EQ(cl.format, lumo::MovieFormat::Mp4);
    // The word after -o is consumed as its value before it can be read as an option.
    cl = lumo::parseCommandLine({"-i", "a", "-o", "-v"}); // -v is the output path here
    EXPECT_FALSE(cl.verbose);
    EXPECT_EQ(cl.request.output, "-v");
    // refusedOption names the first unknown option, "-Q", not the "-x" that follows it.
    cl = lumo::parseCommandLine({"-i", "a", "-Q", "-x"});
    EXPECT_EQ(cl.mode, lumo::CommandLine::Mode::Refused);
    EXPECT_EQ(cl.refusedOption, "-Q");
}

TEST(Layouts, DeliveredLayoutsShowWhatTheirIdsPromise)
{
    // layout.ini is read from the folder of the built binaries.
    const lumo::LayoutFile layouts(QString::fromStdString(lumotest::binDir() + "/layout.ini"));
    ASSERT_TRUE(layouts.exists());
    // Ids 3-5 Near+Far, 6-8 Near+Content, 9-10 Far+Content, 11-13 all three.
    const uint32_t arranged[14] = {0, 0, 0, 3, 3, 3, 5, 5, 5, 6, 6, 7, 7, 7};
    for (int id = 3; id <= 13; ++id)
        EXPECT_EQ(layouts.types(id), arranged[id]) << id;
    // Defaults: a layout that shows exactly the recording's streams; 0, 3 and 11 as the player picks.
    for (uint32_t mask = 1; mask <= 7; ++mask)
        EXPECT_EQ(layouts.types(layouts.defaultLayout(mask)), mask) << mask;
    EXPECT_EQ(layouts.defaultLayout(1), 0);
    EXPECT_EQ(layouts.defaultLayout(3), 3);
    EXPECT_EQ(layouts.defaultLayout(7), 11);

    // This becomes true once any layout has one stream's box lying entirely inside another box of
    // the same layout.
    bool pictureInPicture = false;
    std::set<QString> descriptions;
    ASSERT_GT(layouts.layoutCount(), 13);
    for (int id = 0; id < layouts.layoutCount(); ++id) {
        const uint32_t t = layouts.types(id);
        EXPECT_TRUE(t >= 1 && t <= 7) << id;
        // insert returns false for a description already seen, which catches duplicates.
        EXPECT_TRUE(descriptions.insert(layouts.description(id)).second) << "movie names must differ: " << id;
        EXPECT_TRUE(fs::exists(lumotest::binDir() + "/img/" + layouts.imageName(id).toStdString() + ".png")) << id;
        std::vector<lumo::LayoutBox> boxes;
        // Only streams whose bit is set in the layout's mask are given a box.
        for (int s = 0; s < 3; ++s) {
            if (!(t & (1u << s)))
                continue;
            const auto b = layouts.box(id, s);
            EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.w > 0 && b.h > 0) << id << "/" << s;
            boxes.push_back(b);
        }
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = 0; j < boxes.size(); ++j)
                if (i != j && boxes[j].x >= boxes[i].x && boxes[j].y >= boxes[i].y &&
                    boxes[j].x + boxes[j].w <= boxes[i].x + boxes[i].w && boxes[j].y + boxes[j].h <= boxes[i].y + boxes[i].h)
                    pictureInPicture = true;
    }
    EXPECT_TRUE(pictureInPicture);
    // The player's listing rule: Far+Content fits a full recording, not Near+Content.
    const auto fitting = layouts.layoutsFor(5);
    EXPECT_EQ(std::count(fitting.begin(), fitting.end(), 9), 0);
    EXPECT_EQ(std::count(fitting.begin(), fitting.end(), 6), 1);
    // The movie name is the base name, "_", the layout name and ".mov".
    EXPECT_EQ(lumo::LayoutFile::movieName(QStringLiteral("D:/rec/meeting"), QStringLiteral("PiP")),
              QStringLiteral("D:/rec/meeting_PiP.mov"));
}

TEST(StreamBuffers, WritesOfAnySizeKeepTheirOrder)
{
    // The temporary folder serves as the user folder, so everything the engine leaves behind can
    // be checked there.
    lumotest::TempDir dir;
    const QString user = QString::fromStdString(dir.path());
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), user, false);
    ASSERT_TRUE(engine.PrepareConversion());
    // big exceeds one buffer and c falls 500 bytes short of one, so the writes cross buffer
    // boundaries both inside a single write and between writes.
    const uint64_t big = lumo::CConvertEngine::kStreamBufferSize + 12345;
    Bytes a(1000, 1), b(big), c(lumo::CConvertEngine::kStreamBufferSize - 500, 3), d(700, 4);
    // Each byte of b depends on its position, so any reordering or lost chunk changes the file.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i * 7);
    // Audio (index 3) always has a buffer; video streams not shown have none.
    EXPECT_FALSE(engine.WriteStreamData(0, a.data(), a.size(), lumo::StreamTarget::Parse));
    for (const Bytes* part : {&a, &b, &c, &d})
        ASSERT_TRUE(engine.WriteStreamData(3, part->data(), part->size(), lumo::StreamTarget::Parse));
    // Flushing writes out the partly filled last buffer. Without it the file would miss the tail
    // of d.
    ASSERT_TRUE(engine.FlushStreamData(lumo::StreamTarget::Parse));
    Bytes expected;
    for (const Bytes* part : {&a, &b, &c, &d})
        expected.insert(expected.end(), part->begin(), part->end());
    // The audio stream's Parse output is the file "audio" in the run folder, holding a, b, c and d
    // back to back.
    EXPECT_TRUE(lumotest::readFile(engine.runFolder().toStdString() + "/audio") == expected);
    engine.ReleaseConversion();
    EXPECT_TRUE(fs::is_empty(dir.path())) << "released conversions leave no temporary file";
}

} // namespace

namespace {

TEST(Engine, ProgressValuesOfAConversionWithTwoLayouts)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    // A fixture recording lasting 2000 units of the fixture's duration option is written as
    // call.lumo.
    lumotest::makeFixture({"-o", rec, "--duration", "2000"});
    const QString user = QString::fromStdString(dir.file("user"));
    fs::create_directories(user.toStdString());
    lumo::CConvertEngine engine(QString::fromStdString(lumotest::binDir() + "/"), user, false);

    // A recording that cannot be opened: code 1, no progress value, no temporary file.
    EXPECT_EQ(engine.StartConversion(QString::fromStdString(dir.file("none.lumo")), QString(), {0}), 1);
    EXPECT_TRUE(engine.progressHistory().empty());
    EXPECT_TRUE(fs::is_empty(user.toStdString()));

    const QString in = QString::fromStdString(rec);
    const QList<int> layouts{0, 3};
    ASSERT_EQ(engine.CheckPath(in, QString()), 0);
    ASSERT_EQ(engine.CheckSpace(in, QString(), layouts), 0);
    // 15 sets bits 0 to 3, so all four streams are present. Layouts 0 and 3 use Near and Far, and
    // with sound that makes 1+2+8 = 11, leaving Content unused.
    EXPECT_EQ(engine.streamMask(), 15u);
    EXPECT_EQ(engine.usedStreamMask(), 11u); // Near, Far and the sound
    // Twice in one run: each conversion starts afresh.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(engine.StartConversion(in, QString(), layouts), 0);
        // The second run reports the same sequence, so the history is cleared at each start rather
        // than appended to.
        EXPECT_EQ(engine.progressHistory(), (std::vector<int>{101, 195, 197, 200, 300}));
        // The output base is the recording path without its extension, and each movie adds "_" and
        // the layout name to it.
        EXPECT_EQ(engine.outBase().toStdString(), dir.file("call"));
        EXPECT_TRUE(fs::is_empty(user.toStdString()));
    }
    EXPECT_TRUE(fs::exists(dir.file("call_Near.mov")));
    EXPECT_TRUE(fs::exists(dir.file("call_Near-Far.mov")));
}

} // namespace
