/*
 * Push queues records under a mutex and blocks while too many bytes wait; Run, on the worker's own
 * thread, swaps out the whole queue and decodes each record in order; Finish sets the end and drop
 * flags and joins. One condition variable wakes both sides.
 */
#include "AudioParseWorker.h"

#include <utility>

namespace lumo {

// m_thread is the last member, so the queue, mutex and flags already exist when Run starts.
AudioParseWorker::AudioParseWorker(Decode decode)
    : m_decode(std::move(decode))
    , m_thread([this] { Run(); })
{
}

AudioParseWorker::~AudioParseWorker() { Finish(false); }

void AudioParseWorker::Push(uint64_t elementPos, uint32_t timeStamp, std::vector<uint8_t> payload)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A record larger than the limit is still accepted whenever fewer bytes than the limit are
    // queued.
    m_changed.wait(lock, [this] { return m_nQueuedBytes < kQueueLimit || m_bDrop; });
    m_nQueuedBytes += payload.size();
    const bool wasEmpty = m_records.empty();
    m_records.push_back(Record{elementPos, timeStamp, std::move(payload)});
    if (wasEmpty)
        m_changed.notify_all();
}

void AudioParseWorker::Finish(bool all)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnd = true;
        if (!all)
            m_bDrop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void AudioParseWorker::Run()
{
    std::deque<Record> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_records.empty() || m_bEnd; });
            // With the drop flag it leaves at once; with only the end flag it leaves once the
            // queue is empty, so Finish(true) decodes everything first.
            if (m_bDrop || m_records.empty())
                return;
            // Everything queued at once: one lock per batch, not per record.
            batch.swap(m_records);
            m_nQueuedBytes = 0;
        }
        m_changed.notify_all(); // room for the pass again
        for (const Record& r : batch) {
            m_decode(r.elementPos, r.timeStamp, r.payload.data(), uint32_t(r.payload.size()));
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bDrop)
                return;
        }
        batch.clear();
    }
}

} // namespace lumo
