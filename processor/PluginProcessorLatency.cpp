/*
 * Works out how many samples each rack stage delays the signal and keeps the delays beside it in
 * step. updateLatency starts the walk: updateStageLatency handles each top-level slot and calls
 * itself for nested racks and parallel branches, so inner stages are settled before outer ones add
 * them up. Where paths run side by side, the slowest sets the figure and the others are delayed to
 * match. The total ends up in chainLatency, the bypass and test delays, and the latency given to
 * the host.
 */
#include "processor/PluginProcessor.h"

#include "common/LatencyBounds.h"
#include "processor/CrashGuard.h"

namespace
{
/** Grows a delay's ring outside the lock and swaps it in under the owner's busy word. */
void growDelay (CrossfadeDelay& delay, std::atomic<int32_t>& ownerBusy, int latency, int floorSamples)
{
    const int length = CrossfadeDelay::ringLengthFor (latency, floorSamples);
    auto storage = CrossfadeDelay::makeStorage (length);
    {
        const ScopedBusyWord word (ownerBusy);
        delay.swapStorage (storage, length);
    }
    // storage now holds the old ring and is freed here, outside the lock.
}
} // namespace

int PluginProcessor::getUnitLatency (const UnitRecord& u) const
{
    // A nested rack answers with its stored figure, so updateStageLatency must have refreshed that
    // stage before its parent is summed.
    if (u.nestedStage >= 0)
        return stages[u.nestedStage].latency.load();
    return getEffectiveLatency (u);
}

void PluginProcessor::resizeDryDelays()
{
    forEachUnit (stages, [this] (UnitRecord& u, PluginLocation) {
        const int latency = getEffectiveLatency (u);
        // The ring is only replaced when it is too short; a smaller latency just moves the target
        // within the existing ring.
        if (latency > u.dryDelay.getMaxDelay())
            growDelay (u.dryDelay, u.busy, latency, 4096);
        u.dryDelay.setTargetDelay (juce::jlimit (0, u.dryDelay.getMaxDelay(), latency));
    });
}

int PluginProcessor::updateStageLatency (int stageIndex)
{
    auto& st = stages[stageIndex];
    int result = 0;

    if (st.type == (int) StageType::single)
    {
        result = getEffectiveLatency (st.unit);
    }
    else
    {
        // Nested racks come first because branchLatency below reads their stored latency; in the
        // other order the parent would add up the figures of the previous pass.
        for (auto& branch : st.units)
            for (auto& u : branch)
                if (u.nestedStage >= 0 && u.nestedStage < numStages)
                    updateStageLatency (u.nestedStage);

        if (st.type == (int) StageType::parallel)
            result = alignParallelBranches (stageIndex);
        else if (st.splitter != nullptr)
            result = saturateLatencySum ((int64_t) updateBandDelays (st, *st.splitter) + st.splitter->getLatency());
        else if (stageIndex >= firstBranchStage)
            result = branchLatency (st, 0, maxRackPositions); // a parallel branch runs its positions directly

        if (result > st.dryDelay.getMaxDelay())
            growDelay (st.dryDelay, st.busy, result, 8192);
        st.dryDelay.setTargetDelay (juce::jlimit (0, st.dryDelay.getMaxDelay(), result));
    }

    st.latency.store (result);
    return result;
}

int PluginProcessor::branchLatency (const StageRecord& st, int branch, int numPositions) const
{
    // Summed in 64 bits, so large plug-in figures cannot wrap before saturateLatencySum brings the
    // total back to an int.
    int64_t sum = 0;
    for (int p = 0; p < numPositions; ++p)
        sum += getUnitLatency (st.units[branch][p]);
    return saturateLatencySum (sum);
}

int PluginProcessor::updateBandDelays (StageRecord& st, RackSplitter& splitter)
{
    const int numBands = st.type == (int) StageType::midSide ? 2
                       : st.type == (int) StageType::simple  ? 1
                                                              : juce::jlimit (1, RackSplitter::numBandSlots, splitter.getBandCount());
    const int positions = st.type == (int) StageType::multiband ? multibandPositions : maxRackPositions;

    int bandLatency[RackSplitter::numBandSlots] {};
    int rackLatency = 0;
    for (int b = 0; b < numBands; ++b)
    {
        bandLatency[b] = branchLatency (st, b, positions);
        rackLatency = juce::jmax (rackLatency, bandLatency[b]);
    }

    // With band latencies of 100, 300 and 0, rackLatency is 300 and the delays become 200, 0 and
    // 300, so the bands leave together. Slots past numBands go back to 0, which clears what a
    // larger band count left there.
    for (int b = 0; b < RackSplitter::numBandSlots; ++b)
    {
        auto& delay = splitter.getBandDelay (b);
        delay.setTargetDelay (b < numBands ? juce::jlimit (0, delay.getMaxDelay(), rackLatency - bandLatency[b]) : 0);
    }
    return rackLatency;
}

int PluginProcessor::alignParallelBranches (int stageIndex)
{
    auto& st = stages[stageIndex];
    if (st.parallelPool < 0 || st.parallelPool >= numParallelPools)
        return 0;

    int latency[branchesPerPool] {};
    int rackLatency = 0;
    for (int j = 0; j < branchesPerPool; ++j)
    {
        if (! st.branches[j].active)
            continue;
        // Pool 0 owns the first branchesPerPool stages from firstBranchStage on, pool 1 the next
        // run, and so on. An inactive branch is skipped above and cannot raise rackLatency.
        latency[j] = updateStageLatency (firstBranchStage + branchesPerPool * st.parallelPool + j);
        rackLatency = juce::jmax (rackLatency, latency[j]);
    }

    for (int j = 0; j < branchesPerPool; ++j)
    {
        auto& delay = st.branchDelays[j];
        const int wanted = st.branches[j].active ? rackLatency - latency[j] : 0;
        if (wanted > delay.getMaxDelay())
            growDelay (delay, st.busy, wanted, 4096);
        delay.setTargetDelay (juce::jlimit (0, delay.getMaxDelay(), wanted));
    }
    return rackLatency;
}

void PluginProcessor::updateLatency()
{
    resizeDryDelays();

    int64_t total = 0;
    // Only top-level slots are added: nested and branch stages are already counted inside the slot
    // that holds them.
    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        total += updateStageLatency (slot);
    const int sum = saturateLatencySum (total);

    chainLatency.store (sum);
    bypassDryDelay.setTargetDelay (juce::jlimit (0, bypassDryDelay.getMaxDelay(), sum));
    testDryDelay.setTargetDelay (juce::jlimit (0, testDryDelay.getMaxDelay(), sum));

    if (sum != getLatencySamples())
        setLatencySamples (sum);
}
