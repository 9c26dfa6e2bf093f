// The converter's notifier against a plain loopback listener standing in for the player.
#include "ChannelTestSupport.h"
#include "ProgressNotifyThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace progresstest;

namespace {

using Bytes = std::vector<uint8_t>;

struct QueueCase {
    const char* name;
    std::vector<int> progress;
    std::vector<int> timeLeft;
    Bytes expected;
};

class NotifierQueueTest : public ::testing::TestWithParam<QueueCase> {};

} // namespace

TEST(NotifierMessageTest, BytesOfEachMessageKind)
{
    const auto bytes = [](const CProgressNotifyThread::Message& m) { return Bytes(m.begin(), m.end()); };
    EXPECT_EQ(bytes(CProgressNotifyThread::ProgressMessage(101)), Bytes({0x00, 0x65, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes(CProgressNotifyThread::ProgressMessage(300)), Bytes({0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes(CProgressNotifyThread::EncodeMessage(CProgressNotifyThread::kTimeLeft, 14401000)),
              Bytes({0x01, 0xE8, 0xBD, 0xDB, 0x00}));
    EXPECT_EQ(bytes(CProgressNotifyThread::EncodeMessage(CProgressNotifyThread::kProgress, -2)),
              Bytes({0x00, 0xFE, 0xFF, 0xFF, 0xFF}));
}

// Values queued before the player is reached: what arrives on the wire, in order.
TEST_P(NotifierQueueTest, QueuedValuesArriveAsMessages)
{
    const QueueCase& c = GetParam();
    PlayerEnd player;
    ASSERT_TRUE(player.progressListen.valid() && player.cancelListen.valid());
    CallCounter stops;
    CProgressNotifyThread notifier(kPort, stops.callback());
    for (int v : c.progress)
        notifier.NotifyProgress(v);
    for (int v : c.timeLeft)
        notifier.NotifyTimeLeft(v);
    notifier.start();
    ASSERT_TRUE(player.accept());
    notifier.stop();
    // The notifier ends its direction after the last message, so the stream is complete here.
    EXPECT_EQ(readToEnd(player.progress), c.expected);
    // The player keeps its sockets open: the notifier still ends after its linger.
    EXPECT_TRUE(notifier.wait(kDeadlineMs));
    EXPECT_EQ(stops.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Queues, NotifierQueueTest, ::testing::Values(
    QueueCase{"RepeatsCollapse", {50, 50, 51}, {}, concat({message(0, 50), message(0, 51)})},
    QueueCase{"EqualButNotLastIsKept", {50, 51, 50}, {}, concat({message(0, 50), message(0, 51), message(0, 50)})},
    QueueCase{"EndValueBecomesEndMessage", {200, 300}, {}, concat({message(0, 200), Bytes{2, 0, 0, 0, 0}})},
    QueueCase{"TimeLeftRepeatsCollapse", {}, {14400000, 14400000, 5}, concat({message(1, 14400000), message(1, 5)})},
    QueueCase{"ProgressGoesBeforeTimeLeft", {7}, {9000}, concat({message(0, 7), message(1, 9000)})},
    QueueCase{"NothingQueued", {}, {}, {}}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

TEST(NotifierTest, ValueAlreadySentIsSentAgain)
{
    PlayerEnd player;
    CallCounter stops;
    CProgressNotifyThread notifier(kPort, stops.callback());
    notifier.start();
    ASSERT_TRUE(player.accept());
    notifier.NotifyProgress(50);
    EXPECT_EQ(readBytes(player.progress, 5), message(0, 50));
    notifier.NotifyProgress(50);
    EXPECT_EQ(readBytes(player.progress, 5), message(0, 50));
    notifier.stop();
    EXPECT_TRUE(readToEnd(player.progress).empty());
    // The player closing its side ends the linger early.
    player.progress.reset();
    player.cancel.reset();
    EXPECT_TRUE(notifier.wait(kDeadlineMs));
}

TEST(NotifierTest, AnyByteOnTheCancelConnectionStopsTheConversion)
{
    for (const Bytes& command : {Bytes{'x'}, Bytes{'c', 'a', 'n', 'c', 'e', 'l'}}) {
        SCOPED_TRACE(std::string(command.begin(), command.end()));
        PlayerEnd player;
        CallCounter stops;
        CProgressNotifyThread notifier(kPort, stops.callback());
        notifier.start();
        ASSERT_TRUE(player.accept());
        ASSERT_TRUE(sendBytes(player.cancel, command));
        EXPECT_TRUE(stops.waitForAtLeast(1));
        // Progress still flows after a cancel: the conversion reports its end itself.
        notifier.NotifyProgress(300);
        notifier.stop();
        EXPECT_EQ(readToEnd(player.progress), Bytes({2, 0, 0, 0, 0}));
        EXPECT_TRUE(notifier.wait(kDeadlineMs));
        // The command is consumed, so one cancel is one stop request.
        EXPECT_EQ(stops.count(), 1);
    }
}

TEST(NotifierTest, PlayerClosingTheCancelConnectionIsNoCancel)
{
    PlayerEnd player;
    CallCounter stops;
    CProgressNotifyThread notifier(kPort, stops.callback());
    notifier.start();
    ASSERT_TRUE(player.accept());
    player.cancel.reset();
    notifier.NotifyProgress(42);
    EXPECT_EQ(readBytes(player.progress, 5), message(0, 42));
    notifier.stop();
    EXPECT_TRUE(notifier.wait(kDeadlineMs));
    EXPECT_EQ(stops.count(), 0);
}

TEST(NotifierTest, StopEndsTheThreadWhileNoPlayerListens)
{
    CallCounter stops;
    CProgressNotifyThread notifier(kPort, stops.callback());
    notifier.NotifyProgress(10);
    notifier.start();
    notifier.stop();
    EXPECT_TRUE(notifier.wait(kDeadlineMs));
    // Nobody listened, so nothing was sent and nothing lingers: the ports are free again.
    PlayerEnd player;
    EXPECT_TRUE(player.progressListen.valid() && player.cancelListen.valid());
}

TEST(NotifierTest, ConnectsOnceThePlayerStartsListening)
{
    CallCounter stops;
    CProgressNotifyThread notifier(kPort, stops.callback());
    notifier.NotifyProgress(3);
    notifier.start();
    // The notifier is already retrying when the player's ports open.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PlayerEnd player;
    ASSERT_TRUE(player.progressListen.valid() && player.cancelListen.valid());
    ASSERT_TRUE(player.accept());
    EXPECT_EQ(readBytes(player.progress, 5), message(0, 3));
    notifier.stop();
    EXPECT_TRUE(notifier.wait(kDeadlineMs));
}
