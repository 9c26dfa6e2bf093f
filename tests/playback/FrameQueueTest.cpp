/*
 * Checks how the frame queue orders what it is given and when it reports items due, full or empty.
 * Each test pushes items, then pops them and compares. Frames are placed by their time, and equal
 * times keep arrival order. A header goes to the back whatever its time, and no later frame moves
 * ahead of it. Every item owns a heap payload: the queue holds it once the item is pushed, drain
 * frees each popped one, and items still queued are freed with the queue.
 */
#include "FrameQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The payload is one octet equal to the stream code, allocated with new[] so that the queue or
// drain must release it.
FrameItem frame(uint32_t time, uint8_t code)
{
    FrameItem f;
    f.bIsFrame = 1;
    f.nStreamCode = code;
    f.nTime = time;
    f.nLength = 1;
    f.pData = new uint8_t[1]{code};
    return f;
}

// The header's time is set only to show that the queue ignores it when placing headers: "H0" still
// lands behind a frame at 900.
FrameItem header(uint32_t time)
{
    FrameItem h;
    h.bIsFrame = 0;
    h.nTime = time;
    h.nLength = 13;
    h.pData = new uint8_t[13]();
    return h;
}

// Pops everything as "H<time>" or "<code>@<time>".
std::vector<std::string> drain(CFrameQueue& q)
{
    std::vector<std::string> out;
    FrameItem item;
    // pop returns false once the queue is empty. Each item's data is freed right after it is
    // formatted, so nothing leaks while draining.
    while (q.pop(item)) {
        out.push_back(item.bIsFrame ? std::to_string(item.nStreamCode) + "@" + std::to_string(item.nTime)
                                    : "H" + std::to_string(item.nTime));
        item.freeData();
    }
    return out;
}

} // namespace

TEST(FrameQueue, OrdersFramesByTimeBehindHeaderBarriers)
{
    struct Case {
        const char* name;
        std::vector<FrameItem> (*items)();
        std::vector<std::string> expected;
    };
    // Items come from functions rather than stored vectors, so every case allocates fresh payloads
    // that its own queue takes over.
    const std::vector<Case> cases = {
        {"later frame goes behind", [] { return std::vector<FrameItem>{frame(100, 0), frame(50, 2)}; },
         {"2@50", "0@100"}},
        {"equal times keep arrival order",
         [] { return std::vector<FrameItem>{frame(300, 0), frame(300, 1), frame(300, 2)}; },
         {"0@300", "1@300", "2@300"}},
        {"frame never moves ahead of a header",
         [] { return std::vector<FrameItem>{frame(500, 0), header(400), frame(100, 2)}; },
         {"0@500", "H400", "2@100"}},
        {"front insertion when earlier than all",
         [] { return std::vector<FrameItem>{frame(500, 0), frame(600, 1), frame(10, 2)}; },
         {"2@10", "0@500", "1@600"}},
        {"header appended regardless of time",
         [] { return std::vector<FrameItem>{frame(900, 0), header(0)}; }, {"0@900", "H0"}},
    };
    for (const Case& c : cases) {
        CFrameQueue q;
        for (const FrameItem& item : c.items())
            q.push(item);
        EXPECT_EQ(drain(q), c.expected) << c.name;
    }
}

TEST(FrameQueue, DueFullAndClear)
{
    CFrameQueue q;
    // 0xFFFFFFFF is the latest time a uint32_t can hold, so only emptiness can make this false.
    EXPECT_FALSE(q.isDue(0xFFFFFFFFu)) << "an empty queue is never due";
    q.push(frame(1000, 0));
    EXPECT_FALSE(q.isDue(999));
    EXPECT_TRUE(q.isDue(1000));
    q.clear();
    q.push(header(5000));
    EXPECT_TRUE(q.isDue(0)) << "header items are always due";
    q.clear();
    EXPECT_TRUE(q.isEmpty());
    // kCapacity - 1 frames leave one slot free; the frame pushed next fills the queue, and the
    // size check expects 256 at that point.
    for (int i = 0; i < CFrameQueue::kCapacity - 1; ++i)
        q.push(frame(uint32_t(i), 0));
    EXPECT_FALSE(q.isFull());
    q.push(frame(7, 1));
    EXPECT_TRUE(q.isFull());
    EXPECT_EQ(q.size(), 256);
    // Items left in the queue are freed with it (checked by the sanitizer build).
}
