#pragma once

#include <atomic>
#include <cstdint>

namespace platform
{
/** An auto-reset event made of one 32-bit word, which may live in memory shared between
    processes: set() signals it, and the next wait() takes the signal and resets it; setting a
    signalled event changes nothing (signals do not add up). Waiting sleeps in the kernel on
    the word (a futex), never spins.

    The event does not own its word: the word must stay mapped while any side uses it, and a
    zeroed word is a fresh, unsignalled event. Meant for one waiter at a time.

    The other process may write anything into a shared word. A word holding neither 0 nor 1
    is outside the protocol: a wait sleeps on it like on an unsignalled word, ends by its
    deadline all the same, and says what it saw. */
class AutoResetEvent
{
public:
    using Word = std::atomic<uint32_t>;

    enum class WaitResult
    {
        signalled,      // the signal was taken
        timedOut,       // the word held 0 until the deadline
        outsideProtocol // no signal, and the word held another value than 0 or 1 meanwhile
    };

    static_assert (sizeof (Word) == 4 && Word::is_always_lock_free, "the word is shared with another process");

    explicit AutoResetEvent (Word& word) noexcept
        : state (&word)
    {
    }

    /** [any thread] Signals the event. One atomic exchange and, when it was not signalled, one
        wake-up system call; no allocation, no lock. Also wakes a waiter asleep on a word that
        held a value outside the protocol. */
    void set() noexcept;

    /** [any thread] Takes the signal when it is set, without waiting; no system call. */
    bool tryWait() noexcept;

    /** [any thread] Waits until the event is signalled (true, and the signal is taken) or
        timeoutMs milliseconds have passed (false); a negative time-out waits for ever.
        No allocation, no lock; sleeps in the kernel. */
    bool wait (int timeoutMs) noexcept;

    /** The same with the time-out in microseconds, for short waits. */
    bool waitMicroseconds (int64_t timeoutUs) noexcept;

    /** [any thread] Waits at most timeoutUs microseconds (negative: for ever) and says how it
        ended. Returns by the deadline whatever the word holds or how often it changes; never
        spins. A time-out of 0 makes no system call. No allocation, no lock. */
    WaitResult waitFor (int64_t timeoutUs) noexcept;

private:
    Word* state;
};
} // namespace platform
