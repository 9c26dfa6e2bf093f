// The batch list converted several items at a time (-j): the same movies and
// result codes as one after another, an item that fails ending the batch as
// it does then, whole lines in the shared log, room on the disks for every
// item running at once, and a cancel that ends every running item cleanly.
#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

// What an item's conversion ended with, as its console lines say.
const std::regex kResultLine(R"(^(?:\[(\d+)\] )?(Success !! |(?:checkpath|checkspace|convert) error:\d+)$)");

// Each item's result line, by item number. Untagged lines (one after
// another) belong to the items in turn.
std::map<int, std::string> itemResults(const std::string& output)
{
    std::map<int, std::string> results;
    std::istringstream lines(output);
    int untagged = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kResultLine))
            results[m[1].matched ? std::stoi(m[1]) : ++untagged] = m[2];
    }
    return results;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

class BatchSideBySide : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = dir.file("bin");
        copyProgram(bin);
        home = dir.file("home");
    }

    std::string makeRecording(const std::string& name, const std::vector<std::string>& options)
    {
        const std::string path = dir.file(name + ".lumo");
        std::vector<std::string> args{"-o", path};
        args.insert(args.end(), options.begin(), options.end());
        lumotest::makeFixture(args);
        return path;
    }

    struct Item {
        std::string input, output, layouts, format;
    };
    void writeList(const std::vector<Item>& items, bool log = false)
    {
        std::string text = log ? "[Log]\nSwitch=1\n" : "";
        text += "[FileList]\nItemNum=" + std::to_string(items.size()) + "\n";
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            text += "Input" + n + "=" + items[i].input + "\nOutput" + n + "=" + items[i].output + "\nLayout" + n + "="
                + items[i].layouts + "\n";
            if (!items[i].format.empty())
                text += "Format" + n + "=" + items[i].format + "\n";
        }
        ASSERT_TRUE(lumotest::writeFile(bin + "/config.ini", std::vector<uint8_t>(text.begin(), text.end())));
    }
    lumotest::RunResult runBatch(const std::vector<std::string>& args)
    {
        return runConverter(args, home, bin + "/lumoconverter");
    }

    lumotest::TempDir dir;
    std::string bin, home;
};

} // namespace

// Good items around a missing, a damaged or no bad item: converted three at a
// time, the batch gives what it gives one after another - the same movies with
// the same tracks and packets, the same result for each item up to the first
// failing one, the same exit code; the items after that one are not converted.
TEST_F(BatchSideBySide, GivesTheMoviesAndCodesOfOneAfterAnother)
{
    const std::vector<Item> good = {
        {makeRecording("a", {"--duration", "2000", "--local", "h263:352x288:15:256", "--remote", "h264:352x288:15:256"}),
         "a.mov", "3", ""},
        {makeRecording("b", {"--duration", "2000", "--streams", "local,audio", "--seed", "2"}), "b.mov", "", "mp4"},
        {makeRecording("c", {"--duration", "2000", "--streams", "local,content,audio", "--local",
                             "h263p:352x288:15:256", "--content", "h264:640x480:5:256", "--seed", "3"}),
         "c.mov", "", ""},
        {makeRecording("d", {"--duration", "2000", "--streams", "remote,audio", "--seed", "4"}), "d.mov", "1", ""},
    };
    const std::string damaged = makeRecording("damaged", {"--duration", "4000", "--seed", "5"});
    damageMiddleElement(damaged);
    struct Case {
        const char* name;
        int badAt;              // -1: none
        std::string badInput;
        int exitCode;
        const char* badResult;
    } const cases[] = {
        {"all good", -1, "", 0, ""},
        {"missing third", 2, dir.file("missing.lumo"), 1, "checkpath error:1"},
        {"damaged second", 1, damaged, 8, "convert error:8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, lumotest::RunResult> runs;
        for (const std::string jobs : {"1", "3"}) {
            const std::string out = dir.file(std::string(c.name) + "/j" + jobs);
            fs::create_directories(out);
            std::vector<Item> items = good;
            if (c.badAt >= 0)
                items.insert(items.begin() + c.badAt, Item{c.badInput, "bad.mov", "", ""});
            for (Item& item : items)
                item.output = out + "/" + item.output;
            writeList(items);
            runs[jobs] = runBatch({"-j", jobs});
            EXPECT_EQ(runs[jobs].exitCode, c.exitCode) << runs[jobs].output;
            EXPECT_TRUE(listFolder(home + "/Quillonex").empty()) << "temporary files left behind";
        }
        const std::string one = dir.file(std::string(c.name) + "/j1"), three = dir.file(std::string(c.name) + "/j3");
        const std::vector<std::string> movies = sorted(listFolder(one));
        ASSERT_EQ(movies, sorted(listFolder(three)));
        const size_t expected = c.badAt < 0 ? 4 : size_t(c.badAt);
        EXPECT_EQ(movies.size(), expected) << "one movie per good item before the bad one";
        for (const std::string& movie : movies) {
            SCOPED_TRACE(movie);
            const auto streams = probeStreams(one + "/" + movie), streams3 = probeStreams(three + "/" + movie);
            ASSERT_EQ(streams.size(), streams3.size());
            for (size_t s = 0; s < streams.size(); ++s) {
                EXPECT_EQ(streams[s].type, streams3[s].type);
                EXPECT_EQ(streams[s].codec, streams3[s].codec);
                EXPECT_EQ(streams[s].width, streams3[s].width);
                EXPECT_EQ(streams[s].height, streams3[s].height);
            }
            const auto packets = probePackets(one + "/" + movie), packets3 = probePackets(three + "/" + movie);
            ASSERT_EQ(packets.size(), packets3.size());
            for (const auto& [stream, list] : packets) {
                ASSERT_EQ(list.size(), packets3.at(stream).size()) << "stream " << stream;
                for (size_t p = 0; p < list.size(); ++p) {
                    EXPECT_EQ(list[p].pts, packets3.at(stream)[p].pts) << "stream " << stream << " packet " << p;
                    EXPECT_EQ(list[p].key, packets3.at(stream)[p].key) << "stream " << stream << " packet " << p;
                }
            }
            EXPECT_EQ(ffmpegDecodeErrors(three + "/" + movie), "");
        }
        // Each item's result up to the first failing one; after it, nothing
        // is converted: an item there was not started or was cancelled.
        const auto results1 = itemResults(runs["1"].output), results3 = itemResults(runs["3"].output);
        const int last = c.badAt < 0 ? 4 : c.badAt + 1;
        EXPECT_EQ(int(results1.size()), last) << runs["1"].output;
        for (int item = 1; item <= last; ++item)
            EXPECT_EQ(results1.at(item), results3.count(item) ? results3.at(item) : "none") << "item " << item;
        if (c.badAt >= 0) {
            EXPECT_EQ(results1.at(last), c.badResult);
        }
        for (const auto& [item, result] : results3) {
            if (item > last) {
                EXPECT_EQ(result.rfind("convert error:", 0), 0u) << "item " << item << ": " << result;
            }
        }
        // One after another prints what it always printed; side by side tags each line with its item.
        EXPECT_EQ(runs["1"].output.find("[1] "), std::string::npos);
        EXPECT_NE(runs["3"].output.find("[1] Start Convert " + good[0].input + "\n"), std::string::npos)
            << runs["3"].output;
    }
}

// The items' processes share one log: every line whole, tagged with its item.
TEST_F(BatchSideBySide, ItemsWriteWholeLinesToTheOneLog)
{
    const std::string rec = makeRecording("call", {"--duration", "3000"});
    std::vector<Item> items;
    for (int i = 1; i <= 3; ++i)
        items.push_back({rec, dir.file("m" + std::to_string(i) + ".mov"), "0", ""});
    writeList(items, true);
    const auto r = runBatch({"-j", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto bytes = lumotest::readFile(bin + "/ConversionLog.txt");
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_EQ(log.rfind("ExePath = " + bin + "/UserFolder" + home + "/Quillonex\r\n-j\r\n3\r\n", 0), 0u)
        << log.substr(0, 300);
    const std::string end = "\r\nEnd Convert, return 0\r\n\r\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
    for (int i = 1; i <= 3; ++i) {
        const std::string tag = "\r\n[" + std::to_string(i) + "] ";
        for (const char* line : {"Start Check Path------------\r\n", "Start Conversion------------\r\n",
                                 "   1. Parsing file.\r\n", "   3. Create mov file.\r\n", "End Convert, return 0\r\n"})
            EXPECT_NE(log.find(tag + line), std::string::npos) << tag << line;
    }
    // A tag anywhere but at the start of a line means lines were mixed.
    const std::regex midLineTag(R"([^\n]\[\d+\] )");
    EXPECT_FALSE(std::regex_search(log, midLineTag));
    EXPECT_EQ(listFolder(dir.path()).size(), 6u); // bin, home, the recording, three movies
}

// The user folder holds the temporary files of one item but not of two: the
// second item waits for the first to end instead of both failing for want of room.
TEST_F(BatchSideBySide, ItemsStartSideBySideOnlyWhereTheDisksHoldAll)
{
    const std::string rec = makeRecording("big", {"--duration", "6000", "--streams", "local,remote,audio", "--local",
                                                  "h264:640x480:15:1024", "--remote", "h264:640x480:15:1024", "--filler"});
    const RecordingFacts facts = readRecording(rec);
    uint64_t video = 0;
    for (const auto& stream : facts.video)
        for (const Picture& p : stream)
            video += p.size;
    const uint64_t audio = facts.audioPayloads.size();
    // One item writes its video twice and its sound as PCM (4 x) at most; the
    // check asks for 2 x (video + sound) per item.
    SmallFileSystem small(home + "/Quillonex", 2 * video + 4 * audio + 256 * 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_LT(2 * video + 4 * audio + 256 * 1024, 4 * (video + audio)) << "room for one item only";
    writeList({{rec, dir.file("m1.mov"), "3", ""}, {rec, dir.file("m2.mov"), "3", ""}});
    const auto r = runBatch({"-j", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[2] waits for disk space until the running items end\n"), std::string::npos) << r.output;
    for (const char* movie : {"m1_Near-Far.mov", "m2_Near-Far.mov"})
        EXPECT_EQ(ffmpegDecodeErrors(dir.file(movie)), "") << movie;
    EXPECT_TRUE(listFolder(home + "/Quillonex").empty());
}

class BatchCancel : public BatchSideBySide, public ::testing::WithParamInterface<int> {};

// A signal while two items parse: both end as a cancel ends them, no further
// item starts, and neither run folders nor partial movies are left; the movie
// of an earlier run under one of the names is as it was.
TEST_P(BatchCancel, EndsEveryRunningItemAndLeavesNothingBehind)
{
    // Long enough to be parsing still when the signal comes.
    const std::string rec = makeRecording("long", {"--streams", "local,audio", "--duration", "3600000", "--local",
                                                   "h264:176x144:1:16"});
    const std::string out = dir.file("out");
    fs::create_directories(out);
    const std::vector<uint8_t> earlier(4096, 0x5A);
    ASSERT_TRUE(lumotest::writeFile(out + "/m1_Near.mov", earlier));
    std::vector<Item> items;
    for (int i = 1; i <= 3; ++i)
        items.push_back({rec, out + "/m" + std::to_string(i) + ".mov", "0", ""});
    writeList(items);

    auto converter = startConverter({"-j", "2"}, home, bin + "/lumoconverter");
    ASSERT_TRUE(converter->waitForOutput("[2] Parsing file:\n", 600000)) << converter->output();
    ASSERT_TRUE(converter->waitForOutput("[1] Parsing file:\n", 1000)) << converter->output();
    converter->sendSignal(GetParam());
    const lumotest::RunResult r = converter->wait();

    EXPECT_EQ(r.exitCode, 8) << r.output;
    EXPECT_NE(r.output.find("[1] convert error:8\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[2] convert error:8\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[3] "), std::string::npos) << "no third item started:\n" << r.output;
    EXPECT_TRUE(listFolder(home + "/Quillonex").empty()) << "run folders left behind";
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"m1_Near.mov"}) << "no partial movie under any name";
    EXPECT_EQ(lumotest::readFile(out + "/m1_Near.mov"), earlier);
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchCancel, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// -j: a count below 1 or no number at all means the default; the usage text names it.
TEST_F(BatchSideBySide, JobCountOption)
{
    const std::string rec = makeRecording("call", {"--duration", "1500"});
    writeList({{rec, dir.file("m1.mov"), "0", ""}, {rec, dir.file("m2.mov"), "0", ""}});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-j", "0"}, std::vector<std::string>{"/J", "x"}, std::vector<std::string>{"-j"}}) {
        const auto r = runBatch(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(fs::exists(dir.file("m1_Near.mov")) && fs::exists(dir.file("m2_Near.mov"))) << r.output;
        fs::remove(dir.file("m1_Near.mov"));
        fs::remove(dir.file("m2_Near.mov"));
    }
    const auto usage = runBatch({"-h"});
    EXPECT_NE(usage.output.find("   -j  Batch list: how many items to convert at a time (default: the number\n"),
              std::string::npos)
        << usage.output;
}
