// The player's progress server against plain loopback sockets standing in for the converter.
#include "ChannelTestSupport.h"
#include "TestSupport.h"
#include "server_thread.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace progresstest;

namespace {

using Bytes = std::vector<uint8_t>;

// The converter's side of one run: both connections, in the order the server accepts them.
struct ConverterEnd {
    Fd progress;
    Fd cancel;
    bool connect()
    {
        progress = connectLoopback(kPort);
        cancel = connectLoopback(kPort + 1);
        return progress.valid() && cancel.valid();
    }
};

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    // Starts a run and connects to it; true once the server reported the connection.
    bool startAndConnect()
    {
        server.start();
        server.setConverterPid(::getpid()); // this test stands in for the converter
        if (!converter.connect())
            return false;
        return log.waitFor([](const ServerLog& l) { return !l.m_connections.empty() && l.m_connections.back(); });
    }

    // Sends bytes followed by an end message and waits until the server has taken them all.
    bool sendAndEnd(const Bytes& bytes)
    {
        const size_t ends = log.connections().size();
        return sendBytes(converter.progress, concat({bytes, message(2, 0)}))
            && log.waitFor([ends](const ServerLog& l) { return l.m_connections.size() > ends; });
    }

    void TearDown() override
    {
        server.stop();
        EXPECT_TRUE(server.wait(kDeadlineMs));
    }

    server_thread server;
    ServerLog log{server};
    ConverterEnd converter;
};

struct AcceptCase {
    const char* name;
    std::vector<int> values;
    std::vector<int> shown;
    const char* phase;
    int last; // the last value accepted
};

class ServerAcceptTest : public ServerTest, public ::testing::WithParamInterface<AcceptCase> {};

} // namespace

TEST_P(ServerAcceptTest, ProgressValuesAreShownOnlyWhenTheyGrow)
{
    const AcceptCase& c = GetParam();
    ASSERT_TRUE(startAndConnect());
    Bytes bytes;
    for (int v : c.values)
        bytes = concat({bytes, message(0, v)});
    ASSERT_TRUE(sendAndEnd(bytes));
    EXPECT_EQ(log.progress(), c.shown);
    EXPECT_EQ(server.phaseText(), QString::fromLatin1(c.phase));
    EXPECT_EQ(server.lastProgress(), c.last);
}

INSTANTIATE_TEST_SUITE_P(Values, ServerAcceptTest, ::testing::Values(
    AcceptCase{"ParsingThenTranscoding", {100, 101}, {100, 1}, "Transcoding: ", 101},
    AcceptCase{"RepeatedAndLateDropped", {5, 3, 5, 6}, {5, 6}, "Parsing file: ", 6},
    AcceptCase{"WritingFrom195", {0, 194, 195, 197, 200}, {0, 94, 95, 97, 100}, "Writing file: ", 200},
    AcceptCase{"LateTranscodingValueKeepsWriting", {195, 150}, {95}, "Writing file: ", 195},
    AcceptCase{"NegativeValueDropped", {-5}, {}, "Parsing file: ", -1}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

TEST_F(ServerTest, MessagesSplitAcrossReceivesAreAssembled)
{
    ASSERT_TRUE(startAndConnect());
    const Bytes first = message(0, 10);
    const Bytes second = message(0, 20);
    // One whole message and 3 bytes of the next, then the other 2 bytes and a whole message.
    ASSERT_TRUE(sendBytes(converter.progress, concat({first, Bytes(second.begin(), second.begin() + 3)})));
    ASSERT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_progress.size() == 1; }));
    ASSERT_TRUE(sendBytes(converter.progress, Bytes(second.begin() + 3, second.end())));
    ASSERT_TRUE(sendAndEnd(message(0, 30)));
    EXPECT_EQ(log.progress(), std::vector<int>({10, 20, 30}));
}

TEST_F(ServerTest, UnknownTypesAreSkippedAndMessagesAfterTheEndStillCount)
{
    ASSERT_TRUE(startAndConnect());
    ASSERT_TRUE(sendBytes(converter.progress, concat({message(7, 99), message(0, 40), message(2, 0), message(0, 60)})));
    ASSERT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_progress.size() == 2; }));
    EXPECT_EQ(log.progress(), std::vector<int>({40, 60}));
    EXPECT_EQ(log.connections(), std::vector<bool>({true, false}));
    EXPECT_TRUE(server.isDone());
    EXPECT_FALSE(server.isIdle());
}

TEST(ServerTimeLeftTest, TextOfAnEstimate)
{
    const std::pair<qint32, const char*> cases[] = {
        {14400000, "/Time left 4:0:0"}, {14401000, "/Time left 0:0:0"}, {14400999, "/Time left 4:0:0"},
        {307000, "/Time left 0:5:7"},   {133000, "/Time left 0:2:13"},  {3725500, "/Time left 1:2:5"},
        {999, "/Time left 0:0:0"},      {-5000, "/Time left 0:0:0"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(server_thread::timeLeftText(ms), QString::fromLatin1(text)) << ms;
}

TEST_F(ServerTest, StatusLineOfEachPhase)
{
    ASSERT_TRUE(startAndConnect());
    ASSERT_FALSE(log.statusTexts().empty());
    EXPECT_EQ(log.statusTexts().front(), QStringLiteral("Parsing file: Elapsed time 00:00:00"));

    ASSERT_TRUE(sendAndEnd(concat({message(1, 133000), message(0, 150)})));
    EXPECT_EQ(server.timeLeftText(), QStringLiteral("/Time left 0:2:13"));
    for (int tick = 0; tick < 65; ++tick)
        server.updateTime();
    EXPECT_EQ(log.statusTexts().back(), QStringLiteral("Transcoding:  Elapsed time 00:01:05/Time left 0:2:13"));

    ASSERT_TRUE(sendAndEnd(message(0, 195)));
    server.updateTime();
    EXPECT_EQ(log.statusTexts().back(), QStringLiteral("Writing file:  Elapsed time 00:01:06"));

    // A stopped server no longer counts time.
    server.stop();
    ASSERT_TRUE(server.wait(kDeadlineMs));
    EXPECT_TRUE(server.isIdle());
    server.updateTime();
    EXPECT_EQ(log.statusTexts().back(), QStringLiteral("Writing file:  Elapsed time 00:01:06"));
}

TEST_F(ServerTest, StatusTickRunsFromConstructionOn)
{
    // The tick runs on the owner's event loop, started or not; idle, the clock stands still.
    QEventLoop loop;
    QObject::connect(&server, &server_thread::getLeftTime, &loop, &QEventLoop::quit);
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_FALSE(log.statusTexts().empty());
    EXPECT_EQ(log.statusTexts().front(), QStringLiteral("Parsing file:  Elapsed time 00:00:00"));
}

TEST_F(ServerTest, CancelSendsExactlyTheSixByteCommand)
{
    ASSERT_TRUE(startAndConnect());
    server.cancel();
    EXPECT_EQ(readBytes(converter.cancel, 6), Bytes({'c', 'a', 'n', 'c', 'e', 'l'}));
    server.stop();
    ASSERT_TRUE(server.wait(kDeadlineMs));
    // Nothing follows the command; the stopped server closed the connection.
    EXPECT_TRUE(readToEnd(converter.cancel).empty());
}

TEST_F(ServerTest, StopEndsARunThatStillWaitsForTheConverter)
{
    server.start();
    server.setConverterPid(::getpid()); // this test stands in for the converter
    server.stop();
    EXPECT_TRUE(server.wait(kDeadlineMs));
    EXPECT_TRUE(server.isIdle());
    EXPECT_TRUE(log.connections().empty());
    // A stop left over from the ended run does not end the next one.
    server.stop();
    ASSERT_TRUE(startAndConnect());
}

TEST_F(ServerTest, EachRunStartsFromNothing)
{
    ASSERT_TRUE(startAndConnect());
    ASSERT_TRUE(sendAndEnd(concat({message(1, 60000), message(0, 100), message(0, 200)})));
    server.stop();
    ASSERT_TRUE(server.wait(kDeadlineMs));
    converter = ConverterEnd();
    log.clear();

    ASSERT_TRUE(startAndConnect());
    EXPECT_EQ(server.phaseText(), QStringLiteral("Parsing file: "));
    EXPECT_TRUE(server.timeLeftText().isEmpty());
    EXPECT_FALSE(server.isDone());
    ASSERT_TRUE(sendAndEnd(message(0, 5)));
    EXPECT_EQ(log.progress(), std::vector<int>({5}));
}

TEST_F(ServerTest, ConverterLeavingWithoutEndKeepsTheRunUntilStopped)
{
    ASSERT_TRUE(startAndConnect());
    ASSERT_TRUE(sendBytes(converter.progress, message(0, 12)));
    converter = ConverterEnd();
    ASSERT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_progress.size() == 1; }));
    EXPECT_TRUE(server.isRunning());
    EXPECT_FALSE(server.isDone());
    server.stop();
    EXPECT_TRUE(server.wait(kDeadlineMs));
}

TEST_F(ServerTest, AConnectionBeforeTheConverterIsKnownWaitsForIt)
{
    server.start(); // no process id yet: the dialog sets it once the converter has started
    ASSERT_TRUE(converter.connect());
    ASSERT_TRUE(sendBytes(converter.progress, message(0, 7)));
    server.setConverterPid(::getpid());
    EXPECT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_progress == std::vector<int>{7}; }));
    EXPECT_EQ(log.connections(), std::vector<bool>({true}));
}

TEST_F(ServerTest, OnlyTheConverterProcessIsHeard)
{
    // The converter is another process; this test's connections are a stranger's.
    lumotest::ChildProcess other({"sleep", "60"});
    server.start();
    server.setConverterPid(other.pid());
    ASSERT_TRUE(converter.connect());
    ASSERT_TRUE(sendBytes(converter.progress, concat({message(0, 150), message(2, 0)})));
    EXPECT_TRUE(readToEnd(converter.progress).empty()) << "closed unheard";
    server.cancel();
    server.stop();
    ASSERT_TRUE(server.wait(kDeadlineMs));
    EXPECT_TRUE(readToEnd(converter.cancel).empty()) << "no cancel for a stranger";
    EXPECT_TRUE(log.progress().empty());
    EXPECT_TRUE(log.connections().empty());
}
