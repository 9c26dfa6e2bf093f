#pragma once
// Decodes the sound of a parse pass on a thread of its own, beside the video
// work of the pass: the pass reads each sound record and hands it over; the
// worker decodes the records one by one in the order they came, so the sound
// is the same as when the pass decodes it itself.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumo {

class AudioParseWorker {
public:
    // Called on the worker's thread for each record, in order.
    using Decode = std::function<void(uint64_t elementPos, uint32_t timeStamp, const uint8_t* payload, uint32_t size)>;

    explicit AudioParseWorker(Decode decode);
    ~AudioParseWorker(); // drops what is left
    AudioParseWorker(const AudioParseWorker&) = delete;
    AudioParseWorker& operator=(const AudioParseWorker&) = delete;

    // Queues one record; waits while much is queued, so memory stays small.
    void Push(uint64_t elementPos, uint32_t timeStamp, std::vector<uint8_t> payload);
    // Ends the thread, once every queued record is decoded (all) or at once
    // with the rest dropped (a stopped or failed pass).
    void Finish(bool all);

private:
    struct Record {
        uint64_t elementPos;
        uint32_t timeStamp;
        std::vector<uint8_t> payload;
    };
    static constexpr size_t kQueueLimit = 1u << 20; // bytes of payload waiting

    void Run();

    Decode m_decode;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Record> m_records;
    size_t m_nQueuedBytes = 0;
    bool m_bEnd = false;
    bool m_bDrop = false;
    std::thread m_thread;
};

} // namespace lumo
