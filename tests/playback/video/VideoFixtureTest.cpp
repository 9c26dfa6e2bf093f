// Recordings made by the fixture tool, sent record by record in the local message format: every
// picture of every stream decodes and each stream ends up in its place in its colour.
#include "RecordWalker.h"
#include "RecordingFile.h"
#include "TestSupport.h"
#include "VideoTestSupport.h"
#include "VideoThread.h"
#include "video/VideoLayout.h"
#include "video/VideoMessage.h"

#include <gtest/gtest.h>

#include <map>

using namespace videotest;
using namespace videolayout;

namespace {

// nStream indexes kStreamNames and kStreamColours and sets the stream's bit in the mask.
struct StreamSpec {
    int nStream; // 0 Local, 1 Remote, 2 Content
    std::string strCodec;
    int w, h;
};

// One recording to make. extra is appended after the stream options and --streams.
struct FixtureCase {
    const char* pName;
    std::vector<StreamSpec> streams;
    std::vector<std::string> extra; // further fixture options
};

const FixtureCase kFixtures[] = {
    {"local_only", {{0, "h263", 352, 288}}, {}},
    {"local_content", {{0, "h261", 352, 288}, {2, "h264", 800, 600}}, {}},
    {"local_remote", {{0, "h264", 640, 360}, {1, "h263p", 704, 576}}, {"--gop", "5"}},
    {"all_three", {{0, "h263p", 640, 360}, {1, "h261", 176, 144}, {2, "h264", 1280, 720}}, {}},
    {"codec_change", {{0, "h263", 352, 288}, {1, "h264", 352, 288}}, {"--codec-change", "local:1000:h264"}},
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.pName; }

const char* kStreamNames[] = {"local", "remote", "content"};
// The colour each stream's pictures must show on the screen, by the same index as kStreamNames.
const Colour kStreamColours[] = {Colour::Red, Colour::Green, Colour::Blue};

class VideoFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(VideoFixtureTest, PlaysEveryPictureInPlace)
{
    const FixtureCase& fc = GetParam();
    lumotest::TempDir dir;
    const std::string path = dir.file("call.lumo");
    std::vector<std::string> args = {"-o", path, "--duration", "2000"};
    std::string strStreams;
    unsigned nMask = 0;
    for (const StreamSpec& s : fc.streams) {
        // Builds the comma-joined stream list. For all_three this gives "local,remote,content".
        strStreams += (strStreams.empty() ? "" : ",") + std::string(kStreamNames[s.nStream]);
        args.push_back(std::string("--") + kStreamNames[s.nStream]);
        // One option per stream. For local_only this is --local h263:352x288:10:256.
        args.push_back(s.strCodec + ":" + std::to_string(s.w) + "x" + std::to_string(s.h) + ":10:256");
        // One bit per stream: all_three gives 7 and local_content gives 1|4 = 5.
        nMask |= 1u << s.nStream;
    }
    args.push_back("--streams");
    args.push_back(strStreams);
    args.insert(args.end(), fc.extra.begin(), fc.extra.end());
    lumotest::makeFixture(args);

    lumo::RecordingFile file;
    ASSERT_TRUE(file.open(path));

    CSdlScreen screen;
    ASSERT_TRUE(screen.isOpen()) << screen.errorText();
    CVideoThread video;
    video.setScreen(&screen);
    // Port 0 lets the system choose a free port. listeningPort stays 0 until the socket is bound,
    // which is why the next step polls it.
    video.setListenPort(0);
    video.start();
    ASSERT_TRUE(eventually([&] { return video.listeningPort() != 0; }));
    CVideoSender sender;
    ASSERT_TRUE(sender.connectTo(video.listeningPort()));

    // What the reader does, minus the timing: headers and pictures in file order.
    lumo::RecordWalker walker(file, lumo::readDataEnd(file));
    uint64_t nPictures = 0;
    int nHeaders = 0;
    std::vector<uint8_t> payload;
    for (bool bMore = true; bMore;) {
        switch (walker.next()) {
        case lumo::RecordWalker::Step::Header: {
            int codes[3] = {0, 0, 0};
            unsigned nHeaderMask = 0;
            for (const auto& d : walker.header().codecs) {
                // Content header entries go to slot 2 and video entries (streamType 0) to their
                // subType. All other entries, audio among them, become -1 and are skipped.
                const int nStream = d.streamType == 2 ? 2 : d.streamType == 0 ? d.subType : -1;
                if (nStream < 0 || nStream > 2)
                    continue;
                codes[nStream] = d.codec;
                nHeaderMask |= 1u << nStream;
            }
            EXPECT_EQ(nHeaderMask, nMask);
            // A codec change in the recording gives another header, so nHeaders can be more than
            // 1.
            ASSERT_TRUE(sender.send(videomsg::makeHeader(nHeaderMask, codes[0], codes[1], codes[2])));
            ++nHeaders;
            break;
        }
        case lumo::RecordWalker::Step::Element: {
            const auto& e = walker.element();
            if (e.streamType == 1)
                break; // audio goes elsewhere
            // Content pictures go to stream 2 and other video to its subType, the same mapping as
            // in the header.
            const int nStream = e.streamType == 2 ? 2 : e.subType;
            ASSERT_TRUE(walker.readPayload(payload));
            ASSERT_TRUE(sender.send(videomsg::makeFrame(nStream, payload.data(), payload.size())));
            ++nPictures;
            break;
        }
        // Any other step, such as the end of the data or an error, ends the walk.
        default: bMore = false; break;
        }
    }
    ASSERT_GE(nHeaders, 1);
    ASSERT_GE(nPictures, 20u);
    // Waits until every picture sent has been counted as decoded or failed, so the exact counts
    // below are final.
    ASSERT_TRUE(eventually([&] { return video.decodedCount() + video.failedCount() >= nPictures; }));
    EXPECT_EQ(video.failedCount(), 0u);
    EXPECT_EQ(video.decodedCount(), nPictures);

    // The last picture of each stream: its colour with a small white square, black bars around.
    const RgbImage image = screen.readPixels();
    const auto positions = layoutPositions(streamSetFromMask(nMask), 0);
    for (const StreamSpec& s : fc.streams) {
        const int p = positions[static_cast<size_t>(s.nStream)];
        // The picture is fitted into its place keeping its shape. Bars outside the fit must be
        // black. Inside, fewer than one fifth of the pixels may differ, which leaves room for the
        // white square. For example, 352x288 in position 5 fits to 234x192, so at most 8985 pixels
        // may be wrong.
        const ScreenRect fitted = fitPicture(p, s.w, s.h);
        const PlaceCheck check = checkPlace(image, positionRect(p), fitted, kStreamColours[s.nStream]);
        EXPECT_EQ(check.nWrongOutside, 0) << kStreamNames[s.nStream];
        EXPECT_LT(check.nWrongInside, static_cast<long>(fitted.w) * fitted.h / 5)
            << kStreamNames[s.nStream] << ": " << check.toString();
    }

    // The end message lets the video thread finish within the 60 s wait.
    sender.send(videomsg::makeEnd());
    EXPECT_TRUE(video.wait(QDeadlineTimer(60000)));
}

INSTANTIATE_TEST_SUITE_P(Recordings, VideoFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.pName); });

} // namespace
