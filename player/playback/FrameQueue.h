#pragma once
// A time-ordered queue of items waiting for their release time on the play
// clock. Codec headers act as barriers: no frame is ever moved ahead of one.
#include <cstdint>
#include <deque>

struct FrameItem {
    uint8_t bIsFrame = 0;      // 0 codec header message, 1 media frame
    uint8_t nStreamCode = 0;   // 0 Local, 1 Remote, 2 Content, 3 audio
    uint8_t* pData = nullptr;  // new[]-allocated; owned by the queue, then by the popper
    int32_t nLength = 0;
    uint32_t nTime = 0;        // release time, ms of play time

    void freeData()
    {
        delete[] pData;
        pData = nullptr;
        nLength = 0;
    }
};

class CFrameQueue {
public:
    static constexpr int kCapacity = 256;

    CFrameQueue() = default;
    ~CFrameQueue() { clear(); }
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    bool isFull() const { return int(m_items.size()) >= m_nCapacity; }
    bool isEmpty() const { return m_items.empty(); }
    int size() const { return int(m_items.size()); }
    void clear();

    // Header items are always due; frames once nNow has reached their time.
    bool isDue(uint32_t nNow) const;
    const FrameItem& front() const { return m_items.front(); }
    const FrameItem& back() const { return m_items.back(); }

    bool pop(FrameItem& item);
    void push(const FrameItem& item);

private:
    int m_nCapacity = kCapacity;
    std::deque<FrameItem> m_items;
};
