// Plays a recording through the playback engine (own SDL screen and sound
// output) and prints, as key=value lines: the process's CPU time for the
// whole playback, how late the pictures left (99th percentile and worst), and
// the process's wake-ups per second and screen redraws while playing, paused
// (a few seconds half-way) and stopped (a few seconds after the end).
// Used by play_bench.sh.
#include "Manager.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_endedCond;
bool g_ended = false;

void onStopped()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ended = true;
    g_endedCond.notify_all();
}

// Sleeps until the playback ends or the time is reached, without waking in between
// (the bench's own thread must not add to the wake-ups it counts). True when ended.
bool waitEndedUntil(Clock::time_point until)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_endedCond.wait_until(lock, until, [] { return g_ended; });
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Context switches of each of the process's threads by thread id: each is a wake-up of a
// thread that slept (voluntary) or was put off the processor (nonvoluntary).
using Switches = std::map<std::string, uint64_t>;

// The ids of the process's threads.
std::vector<std::string> threadIds()
{
    std::vector<std::string> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return ids;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            ids.emplace_back(e->d_name);
    closedir(dir);
    return ids;
}

Switches contextSwitches()
{
    Switches counts;
    for (const std::string& tid : threadIds()) {
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        uint64_t n = 0;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
        counts[tid] = n;
    }
    return counts;
}

// The wake-ups between two samples: of the threads alive at the end, what they added (all of
// it for a thread born in between); a thread that ended in between is left out.
uint64_t switchesBetween(const Switches& a, const Switches& b)
{
    uint64_t total = 0;
    for (const auto& [tid, n] : b) {
        const auto before = a.find(tid);
        total += before == a.end() ? n : n - std::min(n, before->second);
    }
    return total;
}

// CPU seconds of each of the process's threads by name (threads of one name summed).
std::map<std::string, double> threadCpu()
{
    std::map<std::string, double> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const std::string& tid : threadIds()) {
        std::ifstream stat("/proc/self/task/" + tid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // After the name: state, then fields 4 on; utime and stime are fields 14 and 15.
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; rest >> field && i <= 15; ++i) {
            if (i >= 14)
                ticks += std::strtod(field.c_str(), nullptr);
        }
        cpu[text.substr(open + 1, close - open - 1)] += ticks / tick;
    }
    return cpu;
}

struct Sample {
    Clock::time_point at;
    Switches switches;
    uint64_t redraws;
};

Sample sample(const CManager& manager)
{
    return Sample{Clock::now(), contextSwitches(), manager.screen() ? manager.screen()->presentCount() : 0};
}

void printPhase(const char* name, const Sample& a, const Sample& b)
{
    const double seconds = std::chrono::duration<double>(b.at - a.at).count();
    std::printf("%s_seconds=%.2f\n%s_wakeups_per_second=%.1f\n%s_redraws=%llu\n", name, seconds, name,
                seconds > 0 ? double(switchesBetween(a.switches, b.switches)) / seconds : 0.0, name,
                static_cast<unsigned long long>(b.redraws - a.redraws));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumo_play_bench RECORDING LENGTH_SECONDS\n");
        return 2;
    }
    const int length = std::atoi(argv[2]);
    constexpr auto kSettle = std::chrono::milliseconds(500);
    constexpr auto kIdleSpan = std::chrono::seconds(3);

    CManager manager;
    manager.setStopCallback(&onStopped);
    manager.addFile(QString::fromLocal8Bit(argv[1]));
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    if (!manager.startPlay()) {
        std::fprintf(stderr, "cannot play %s\n", argv[1]);
        return 1;
    }
    // Playing: from two seconds in to half-way; then paused for a while, then on to the end.
    waitEndedUntil(start + std::chrono::seconds(2));
    const Sample playFrom = sample(manager);
    const bool bEndedEarly = waitEndedUntil(start + std::chrono::milliseconds(length * 500));
    const Sample playTo = sample(manager);
    Sample pauseFrom = playTo;
    Sample pauseTo = playTo;
    Clock::duration pausedFor{0};
    if (!bEndedEarly) {
        const auto pausedAt = Clock::now();
        manager.pausePlay();
        waitEndedUntil(Clock::now() + kSettle);
        pauseFrom = sample(manager);
        waitEndedUntil(Clock::now() + kIdleSpan);
        pauseTo = sample(manager);
        manager.resumePlay();
        pausedFor = Clock::now() - pausedAt;
    }
    // Just before the end, while every playback thread still runs.
    waitEndedUntil(start + pausedFor + std::chrono::milliseconds(length * 1000 - 500));
    const std::map<std::string, double> perThread = threadCpu();
    const bool bEnded = waitEndedUntil(start + pausedFor + std::chrono::seconds(length + 10));
    manager.stopPlay();
    manager.waitStopped();
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    waitEndedUntil(Clock::now() + kSettle);
    const Sample stopFrom = sample(manager);
    std::this_thread::sleep_for(kIdleSpan);
    const Sample stopTo = sample(manager);

    const CReadThread& reader = manager.readThread();
    std::printf("ended_by_itself=%d\nwall_seconds=%.3f\ncpu_seconds=%.3f\n"
                "pictures_released=%u\npictures_late_20ms=%u\np99_picture_lateness_ms=%u\n"
                "worst_picture_lateness_ms=%u\n",
                bEnded ? 1 : 0, wall, cpu, reader.picturesReleased(), reader.picturesLaterThan20ms(),
                reader.pictureLatenessPercentile(0.99), reader.worstPictureLateness());
    for (const auto& [name, seconds] : perThread)
        std::printf("thread_cpu_seconds[%s]=%.2f\n", name.c_str(), seconds);
    printPhase("playing", playFrom, playTo);
    printPhase("paused", pauseFrom, pauseTo);
    printPhase("stopped", stopFrom, stopTo);
    return 0;
}
