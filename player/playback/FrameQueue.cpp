#include "FrameQueue.h"

void CFrameQueue::clear()
{
    for (FrameItem& item : m_items)
        item.freeData();
    m_items.clear();
}

bool CFrameQueue::isDue(uint32_t nNow) const
{
    if (m_items.empty())
        return false;
    const FrameItem& first = m_items.front();
    return !first.bIsFrame || nNow >= first.nTime;
}

bool CFrameQueue::pop(FrameItem& item)
{
    if (m_items.empty())
        return false;
    item = m_items.front();
    m_items.pop_front();
    return true;
}

void CFrameQueue::push(const FrameItem& item)
{
    if (!item.bIsFrame || m_items.empty()) {
        m_items.push_back(item);
        return;
    }
    // Walk back to the first item that may stay ahead: one not later than the
    // new frame, or a header. Equal times keep their arrival order.
    auto pos = m_items.end();
    while (pos != m_items.begin()) {
        const FrameItem& prev = *(pos - 1);
        if (!prev.bIsFrame || prev.nTime <= item.nTime)
            break;
        --pos;
    }
    m_items.insert(pos, item);
}
