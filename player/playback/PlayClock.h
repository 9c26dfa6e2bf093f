#pragma once
// The millisecond tick count the play clock runs on: monotonic, 32-bit,
// wrapping like the system tick counter it stands for.
#include <cstdint>
#include <ctime>

namespace lumo {

inline uint32_t tickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

} // namespace lumo
