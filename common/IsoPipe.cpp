/*
 * Both directions share one loop that repeats partial transfers until the count is reached; the
 * public functions only supply the lambda that moves bytes at the current offset.
 */
#include "common/IsoPipe.h"

#include "common/platform/Ticks.h"

#include <cerrno>
#include <cstdint>

namespace
{
template <typename Transfer>
bool transferExactly (size_t n, int timeoutMs, size_t* transferred, Transfer&& transfer)
{
    const auto start = platform::getMillisecondTick();
    size_t done = 0;

    while (done < n)
    {
        // Worked out afresh each round from the single start tick: with 100 ms allowed and 30 ms
        // gone, the next transfer gets 70 ms, so a peer that trickles bytes cannot extend the
        // deadline.
        const int remaining = timeoutMs - (int) platform::tickAge (platform::getMillisecondTick(), start);
        if (remaining <= 0)
        {
            // Callers tell a quiet peer from a broken one by errno, also when the deadline
            // passed before a try (a process stopped and continued, a starved thread).
            errno = ETIMEDOUT;
            break;
        }

        const auto moved = transfer (done, n - done, remaining);
        // Zero and negative results both end the loop, and errno stays as the transfer left it.
        if (moved < 1)
            break;

        done += (size_t) moved;
    }

    if (transferred != nullptr)
        *transferred = done;

    return done == n;
}
} // namespace

bool readPipeExactly (platform::PrivateFifo& pipe, void* buffer, size_t n, int timeoutMs, size_t* transferred)
{
    auto* bytes = static_cast<uint8_t*> (buffer);
    return transferExactly (n, timeoutMs, transferred, [&] (size_t offset, size_t count, int ms)
        { return pipe.readSome (bytes + offset, count, ms); });
}

bool writePipeExactly (platform::PrivateFifo& pipe, const void* data, size_t n, int timeoutMs, size_t* transferred)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    return transferExactly (n, timeoutMs, transferred, [&] (size_t offset, size_t count, int ms)
        { return pipe.writeSome (bytes + offset, count, ms); });
}
