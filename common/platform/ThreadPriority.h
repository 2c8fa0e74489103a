#pragma once

#include <cstdint>
#include <optional>

namespace platform
{
/** A thread's scheduling: its class and real-time priority, or its nice value in the normal
    class. The isolated host's audio thread takes the class of the plug-in's calling audio
    thread, so that the DAW's real-time thread never waits on a thread the kernel lets any
    busy process pre-empt.

    An ordinary user's thread gets a real-time class only up to RLIMIT_RTPRIO (the "audio"
    group setups give it), and lowers its nice value only down to 20 - RLIMIT_NICE; a process
    with CAP_SYS_NICE may do both freely. Nothing here fails loudly: raiseCallingThread says
    what the thread got. */
struct ThreadPriority
{
    enum Policy : int
    {
        normal = 0,    // SCHED_OTHER, nice -20 to 19
        fifo = 1,      // SCHED_FIFO, priority 1 to 99
        roundRobin = 2 // SCHED_RR, priority 1 to 99
    };

    Policy policy = normal;
    int priority = 0; // 1 to 99 in fifo and roundRobin, 0 in normal
    int nice = 0;     // the thread's nice value (it only counts in normal)

    bool isRealtime() const noexcept { return policy != normal; }
    bool operator== (const ThreadPriority& other) const noexcept;

    /** 32 bits for a shared-memory word; never 0, so that 0 can mean "nothing said". */
    uint32_t pack() const noexcept;

    /** The packed value; nothing for 0 or a word that no pack() wrote. */
    static std::optional<ThreadPriority> unpack (uint32_t word) noexcept;

    /** "SCHED_FIFO 70", "SCHED_OTHER nice -11". */
    const char* describe (char* text, int size) const noexcept;
};

/** [any thread] The calling thread's scheduling: a few system calls, no allocation. */
ThreadPriority getCallingThreadPriority() noexcept;

/** [any thread] Gives the calling thread wanted's real-time class and priority when the
    process may take it (the priority lowered to RLIMIT_RTPRIO when that is below it); else,
    and for a wanted normal class, the normal class at the lowest nice value the limits allow.
    Returns what the thread runs at afterwards. A few system calls, no allocation. */
ThreadPriority raiseCallingThread (const ThreadPriority& wanted) noexcept;

/** [any thread] The lowest nice value RLIMIT_NICE allows an unprivileged thread
    (20 - the soft limit, within -20 to 19). */
int lowestNiceByLimit() noexcept;
} // namespace platform
