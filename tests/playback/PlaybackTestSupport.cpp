/*
 * Builds recordings in memory and stands in for the receiver at the far end of the reader's
 * loopback ports. RecordingBuilder appends headers and elements to one byte buffer, writing each
 * number most significant byte first. ReaderPeer listens on the video and audio ports and runs one
 * thread per port. Each thread accepts one connection and stores every video message or audio
 * read, stamped with the clock's time, under a shared mutex until m_quit is set. waitFor polls a
 * condition every 5 ms.
 */
#include "PlaybackTestSupport.h"

#include "LocalSocket.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/socket.h>

namespace playtest {

namespace {
// For example, 0x01020304 is written as 01 02 03 04.
void be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
} // namespace

// The header is 18 zeroed prefix bytes plus bodyLength bytes. Codec slots are 32 bytes apart from
// offset 32, and a slot that would run past the end is left out. For example, bodyLength 78 gives
// 96 bytes: slots at 32 and 64 fit, and a third at 96 does not.
RecordingBuilder& RecordingBuilder::header(uint32_t timeStamp, const std::vector<Codec>& codecs, uint32_t startSec,
                                           uint32_t endSec, uint32_t bodyLength)
{
    const size_t at = m_bytes.size();
    m_bytes.resize(at + 18 + bodyLength, 0);
    uint8_t* p = m_bytes.data() + at;
    std::memcpy(p, "AVI0", 4);
    be32(p + 4, bodyLength);
    be32(p + 12, timeStamp);
    be32(p + 18, startSec);
    be32(p + 22, endSec);
    size_t slot = 32;
    for (const Codec& c : codecs) {
        if (slot + 32 > 18 + size_t(bodyLength))
            break;
        std::memcpy(p + slot, "CODC", 4);
        p[slot + 4] = c.type;
        p[slot + 5] = uint8_t(c.codec >> 8);
        p[slot + 6] = uint8_t(c.codec);
        p[slot + 7] = c.sub;
        slot += 32;
    }
    return *this;
}

// Payload bytes follow the pattern i*13+5, modulo 256. A payload of six or more octets starts with
// its time, type and sub, so that a receiver can tell which element arrived.
RecordingBuilder& RecordingBuilder::element(uint8_t type, uint8_t sub, uint32_t timeStamp, uint32_t length, uint8_t key)
{
    const size_t at = m_bytes.size();
    m_bytes.resize(at + 18 + length, 0);
    uint8_t* p = m_bytes.data() + at;
    std::memcpy(p, "\x00\x55\xAA\xFF", 4);
    p[4] = type;
    be32(p + 6, timeStamp);
    be32(p + 10, length);
    p[14] = key;
    p[15] = sub;
    uint8_t* payload = p + 18;
    for (uint32_t i = 0; i < length; ++i)
        payload[i] = uint8_t(i * 13 + 5);
    if (length >= 6) {
        be32(payload, timeStamp);
        payload[4] = type;
        payload[5] = sub;
    }
    return *this;
}

RecordingBuilder& RecordingBuilder::audio(uint32_t timeStamp, const std::vector<uint8_t>& codes)
{
    element(1, 0, timeStamp, uint32_t(codes.size()));
    // Overwrites the whole payload, the last codes.size() bytes, so the pattern and the tag give
    // way to the sound.
    std::memcpy(m_bytes.data() + m_bytes.size() - codes.size(), codes.data(), codes.size());
    return *this;
}

RecordingBuilder& RecordingBuilder::raw(const std::vector<uint8_t>& bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// Writes at byte 28, so the buffer must already hold at least 32 bytes.
void RecordingBuilder::setIndexOffset(uint32_t v) { be32(m_bytes.data() + 28, v); }

// Returns false if the file could not be opened or written; any earlier content is truncated.
bool RecordingBuilder::write(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
    return bool(out);
}

uint32_t tagTime(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The threads start only when both ports are bound; otherwise listening() reports the failure and
// nothing is served.
ReaderPeer::ReaderPeer(std::function<uint32_t()> clock) : m_clock(std::move(clock))
{
    m_videoListen = lumo::net::listenLoopback(lumo::net::kVideoPort);
    m_audioListen = lumo::net::listenLoopback(lumo::net::kAudioPort);
    if (!listening())
        return;
    m_videoThread = std::thread([this] { serveVideo(); });
    m_audioThread = std::thread([this] { serveAudio(); });
}

ReaderPeer::~ReaderPeer()
{
    // Both loops wait at most 20 ms at a time, so they see m_quit soon after. They are joined
    // before the sockets they use are closed.
    m_quit = true;
    if (m_videoThread.joinable())
        m_videoThread.join();
    if (m_audioThread.joinable())
        m_audioThread.join();
    lumo::net::closeSocket(m_videoListen);
    lumo::net::closeSocket(m_audioListen);
}

namespace {
// Returns -1 only when quit is set before a connection arrives.
int acceptUntilQuit(int listenFd, const std::atomic<bool>& quit)
{
    while (!quit) {
        if (lumo::net::waitReadable(listenFd, 20)) {
            int fd = lumo::net::acceptConnection(listenFd);
            if (fd >= 0)
                return fd;
        }
    }
    return -1;
}
} // namespace

void ReaderPeer::serveVideo()
{
    int fd = acceptUntilQuit(m_videoListen, m_quit);
    while (fd >= 0 && !m_quit) {
        if (!lumo::net::waitReadable(fd, 20))
            continue;
        uint8_t prefix[5];
        if (!lumo::net::recvAll(fd, prefix, 4))
            break;
        const uint32_t clock = m_clock();
        // The length is little-endian and counts its own four bytes and the code byte. For
        // example, a length of 9 means one code byte and a 4-byte body. The clock is read once the
        // prefix has arrived.
        const uint32_t length = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16
            | uint32_t(prefix[3]) << 24;
        if (length < 5 || !lumo::net::recvAll(fd, prefix + 4, 1))
            break;
        VideoMessage m;
        m.code = prefix[4];
        m.clock = clock;
        m.body.resize(length - 5);
        if (!m.body.empty() && !lumo::net::recvAll(fd, m.body.data(), m.body.size()))
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_video.push_back(std::move(m));
    }
    lumo::net::closeSocket(fd);
    // Counted after the socket is closed, so waitClosed reaches 2 only once both connections are
    // gone.
    ++m_closed;
}

void ReaderPeer::serveAudio()
{
    int fd = acceptUntilQuit(m_audioListen, m_quit);
    while (fd >= 0 && !m_quit) {
        if (!lumo::net::waitReadable(fd, 20))
            continue;
        AudioChunk c;
        c.bytes.resize(65536);
        // Each read is stored as one chunk of up to 64 KiB, so chunk boundaries follow reads, not
        // the sender's writes. Zero or an error ends the thread.
        const ssize_t n = ::recv(fd, c.bytes.data(), c.bytes.size(), 0);
        if (n <= 0)
            break;
        c.clock = m_clock();
        c.bytes.resize(size_t(n));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audio.push_back(std::move(c));
    }
    lumo::net::closeSocket(fd);
    ++m_closed;
}

bool ReaderPeer::waitClosed(int timeoutMs)
{
    return waitFor([this] { return m_closed == 2; }, timeoutMs);
}

std::vector<VideoMessage> ReaderPeer::video()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_video;
}

size_t ReaderPeer::videoCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_video.size();
}

std::vector<AudioChunk> ReaderPeer::audio()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_audio;
}

// Joins the chunks in arrival order.
std::vector<uint8_t> ReaderPeer::audioBytes()
{
    std::vector<uint8_t> all;
    for (const AudioChunk& c : audio())
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

bool waitPortsFree(int timeoutMs)
{
    // The ports count as free only if both can be bound at this moment; they are released at once.
    return waitFor([] {
        int video = lumo::net::listenLoopback(lumo::net::kVideoPort);
        int audio = lumo::net::listenLoopback(lumo::net::kAudioPort);
        const bool free = video >= 0 && audio >= 0;
        lumo::net::closeSocket(video);
        lumo::net::closeSocket(audio);
        return free;
    }, timeoutMs);
}

bool waitFor(const std::function<bool()>& cond, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A condition that already holds returns true without sleeping.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace playtest
