/*
 * Turns a stream's sample time stamps into the times its pictures go on screen, maps those times
 * to output picture numbers, and picks the output rate. PictureStartTimes produces the start-time
 * list that both ChooseFrameRate (one list per stream) and ShownPictures (one list plus a rate)
 * take.
 */
#include "PictureTimes.h"

#include "MovieTracks.h"

#include <algorithm>
#include <limits>

namespace lumo {

std::vector<int64_t> PictureStartTimes(const StreamRecord& stream, uint32_t firstTimeStamp)
{
    // samples[k] is indexed up to count, so count must not exceed samples.size().
    const size_t count = VideoTrackSampleCount(stream.samples.size());
    std::vector<int64_t> starts;
    starts.reserve(count);
    int64_t previous = 0;
    for (size_t k = 0; k < count; ++k) {
        // Stamps are on a 32-bit clock; the difference to the first stamp is
        // read as signed so that a picture stamped just before it counts as early.
        const int64_t t = int32_t(stream.samples[k].timeMs - firstTimeStamp);
        // Keeps the starts from falling: relative stamps 0, 40, 30, 80 give 0, 40, 40, 80. Because
        // previous begins at 0, a negative stamp becomes 0.
        previous = std::max(previous, t);
        starts.push_back(previous);
    }
    return starts;
}

int64_t FrameAtOrAfter(int64_t ms, int frameRate)
{
    if (ms <= 0)
        return 0;
    // Rounds up. For example, 50 ms at rate 30 gives (1500 + 999) / 1000 = 2, and output picture 2
    // stands for 66.7 ms.
    return (ms * frameRate + 999) / 1000;
}

std::vector<ShownPicture> ShownPictures(const std::vector<int64_t>& startMs, int frameRate)
{
    std::vector<ShownPicture> shown;
    for (size_t k = 0; k < startMs.size(); ++k) {
        const int64_t frame = FrameAtOrAfter(startMs[k], frameRate);
        const int64_t next = k + 1 < startMs.size() ? FrameAtOrAfter(startMs[k + 1], frameRate)
                                                     : std::numeric_limits<int64_t>::max();
        // At rate 30, starts 5 and 20 both map to frame 1, so the picture starting at 5 is
        // dropped. The last picture is compared with the int64_t maximum, so it is always kept.
        if (frame < next)
            shown.push_back({uint32_t(k), frame});
    }
    return shown;
}

int ChooseFrameRate(const std::vector<std::vector<int64_t>>& startTimes)
{
    int rate = kMinFrameRate;
    for (const std::vector<int64_t>& starts : startTimes) {
        std::vector<int64_t> intervals;
        for (size_t k = 1; k < starts.size(); ++k)
            if (starts[k] > starts[k - 1])
                intervals.push_back(starts[k] - starts[k - 1]);
        if (intervals.empty())
            continue;
        std::nth_element(intervals.begin(), intervals.begin() + long(intervals.size() / 2), intervals.end());
        const int64_t median = intervals[intervals.size() / 2];
        // Equal starts are skipped, so repeated stamps do not pull the median to 0. The rounding
        // works like this: a median of 33 ms gives (1000 + 16) / 33 = 30, and 40 ms gives 25. The
        // result never falls below kMinFrameRate.
        rate = std::max<int64_t>(rate, std::min<int64_t>(kMaxFrameRate, (1000 + median / 2) / median));
    }
    return rate;
}

} // namespace lumo
