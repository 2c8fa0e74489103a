/*
 * Unpacks unit ids into pool positions, and takes and releases the busy words that keep the audio
 * thread off a unit during a swap.
 */
#include "processor/ChainModel.h"

#include <thread>

UnitRecord::UnitRecord() = default;
UnitRecord::~UnitRecord() = default;

StageRecord::StageRecord() = default;
StageRecord::~StageRecord() = default;

bool decodeUnitId (int id, PluginLocation& out) noexcept
{
    if (id < 0 || id >= (numStages << 16))
        return false;

    const int stage = id >> 16;
    const int branchBits = (id >> 8) & 0xFF;

    if (branchBits == 0)
    {
        out = { stage, -1, 0 };
        return true;
    }

    // The byte holds branch + 1, so that 0 can mean the stage's own unit: id 0x020103 gives stage
    // 2, branch 0, pos 3.
    const int branch = branchBits - 1;
    const int pos = id & 0xFF;

    if (branch >= maxRackBranches || pos >= maxRackPositions)
        return false;

    out = { stage, branch, pos };
    return true;
}

void acquireBusyWord (std::atomic<int32_t>& word) noexcept
{
    if (tryAcquireBusyWord (word))
        return;

    for (int i = 0; i < 20; ++i)
        if (tryAcquireBusyWord (word))
            return;

    while (! tryAcquireBusyWord (word))
        std::this_thread::yield();
}

void releaseBusyWord (std::atomic<int32_t>& word) noexcept
{
    // Release order makes the swap visible to whoever acquires the word next.
    word.exchange (0, std::memory_order_release);
}
