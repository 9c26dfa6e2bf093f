// Plays a recording through the playback engine (own SDL screen and sound
// output) for up to a number of seconds and prints the process's CPU time
// and how late the pictures left. Used by play_bench.sh.
#include "Manager.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

namespace {
std::atomic<bool> g_ended{false};
void onStopped() { g_ended = true; }

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumo_play_bench RECORDING [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    CManager manager;
    manager.setStopCallback(&onStopped);
    manager.addFile(QString::fromLocal8Bit(argv[1]));
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!manager.startPlay()) {
        std::fprintf(stderr, "cannot play %s\n", argv[1]);
        return 1;
    }
    uint32_t played = 0;
    while (!g_ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        played = std::max(played, manager.getPlayTime());
    }
    manager.stopPlay();
    manager.waitStopped();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("played_ms=%u\nwall_seconds=%.3f\ncpu_seconds=%.3f\npictures_released=%u\npictures_late_20ms=%u\n"
                "worst_picture_lateness_ms=%u\n",
                played, wall, cpuSeconds() - cpuBefore, manager.readThread().picturesReleased(),
                manager.readThread().picturesLaterThan20ms(), manager.readThread().worstPictureLateness());
    return 0;
}
