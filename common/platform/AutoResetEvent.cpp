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
bool hasPassed (const timespec& deadline) noexcept
{
    timespec now{};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}
} // namespace

void AutoResetEvent::set() noexcept
{
    if (state->exchange (1, std::memory_order_acq_rel) != 1)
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
    return waitFor (timeoutUs) == WaitResult::signalled;
}

AutoResetEvent::WaitResult AutoResetEvent::waitFor (int64_t timeoutUs) noexcept
{
    const bool forever = timeoutUs < 0;
    const auto deadline = monotonicDeadline (forever ? 0 : timeoutUs);
    bool sawOutsideValue = false;

    for (;;)
    {
        uint32_t seen = state->load (std::memory_order_acquire);

        if (seen == 1 && state->compare_exchange_strong (seen, 0, std::memory_order_acq_rel))
            return WaitResult::signalled;

        sawOutsideValue = sawOutsideValue || (seen != 0 && seen != 1);

        // The clock is asked on every round, so no value and no rate of change the other side
        // writes can keep this loop going past the deadline.
        if (timeoutUs == 0 || (! forever && hasPassed (deadline)))
            return sawOutsideValue ? WaitResult::outsideProtocol : WaitResult::timedOut;

        // Sleeps only while the word still holds what was just read, so a set() between the
        // check and the sleep is never lost; sleeping on an outside value, rather than on 0,
        // is what keeps such a word from turning the wait into a spin.
        if (futexWaitUntil (state, seen, forever ? nullptr : &deadline) != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
        {
            // A word the kernel refuses: one last look, then give up rather than spin.
            uint32_t expected = 1;
            if (state->compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
                return WaitResult::signalled;
            return WaitResult::outsideProtocol;
        }
    }
}
} // namespace platform
