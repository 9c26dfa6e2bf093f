#pragma once
// Helpers for the playback engine tests: recordings built field by field with
// payloads that name their own element, and a real peer for the reader's two
// local connections that notes when each message arrives on the play clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace playtest {

struct Codec {
    uint8_t type;
    uint16_t codec;
    uint8_t sub;
};

const std::vector<Codec> kLocalOnly = {{0, 54, 0}, {1, 9, 0}};
const std::vector<Codec> kThreeStreams = {{0, 54, 0}, {0, 52, 1}, {2, 53, 0}, {1, 9, 0}};

// Element payloads start with the element's time stamp (big-endian), its type
// and sub-type, so that a received message says which element it was.
class RecordingBuilder {
public:
    RecordingBuilder& header(uint32_t timeStamp, const std::vector<Codec>& codecs, uint32_t startSec = 1000,
                             uint32_t endSec = 1010, uint32_t bodyLength = 440 - 18);
    RecordingBuilder& element(uint8_t type, uint8_t sub, uint32_t timeStamp, uint32_t length, uint8_t key = 1);
    RecordingBuilder& raw(const std::vector<uint8_t>& bytes);
    // Audio element whose payload is the given G.722 octets.
    RecordingBuilder& audio(uint32_t timeStamp, const std::vector<uint8_t>& codes);
    void setIndexOffset(uint32_t v);
    std::vector<uint8_t>& bytes() { return m_bytes; }
    bool write(const std::string& path) const;

private:
    std::vector<uint8_t> m_bytes;
};

uint32_t tagTime(const uint8_t* payload);

struct VideoMessage {
    uint8_t code = 0;
    std::vector<uint8_t> body; // bytes after the 5-byte prefix
    uint32_t clock = 0;        // play clock when it arrived
};

struct AudioChunk {
    std::vector<uint8_t> bytes;
    uint32_t clock = 0;
};

// Listens on 127.0.0.1:4200 and 4100 as the video and audio threads do, and
// records everything the reader sends until it closes the connections.
class ReaderPeer {
public:
    explicit ReaderPeer(std::function<uint32_t()> clock);
    ~ReaderPeer();
    bool listening() const { return m_videoListen >= 0 && m_audioListen >= 0; }
    // Waits until the reader has closed both connections.
    bool waitClosed(int timeoutMs);

    std::vector<VideoMessage> video();
    std::vector<AudioChunk> audio();
    // Concatenated audio bytes.
    std::vector<uint8_t> audioBytes();
    size_t videoCount();

private:
    void serveVideo();
    void serveAudio();

    std::function<uint32_t()> m_clock;
    int m_videoListen = -1;
    int m_audioListen = -1;
    std::mutex m_mutex;
    std::vector<VideoMessage> m_video;
    std::vector<AudioChunk> m_audio;
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_quit{false};
    std::thread m_videoThread;
    std::thread m_audioThread;
};

// Waits until nobody else listens on 4100 and 4200 (another test run on the
// same machine); false if they stay taken.
bool waitPortsFree(int timeoutMs = 120000);

// Polls cond every few ms until it holds or timeoutMs passes (a bounded wait, not a timing check).
bool waitFor(const std::function<bool()>& cond, int timeoutMs);

} // namespace playtest
