#pragma once

#include <cstdint>
#include <limits>

/** A latency a hosted plug-in declares is outside input: a plug-in (or a damaged isolated
    host) may report anything up to 2147483647 samples, and a few such values summed in plain
    ints wrap to a negative chain latency. Every declared latency is clamped with
    clampHostedLatency before it is used, and sums of latencies are made in 64 bits and
    saturated with saturateLatencySum. [any thread] */
constexpr int maxHostedLatencySamples = 1 << 20; // 1,048,576: about 22 s at 48 kHz

constexpr int clampHostedLatency (int64_t samples) noexcept
{
    return samples < 0 ? 0 : samples > maxHostedLatencySamples ? maxHostedLatencySamples
                                                               : (int) samples;
}

constexpr int saturateLatencySum (int64_t sum) noexcept
{
    return sum < 0 ? 0 : sum > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                               : (int) sum;
}
