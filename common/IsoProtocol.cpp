/*
 * Builds and checks the names of the objects the two processes share, and derives the time-out for
 * one audio chunk.
 */
#include "common/IsoProtocol.h"

#include <algorithm>

std::string makeIsoInstanceId (long processId, int counter, uint64_t tick, uint64_t random)
{
    return std::to_string (processId) + "_" + std::to_string (counter) + "_" + std::to_string (tick) + "_" + std::to_string (random);
}

bool isValidIsoInstanceId (const std::string& instanceId)
{
    return ! instanceId.empty() && instanceId.size() <= 64 && std::all_of (instanceId.begin(), instanceId.end(), [] (char c)
                                                                  { return (c >= '0' && c <= '9') || c == '_'; });
}

std::string buildIsoObjectName (const std::string& instanceId, const std::string& suffix)
{
    // POSIX shared-memory names start with a slash; the pipe name below is a plain file name and
    // has none.
    return "/hx_isohost_" + instanceId + "_" + suffix;
}

std::string buildIsoPipeName (const std::string& instanceId, const std::string& suffix)
{
    return "hx_isohost_" + instanceId + "_" + suffix;
}

int isoChunkTimeoutMs (int numSamples, double sampleRate) noexcept
{
    // The negated test also catches NaN, which a "<= 0" test would let through.
    if (! (sampleRate > 0.0))
        return 1;

    // 480 samples at 48 kHz last 10 ms and give 8.
    const double ms = (double) numSamples * 800.0 / sampleRate;
    return ms >= 1.0 ? (int) std::min (ms, 1.0e9) : 1;
}
