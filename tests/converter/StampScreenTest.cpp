// Which time stamps the converter takes for damaged: short runs of stamps
// that break their stream's order, and stamps at a stream's end beyond the
// call. Rising stamps are never damaged, whatever the gaps between them.
#include "StampScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Element {
    int stream;
    uint32_t stamp;
    bool damaged;
};

struct ScreenCase {
    const char* name;
    std::vector<Element> elements;
    uint32_t headerLengthMs;
    uint32_t span;
};

constexpr uint32_t T = 100000; // the recording's first stamp
constexpr int A = 3;           // the sound stream

// 20 ms sound records from..to (play time), none damaged.
std::vector<Element> Sound(uint32_t from, uint32_t to)
{
    std::vector<Element> out;
    for (uint32_t t = from; t < to; t += 20)
        out.push_back({A, T + t, false});
    return out;
}

std::vector<Element> Join(std::initializer_list<std::vector<Element>> parts)
{
    std::vector<Element> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(StampScreen, FindsStampsThatBreakTheirStreamsOrder)
{
    const ScreenCase cases[] = {
        {"rising with gaps of every length", Join({Sound(0, 200), Sound(240, 400), Sound(900, 1000), Sound(60000, 60100)}),
         0, 60080},
        {"one sound stamp far ahead", Join({Sound(0, 1000), {{A, T + 1000 + 0x01000000, true}}, Sound(1020, 2000)}), 0,
         1980},
        {"one sound stamp far back", Join({Sound(0, 5000), {{A, T + 100, true}}, Sound(5020, 6000)}), 0, 5980},
        {"three adjacent damaged stamps",
         Join({Sound(0, 1000), {{A, T + 0x500000, true}, {A, T + 0x500014, true}, {A, T + 0x500028, true}},
               Sound(1060, 2000)}),
         0, 1980},
        {"four stamps that agree are a real jump", Join({Sound(0, 1000), Sound(50000, 50080)}), 0, 50060},
        // Half the clock away: ahead or back, it is neither.
        {"stamp half the clock away", Join({Sound(0, 500), {{A, T + 0x80000000u, true}}, Sound(520, 1000)}), 0, 980},
        // Just before the first stamp is near the stamps around it; the parse
        // pass puts what lies before the start at the start.
        {"stamp just before the first", Join({Sound(0, 500), {{A, T - 7, false}}, Sound(520, 1000)}), 0, 980},
        // The last record of a stream lies far beyond the call: the header and the other streams say so.
        {"damaged last stamp", Join({Sound(0, 3000), {{0, T, false}, {0, T + 2900, false}, {A, T + 0x02000000, true}}}),
         3000, 3000},
        // A lone last picture after a pause, within the header's length, is good.
        {"late lone picture", Join({Sound(0, 3000), {{2, T + 1000, false}, {2, T + 9000, false}}}), 10000, 10000},
        // A sparse stream: single pictures far apart, one of them damaged; the
        // header's length vouches for the last one.
        {"sparse stream", {{2, T, false}, {2, T + 30000, false}, {2, T + 0x40000000, true}, {2, T + 60000, false},
                           {2, T + 90000, false}},
         91000, 91000},
        // Without the header's length, a last picture may come long after the
        // rest, but not hours after it.
        {"sparse stream without header", {{2, T, false}, {2, T + 30000, false}, {2, T + 90000, false}}, 0, 90000},
        {"far last stamp without header", Join({Sound(0, 3000), {{A, T + 0x01000000, true}}}), 0, 2980},
        // Stamps slightly out of order (decode order) stay.
        {"jitter", {{0, T, false}, {0, T + 100, false}, {0, T + 66, false}, {0, T + 200, false}, {0, T + 133, false}},
         0, 200},
        // Stamps of 0 before the first stamp are no damage here; the parse pass puts them at the start.
        {"zero first", Join({{{A, 0, false}}, Sound(0, 400)}), 0, 380},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        lumo::StampScreen screen;
        uint64_t offset = 0;
        std::vector<uint64_t> expected;
        for (const Element& e : c.elements) {
            screen.Add(e.stream, offset, e.stamp);
            if (e.damaged)
                expected.push_back(offset);
            offset += 18 + 160;
        }
        screen.Finish(c.headerLengthMs);
        EXPECT_EQ(screen.Damaged(), expected);
        EXPECT_EQ(screen.SpanMs(), c.span);
        EXPECT_EQ(screen.FirstStamp(), T);
        for (uint64_t at : expected)
            EXPECT_TRUE(screen.IsDamaged(at));
        EXPECT_FALSE(screen.IsDamaged(offset + 1));
    }
}

} // namespace
