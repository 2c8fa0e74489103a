/*
 * Reads, packs and raises the scheduling of the calling thread. raiseCallingThread() tries the
 * wanted real-time class, then the same class at the user's limit, then the lowest nice value, and
 * returns what getCallingThreadPriority() reads back rather than what was asked for. pack() and
 * unpack() carry policy, priority and nice through a single word. No state is shared between
 * calls.
 */
#include "common/platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform
{
namespace
{
// Set in every packed word, which keeps even a normal thread at nice -20 from packing to 0.
constexpr uint32_t packedMark = 0x80000000u;

int nativePolicy (ThreadPriority::Policy policy) noexcept
{
    return policy == ThreadPriority::fifo ? SCHED_FIFO : policy == ThreadPriority::roundRobin ? SCHED_RR
                                                                                              : SCHED_OTHER;
}

bool setCallingThread (int policy, int priority) noexcept
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam (pthread_self(), policy, &param) == 0;
}

int callingThreadNice() noexcept
{
    errno = 0;
    // On Linux the nice value belongs to the thread, hence gettid(). As -1 is a valid nice value,
    // only errno, cleared beforehand, tells a failure.
    const int nice = getpriority (PRIO_PROCESS, (id_t) gettid());
    return errno == 0 ? nice : 0;
}
} // namespace

bool ThreadPriority::operator== (const ThreadPriority& other) const noexcept
{
    return policy == other.policy && priority == other.priority && nice == other.nice;
}

uint32_t ThreadPriority::pack() const noexcept
{
    const auto p = (uint32_t) std::clamp ((int) policy, 0, 2);
    const auto prio = (uint32_t) std::clamp (priority, 0, 99);
    const auto n = (uint32_t) (std::clamp (nice, -20, 19) + 20);
    // Policy takes bits 0 to 1, priority bits 8 to 15 and nice + 20 bits 16 to 21. fifo, 70 and
    // nice -11 give 1, 0x4600 and 0x90000, so the word is 0x80094601.
    return packedMark | p | (prio << 8) | (n << 16);
}

std::optional<ThreadPriority> ThreadPriority::unpack (uint32_t word) noexcept
{
    // The mask covers bits 2 to 7 and 22 to 30, which pack() leaves at 0.
    if ((word & packedMark) == 0 || (word & 0x7fc000fcu) != 0)
        return std::nullopt;

    ThreadPriority result;
    const auto p = word & 3u;
    const auto prio = (int) ((word >> 8) & 0xffu);
    const auto n = (int) ((word >> 16) & 0x3fu);
    // A real-time class needs a priority of at least 1 and the normal class needs 0; a word where
    // the two disagree is refused.
    if (p > 2 || prio > 99 || n > 39 || (p != 0) != (prio != 0))
        return std::nullopt;

    result.policy = (Policy) p;
    result.priority = prio;
    result.nice = n - 20;
    return result;
}

const char* ThreadPriority::describe (char* text, int size) const noexcept
{
    if (isRealtime())
        std::snprintf (text, (size_t) size, "%s %d", policy == fifo ? "SCHED_FIFO" : "SCHED_RR", priority);
    else
        std::snprintf (text, (size_t) size, "SCHED_OTHER nice %d", nice);
    return text;
}

ThreadPriority getCallingThreadPriority() noexcept
{
    int policy = SCHED_OTHER;
    sched_param param{};
    pthread_getschedparam (pthread_self(), &policy, &param);

    ThreadPriority result;
    result.policy = policy == SCHED_FIFO ? ThreadPriority::fifo : policy == SCHED_RR ? ThreadPriority::roundRobin
                                                                                     : ThreadPriority::normal;
    result.priority = result.isRealtime() ? param.sched_priority : 0;
    // Read for real-time threads as well, though it has no effect there, so operator== can tell
    // two such threads apart by it.
    result.nice = callingThreadNice();
    return result;
}

int lowestNiceByLimit() noexcept
{
    rlimit limit{};
    if (getrlimit (RLIMIT_NICE, &limit) != 0)
        return 19;
    // Sorted out before the cast to int below, which RLIM_INFINITY would not survive.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40)
        return -20;
    // A limit of 30 gives -10; a limit of 0 gives 20, which is clamped to 19.
    return std::clamp (20 - (int) limit.rlim_cur, -20, 19);
}

ThreadPriority raiseCallingThread (const ThreadPriority& wanted) noexcept
{
    if (wanted.isRealtime())
    {
        const int policy = nativePolicy (wanted.policy);
        const int priority = std::clamp (wanted.priority, sched_get_priority_min (policy), sched_get_priority_max (policy));

        if (setCallingThread (policy, priority))
            return getCallingThreadPriority();

        // Unprivileged: as high as RLIMIT_RTPRIO lets this user go.
        rlimit limit{};
        // With 70 wanted and a limit of 20, this tries again at 20. A limit of 0 allows no
        // real-time priority and falls through to the nice value.
        if (getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && (int) limit.rlim_cur >= 1 && (int) limit.rlim_cur < priority && setCallingThread (policy, (int) limit.rlim_cur))
            return getCallingThreadPriority();
    }

    // Leaving a real-time class is always allowed; a lower nice only as far as the limits go,
    // and never to a higher one than the thread has.
    if (getCallingThreadPriority().isRealtime())
        setCallingThread (SCHED_OTHER, 0);

    const auto tid = (id_t) gettid();
    // Succeeds at once for a privileged thread or a limit of 40; otherwise the limit sets the
    // value. A thread at nice 0 with a limit of 0 keeps its 0, because 19 would slow it down.
    if (setpriority (PRIO_PROCESS, tid, -20) != 0)
    {
        const int best = lowestNiceByLimit();
        if (best < callingThreadNice())
            setpriority (PRIO_PROCESS, tid, best);
    }

    return getCallingThreadPriority();
}
} // namespace platform
