#include "common/platform/AutoResetEvent.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform
{
namespace
{
// Shared futexes (no FUTEX_PRIVATE_FLAG): the word may be mapped by another process.
long futexWaitUntil (AutoResetEvent::Word* word, uint32_t expected, const timespec* deadline) noexcept
{
    return syscall (SYS_futex, reinterpret_cast<uint32_t*> (word), FUTEX_WAIT_BITSET, expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWakeOne (AutoResetEvent::Word* word) noexcept
{
    syscall (SYS_futex, reinterpret_cast<uint32_t*> (word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

timespec monotonicDeadline (int64_t timeoutUs) noexcept
{
    timespec now{};
    clock_gettime (CLOCK_MONOTONIC, &now);

    const int64_t nanos = (int64_t) now.tv_nsec + (timeoutUs % 1000000) * 1000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + (time_t) (timeoutUs / 1000000) + (time_t) (nanos / 1000000000);
    deadline.tv_nsec = (long) (nanos % 1000000000);
    return deadline;
}
} // namespace

void AutoResetEvent::set() noexcept
{
    if (state->exchange (1, std::memory_order_acq_rel) == 0)
        futexWakeOne (state);
}

bool AutoResetEvent::tryWait() noexcept
{
    uint32_t expected = 1;
    return state->compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
}

bool AutoResetEvent::wait (int timeoutMs) noexcept
{
    return waitMicroseconds (timeoutMs < 0 ? -1 : (int64_t) timeoutMs * 1000);
}

bool AutoResetEvent::waitMicroseconds (int64_t timeoutUs) noexcept
{
    const bool forever = timeoutUs < 0;
    const auto deadline = monotonicDeadline (forever ? 0 : timeoutUs);

    for (;;)
    {
        if (tryWait())
            return true;

        // Sleeps only while the word still reads 0, so a set() between the check and the
        // sleep is never lost.
        if (futexWaitUntil (state, 0, forever ? nullptr : &deadline) != 0 && errno != EAGAIN && errno != EINTR)
            return tryWait(); // ETIMEDOUT, or a word the kernel refuses
    }
}
} // namespace platform
