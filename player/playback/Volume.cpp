#include "Volume.h"

#include <algorithm>
#include <atomic>

namespace {
// One integer written by the GUI thread and read by the audio callback.
std::atomic<int> g_nVolume{100};
} // namespace

void setPlaybackVolume(int nVolume) { g_nVolume = std::clamp(nVolume, 0, 100); }

int playbackVolume() { return g_nVolume; }

int mixVolumeFor(int nVolume)
{
    return int(double(std::clamp(nVolume, 0, 100)) / 100.0 * 128.0);
}
