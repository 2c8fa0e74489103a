#pragma once

#include "bench/BenchSupport.h"

#include <chrono>
#include <memory>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace benchsupport
{
/** Dispatches messages as a host's loop does, sleeping until the next one arrives:
    runDispatchLoopUntil wakes every millisecond, which would cost more than the editor does. */
inline void runLoopFor (double seconds)
{
    // A message at the end wakes the loop even when nothing else would.
    auto done = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (juce::roundToInt (seconds * 1000.0), [done]
        { *done = true; });
    while (! *done)
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** The message thread's CPU time over wall time while the loop runs, in % of one core. */
inline double messageThreadShare (double seconds)
{
    const double cpu0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    runLoopFor (seconds);
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    return (threadCpuSeconds() - cpu0) / wall * 100.0;
}
} // namespace benchsupport
