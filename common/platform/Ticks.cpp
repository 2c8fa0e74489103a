/*
 * Reads the POSIX clocks as one nanosecond count and scales it down: the ticks come from the
 * monotonic clock, which setting the system time does not move, and wall time from the real-time
 * clock.
 */
#include "common/platform/Ticks.h"

#include <time.h>

namespace platform
{
namespace
{
    int64_t readClock (clockid_t clock) noexcept
    {
        timespec ts {};
        clock_gettime (clock, &ts);
        return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
    }
} // namespace

uint32_t getMillisecondTick() noexcept
{
    return (uint32_t) getMillisecondTick64();
}

uint64_t getMillisecondTick64() noexcept
{
    return (uint64_t) (readClock (CLOCK_MONOTONIC) / 1000000);
}

int64_t getHighResolutionNanos() noexcept
{
    return readClock (CLOCK_MONOTONIC);
}

int64_t getWallClockMillis() noexcept
{
    return readClock (CLOCK_REALTIME) / 1000000;
}
} // namespace platform
