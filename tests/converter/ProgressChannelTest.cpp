// The converter started as the player starts it (-u, -s PORT): its progress
// values, time-left estimates and end message arrive over real loopback
// sockets, and a cancel byte stops the conversion.
#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <algorithm>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace convtest;

namespace {

int listenOnce(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int acceptWithin(int listener, int ms)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return -1;
    return accept(listener, nullptr, nullptr);
}

struct Message {
    uint8_t type;
    int32_t value;
};

// Plays the player's end: accepts both connections, reads messages until the
// converter closes and sends the cancel byte once a progress value reaches
// cancelAt (0: at once, -1: never).
class PlayerEnd {
public:
    explicit PlayerEnd(int cancelAt)
    {
        // Any free pair of neighbouring ports serves (the player uses 4500 and
        // 4501); free ones keep this test apart from others that run at the same time.
        for (int attempt = 0; attempt < 100 && !listening(); ++attempt) {
            for (int* fd : {&m_progress, &m_cancel})
                if (*fd >= 0) {
                    close(*fd);
                    *fd = -1;
                }
            m_progress = listenOnce(0);
            sockaddr_in addr{};
            socklen_t len = sizeof addr;
            if (m_progress < 0 || getsockname(m_progress, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
                continue;
            m_port = ntohs(addr.sin_port);
            if (m_port < 65535)
                m_cancel = listenOnce(m_port + 1);
        }
        if (listening())
            m_thread = std::thread([this, cancelAt] { serve(cancelAt); });
    }
    ~PlayerEnd()
    {
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_progress, m_cancel})
            if (fd >= 0)
                close(fd);
    }
    bool listening() const { return m_progress >= 0 && m_cancel >= 0; }
    std::string port() const { return std::to_string(m_port); }
    std::vector<Message> finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_messages;
    }

private:
    void serve(int cancelAt)
    {
        const int progress = acceptWithin(m_progress, 20000);
        const int cancelFd = acceptWithin(m_cancel, 20000);
        bool cancelled = false;
        auto cancelIfDue = [&](int value) {
            if (!cancelled && cancelAt >= 0 && value >= cancelAt && cancelFd >= 0) {
                const char byte = 'c';
                cancelled = write(cancelFd, &byte, 1) == 1;
            }
        };
        cancelIfDue(0);
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        pollfd p{progress, POLLIN, 0};
        size_t decoded = 0;
        while (progress >= 0 && poll(&p, 1, 30000) == 1) {
            const ssize_t n = read(progress, buf, sizeof buf);
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), buf, buf + n);
            for (; decoded + 5 <= bytes.size(); decoded += 5) {
                const uint8_t* m = &bytes[decoded];
                m_messages.push_back({m[0], int32_t(uint32_t(m[1]) | uint32_t(m[2]) << 8 | uint32_t(m[3]) << 16 |
                                                   uint32_t(m[4]) << 24)});
                if (m[0] == 0)
                    cancelIfDue(m_messages.back().value);
            }
        }
        for (int fd : {progress, cancelFd})
            if (fd >= 0)
                close(fd);
    }

    int m_progress = -1, m_cancel = -1;
    int m_port = 0;
    std::thread m_thread;
    std::vector<Message> m_messages;
};

// The end message comes once, after every progress value (time-left
// estimates travel on their own queue and may still follow it).
void expectOneEndAfterAllProgress(const std::vector<Message>& messages)
{
    const auto end = std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.type == 2; });
    ASSERT_NE(end, messages.end()) << "no end message";
    EXPECT_EQ(end->value, 0);
    for (auto it = end + 1; it != messages.end(); ++it)
        EXPECT_EQ(it->type, 1) << "only time-left estimates may follow the end message";
}

std::string base64Utf16(const std::string& utf8)
{
    QByteArray bytes;
    for (QChar c : QString::fromStdString(utf8)) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes.toBase64().toStdString();
}

TEST(ProgressChannel, ValuesInOrderThenTheEndMessage)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    lumotest::makeFixture({"-o", rec, "--duration", "6000"});
    PlayerEnd player(-1);
    ASSERT_TRUE(player.listening());
    const auto r = runConverter({"-u", base64Utf16(rec), "-s", player.port(), "-L", "2", "0", "3"}, dir.file("home"));
    const auto messages = player.finish();
    ASSERT_EQ(r.exitCode, 0) << r.output;

    expectOneEndAfterAllProgress(messages);
    std::vector<int> progress;
    int timeLeft = 0;
    for (const Message& m : messages) {
        if (m.type == 0)
            progress.push_back(m.value);
        else if (m.type == 1)
            ++timeLeft;
    }
    EXPECT_GT(timeLeft, 0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ASSERT_GE(progress.size(), 5u);
    EXPECT_LE(progress.front(), 100);
    // Parse pass up to 100, transcoding from 101, then one value per movie and 200.
    const std::vector<int> tail(progress.end() - 3, progress.end());
    EXPECT_EQ(tail, (std::vector<int>{195, 197, 200}));
    EXPECT_NE(std::find(progress.begin(), progress.end(), 101), progress.end());
    EXPECT_TRUE(fs::exists(dir.file("call_Near.mov")));
    EXPECT_TRUE(fs::exists(dir.file("call_Near-Far.mov")));
}

TEST(ProgressChannel, TwoStreamsReencodedSideBySide)
{
    // Both streams re-encoded, side by side: the values still rise through
    // the transcoding to 195 and end as with one stream at a time.
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    lumotest::makeFixture({"-o", rec, "--duration", "10000", "--streams", "local,remote,audio", "--local",
                           "h263:352x288:15:256", "--remote", "h263p:176x144:30:128"});
    PlayerEnd player(-1);
    ASSERT_TRUE(player.listening());
    const auto r = runConverter({"-u", base64Utf16(rec), "-s", player.port(), "-L", "1", "3"}, dir.file("home"));
    const auto messages = player.finish();
    ASSERT_EQ(r.exitCode, 0) << r.output;

    expectOneEndAfterAllProgress(messages);
    std::vector<int> progress, timeLeft;
    for (const Message& m : messages)
        (m.type == 0 ? progress : timeLeft).push_back(m.value);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.front(), 100);
    EXPECT_EQ(progress.back(), 200);
    std::vector<int> transcoding;
    for (int v : progress)
        if (v > 101 && v < 195 && (transcoding.empty() || transcoding.back() != v))
            transcoding.push_back(v);
    EXPECT_GT(transcoding.size(), 50u) << "values rise gradually through the transcoding";
    EXPECT_NE(std::find(progress.begin(), progress.end(), 101), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), 195), progress.end());
    EXPECT_FALSE(timeLeft.empty());
    for (int ms : timeLeft)
        EXPECT_GE(ms, 0);
    EXPECT_TRUE(fs::exists(dir.file("call_Near-Far.mov")));
    EXPECT_TRUE(listFolder(dir.file("home/Quillonex")).empty());
}

TEST(ProgressChannel, CancelStopsTheConversion)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    // Re-encoded H.263 pictures keep the converter busy for seconds, so the
    // cancel sent at once always finds it running (an all-H.264 minute is
    // converted in a few milliseconds, sometimes before the cancel arrives).
    lumotest::makeFixture({"-o", rec, "--duration", "180000", "--streams", "local,remote,content,audio", "--local",
                           "h263:352x288:15:256", "--remote", "h263p:352x288:15:256", "--content",
                           "h264:640x480:5:200"});
    PlayerEnd player(0);
    ASSERT_TRUE(player.listening());
    const auto r = runConverter({"-u", base64Utf16(rec), "-s", player.port(), "-L", "1", "11"}, dir.file("home"));
    const auto messages = player.finish();
    // Stopped during the parse pass (8) or, on a slow machine, during transcoding (7).
    EXPECT_TRUE(r.exitCode == 8 || r.exitCode == 7) << r.output;
    EXPECT_FALSE(fs::exists(dir.file("call_Content-Near-Far.mov")));
    EXPECT_TRUE(listFolder(dir.file("home/Quillonex")).empty());
    expectOneEndAfterAllProgress(messages);
    for (const Message& m : messages)
        EXPECT_FALSE(m.type == 0 && m.value >= 195) << "no movie stage after a cancel";
}

TEST(ProgressChannel, CancelDuringTranscodingIs7)
{
    lumotest::TempDir dir;
    const std::string rec = dir.file("call.lumo");
    // H.263 pictures are re-encoded: the transcoding stage takes a while.
    lumotest::makeFixture({"-o", rec, "--duration", "20000", "--streams", "local,remote,audio", "--local",
                           "h263:352x288:15:256", "--remote", "h263:352x288:15:256"});
    PlayerEnd player(102);
    ASSERT_TRUE(player.listening());
    const auto r = runConverter({"-u", base64Utf16(rec), "-s", player.port(), "-L", "1", "3"}, dir.file("home"));
    const auto messages = player.finish();
    EXPECT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("convert error:7\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("call_Near-Far.mov")));
    EXPECT_TRUE(listFolder(dir.file("home/Quillonex")).empty());
    expectOneEndAfterAllProgress(messages);
    for (const Message& m : messages)
        EXPECT_FALSE(m.type == 0 && m.value >= 195) << "no movie stage after a cancel";
}

} // namespace
