#pragma once

#include <cstdint>

/** Monotonic clocks. The 32-bit millisecond tick wraps after about 49 days: compare two
    ticks only through their unsigned difference (now - then), never with < or >. */
namespace platform
{
/** [any thread] Milliseconds since an arbitrary start, wrapping at 2^32. No allocation. */
uint32_t getMillisecondTick() noexcept;

/** [any thread] Milliseconds since an arbitrary start, 64 bits, never wraps. */
uint64_t getMillisecondTick64() noexcept;

/** [any thread] Nanoseconds of the monotonic clock, for measuring short durations. */
int64_t getHighResolutionNanos() noexcept;

/** [any thread] Milliseconds since 1970 (wall clock), for time stamps shown to the user. */
int64_t getWallClockMillis() noexcept;

/** Unsigned age of a 32-bit tick: correct across the wrap. */
inline uint32_t tickAge (uint32_t now, uint32_t then) noexcept { return now - then; }
} // namespace platform
