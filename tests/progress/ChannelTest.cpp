// Both ends of the progress channel in one process: the converter's notifier
// reporting a whole conversion to the player's server, and a cancel going back.
#include "ChannelTestSupport.h"
#include "ProgressNotifyThread.h"
#include "server_thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace progresstest;

TEST(ProgressChannelTest, ConversionReportsAndCancelReachesTheConverter)
{
    ensureApplication();
    server_thread server;
    ServerLog log(server);
    CallCounter stops;
    CProgressNotifyThread notifier(kPort, stops.callback());
    server.start();
    server.setConverterPid(::getpid()); // this test stands in for the converter
    notifier.start();
    ASSERT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_connections == std::vector<bool>{true}; }));

    // Parsing reports once per record, so the same percentage comes many times.
    std::vector<int> expected;
    for (int p = 0; p <= 100; ++p) {
        for (int record = 0; record < 3; ++record)
            notifier.NotifyProgress(p);
        notifier.NotifyTimeLeft(100000 - 1000 * p); // ends at 0 ms
        expected.push_back(p);
    }
    for (int v : {101, 150, 120, 194, 195, 197, 200}) {
        notifier.NotifyProgress(v);
        if (v != 120)
            expected.push_back(v - 100);
    }
    // 100 is shown twice, at the end of parsing and at 200: wait for the count.
    ASSERT_TRUE(log.waitFor([&](const ServerLog& l) { return l.m_progress.size() >= expected.size(); }));
    EXPECT_EQ(log.progress(), expected);
    EXPECT_EQ(server.phaseText(), QStringLiteral("Writing file: "));

    server.cancel();
    EXPECT_TRUE(stops.waitForAtLeast(1));

    notifier.NotifyProgress(CProgressNotifyThread::kEndOfConversion);
    notifier.stop();
    ASSERT_TRUE(log.waitFor([](const ServerLog& l) { return l.m_connections == std::vector<bool>{true, false}; }));
    EXPECT_TRUE(server.isDone());
    // Estimates are sent after the progress values queued with them, so all have arrived by now.
    EXPECT_EQ(server.timeLeftText(), QStringLiteral("/Time left 0:0:0"));
    // The player stops its server when the converter has ended; the notifier's linger ends with it.
    server.stop();
    EXPECT_TRUE(server.wait(kDeadlineMs));
    EXPECT_TRUE(notifier.wait(kDeadlineMs));
    EXPECT_EQ(stops.count(), 1);
}
