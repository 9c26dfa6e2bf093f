// The FFmpeg libraries' messages: on the console only with -v, errors in the
// conversion log as well, a repeated line once with its count, and at most a
// few lines of each kind, however many a damaged stream brings.
#include "ConversionLog.h"
#include "LibraryMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

extern "C" {
#include <libavutil/log.h>
}

#include <string>
#include <vector>

namespace {

// Collects the lines given to the console and log callbacks so tests can count them; make's
// callbacks capture this, so a Sinks must outlive the LibraryMessages it returns.
struct Sinks {
    std::vector<std::string> console, log;
    lumo::LibraryMessages make(bool verbose)
    {
        return lumo::LibraryMessages(
            verbose, [this](const std::string& l) { console.push_back(l); }, [this](const std::string& l) { log.push_back(l); });
    }
};

// Only the addresses of these two constants go to Take as a message's kind, so two distinct
// objects give two kinds that are counted and capped apart.
const char kKindA = 'a', kKindB = 'b';

} // namespace

TEST(LibraryMessages, WhereEachLevelGoes)
{
    struct Case {
        bool verbose;
        int level;
        bool console, log;
    };
    // Without verbose, only errors reach a sink, and that sink is the log; with verbose, fatal and
    // error go to both, warning and info to the console only, verbose and debug to neither.
    const Case cases[] = {
        {false, AV_LOG_ERROR, false, true},   {false, AV_LOG_WARNING, false, false}, {false, AV_LOG_INFO, false, false},
        {true, AV_LOG_FATAL, true, true},     {true, AV_LOG_ERROR, true, true},      {true, AV_LOG_WARNING, true, false},
        {true, AV_LOG_INFO, true, false},     {true, AV_LOG_VERBOSE, false, false},  {true, AV_LOG_DEBUG, false, false},
    };
    for (const Case& c : cases) {
        Sinks s;
        auto m = s.make(c.verbose);
        m.Take(c.level, &kKindA, "line");
        m.Finish();
        EXPECT_EQ(s.console.size(), c.console ? 1u : 0u) << "verbose " << c.verbose << " level " << c.level;
        EXPECT_EQ(s.log.size(), c.log ? 1u : 0u) << "verbose " << c.verbose << " level " << c.level;
    }
}

TEST(LibraryMessages, RepeatsAreCountedAndEachKindIsCapped)
{
    Sinks s;
    auto m = s.make(true);
    for (int i = 0; i < 8000; ++i)
        m.Take(AV_LOG_WARNING, &kKindA, "concealing errors in frame " + std::to_string(i));
    for (int i = 0; i < 5; ++i)
        m.Take(AV_LOG_ERROR, &kKindB, "same error");
    m.Take(AV_LOG_ERROR, &kKindB, "another error");
    m.Finish();
    // Worked numbers: 8000 warnings of kind a with 7980 left over means kPerKind is 20, and the
    // summary quotes the 21st line, frame 20; five equal errors give the line once and then a
    // count of 4.
    const std::vector<std::string> expectedTail{"same error", "    Last message repeated 4 times", "another error",
                                                "7980 more messages like: concealing errors in frame 20"};
    ASSERT_EQ(s.console.size(), size_t(lumo::LibraryMessages::kPerKind) + expectedTail.size());
    EXPECT_EQ(s.console.front(), "concealing errors in frame 0");
    EXPECT_EQ(std::vector<std::string>(s.console.end() - 4, s.console.end()), expectedTail);
    // The log gets only the error lines and their repeat count, not the warnings' summary.
    EXPECT_EQ(s.log, (std::vector<std::string>{"same error", "    Last message repeated 4 times", "another error"}));
}

TEST(LibraryMessages, ThroughTheLibrariesLoggerIntoTheConversionLog)
{
    lumotest::TempDir dir;
    const QString folder = QString::fromStdString(dir.path() + "/");
    ASSERT_TRUE(lumo::ConversionLog::open(folder));
    lumo::routeLibraryMessages(false);
    for (int i = 0; i < 100; ++i)
        av_log(nullptr, AV_LOG_ERROR, "illegal dc %d at %d %d\n", i, i % 22, i / 22);
    av_log(nullptr, AV_LOG_WARNING, "a warning stays out of the log\n");
    av_log(nullptr, AV_LOG_ERROR, "in ");
    av_log(nullptr, AV_LOG_ERROR, "pieces\n");
    lumo::finishLibraryMessages();
    lumo::ConversionLog::close();
    // Puts back FFmpeg's default logger so later tests are not routed into this closed log.
    av_log_set_callback(av_log_default_callback);

    const auto bytes = lumotest::readFile(dir.path() + "/ConversionLog.txt");
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("illegal dc 0 at 0 0\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("illegal dc 19 at 19 0\r\n"), std::string::npos) << log;
    // Of the 100 errors only the first 20 (0 to 19) appear as lines of their own; the summary
    // counts the other 80 and quotes the 21st.
    EXPECT_EQ(log.find("\nillegal dc 20 at"), std::string::npos) << log;
    // Two av_log calls without a newline between them end up on one log line, which ends in \r\n.
    EXPECT_NE(log.find("in pieces\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("80 more messages like: illegal dc 20 at 20 0\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;
}
