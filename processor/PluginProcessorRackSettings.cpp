#include "processor/PluginProcessor.h"

#include "common/platform/Ticks.h"

#include <functional>

// A rack's crossover settings and its splitter. Setters only store values and mark the
// splitter dirty; the splitter is rebuilt whole on the message thread, swapped in under the
// stage lock and never changed in place.

namespace
{
constexpr int firTapsByIndex[]{1023, 2047, 4095, 8191};
constexpr float slopeDbByIndex[]{12.0f, 24.0f, 36.0f, 48.0f, 72.0f, 96.0f};

bool isValidStage (int s) noexcept
{
    return s >= 0 && s < numStages;
}

FirCrossover::Configuration configurationOf (const StageRecord& st)
{
    FirCrossover::Configuration config;
    config.bandCount = juce::jlimit (FirCrossover::minBands, FirCrossover::maxBands, st.bands);
    for (int i = 0; i < 4; ++i)
        config.crossoverHz[(size_t) i] = st.crossoverHz[i].load();
    config.taps = firTapsByIndex[juce::jlimit (0, 3, st.firIndex)];
    config.slopeDbPerOctave = slopeDbByIndex[juce::jlimit (0, 5, st.slopeIndex)];
    config.phaseMode = juce::jlimit (0, 2, st.phaseMode);
    return config;
}

bool sameConfiguration (const FirCrossover::Configuration& a, const FirCrossover::Configuration& b) noexcept
{
    if (a.bandCount != b.bandCount || a.taps != b.taps || a.phaseMode != b.phaseMode || a.slopeDbPerOctave != b.slopeDbPerOctave)
        return false;
    for (int i = 0; i < a.bandCount - 1; ++i)
        if (a.crossoverHz[(size_t) i] != b.crossoverHz[(size_t) i])
            return false;
    return true;
}
} // namespace

void PluginProcessor::setCrossoverFrequency (int stageIndex, int crossover, float hz)
{
    if (! isValidStage (stageIndex) || crossover < 0 || crossover > 3)
        return;
    stages[stageIndex].crossoverHz[crossover].store (hz); // limited when the crossover is built
    stages[stageIndex].splitterDirty.store (true);
}

void PluginProcessor::setPhaseMode (int stageIndex, int mode)
{
    if (! isValidStage (stageIndex))
        return;
    auto& st = stages[stageIndex];
    const int value = juce::jlimit (0, 2, mode);
    if (value != st.phaseMode)
    {
        const ScopedEdit edit (*this);
        st.phaseMode = value;
    }
    st.splitterDirty.store (true);
}

void PluginProcessor::setSlopeIndex (int stageIndex, int index)
{
    if (! isValidStage (stageIndex))
        return;
    auto& st = stages[stageIndex];
    const int value = juce::jlimit (0, 5, index);
    if (value != st.slopeIndex)
    {
        const ScopedEdit edit (*this);
        st.slopeIndex = value;
    }
    st.splitterDirty.store (true);
}

void PluginProcessor::setFirIndex (int stageIndex, int index)
{
    if (! isValidStage (stageIndex))
        return;
    auto& st = stages[stageIndex];
    const int value = juce::jlimit (0, 3, index);
    if (value != st.firIndex)
    {
        const ScopedEdit edit (*this);
        st.firIndex = value;
    }
    st.splitterDirty.store (true);
}

void PluginProcessor::setBandCount (int stageIndex, int count)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! isValidStage (stageIndex))
        return;

    auto& st = stages[stageIndex];
    const int n = juce::jlimit (FirCrossover::minBands, FirCrossover::maxBands, count);
    if (n == st.bands)
    {
        st.splitterDirty.store (true);
        return;
    }

    // Everything in the bands that go goes with them: a nested rack or a placeholder left
    // there would be hidden now and silently dropped by the next save.
    const ScopedEdit edit (*this);
    for (int b = n; b < maxRackBranches; ++b)
        for (int p = 0; p < maxRackPositions; ++p)
        {
            const auto& u = st.units[b][p];
            if (u.hasPlugin.load() || u.nestedStage >= 0 || u.placeholder || u.loading.load())
                removePlugin ({stageIndex, b, p});
        }

    st.bands = n;
    st.splitterDirty.store (true);
}

int PluginProcessor::countPluginsAboveBands (int stageIndex, int count) const
{
    if (! isValidStage (stageIndex) || count >= FirCrossover::maxBands)
        return 0;

    // Placeholders and the plug-ins of nested racks (three levels at most) go too.
    const std::function<int (int, int)> countIn = [this, &countIn] (int s, int fromBranch)
    {
        int plugins = 0;
        for (int b = fromBranch; b < maxRackBranches; ++b)
            for (int p = 0; p < maxRackPositions; ++p)
            {
                const auto& u = stages[s].units[b][p];
                plugins += (u.hasPlugin.load() || u.placeholder) ? 1 : 0;
                if (u.nestedStage >= 0 && u.nestedStage < numStages)
                    plugins += countIn (u.nestedStage, 0);
            }
        return plugins;
    };
    return countIn (stageIndex, juce::jmax (FirCrossover::minBands, count));
}

std::unique_ptr<RackSplitter> PluginProcessor::buildRackSplitter (int stageIndex)
{
    auto& st = stages[stageIndex];
    auto splitter = std::make_unique<RackSplitter>();
    splitter->configure (st.type, sampleRateValue.load(), juce::jmax (blockSizeValue.load(), 64), configurationOf (st));

    // Its bands arrive aligned: the delays are set before the audio thread ever sees it.
    if (st.type != (int) StageType::parallel)
        updateBandDelays (st, *splitter);
    return splitter;
}

bool PluginProcessor::installRackSplitter (int stageIndex, bool crossfade, bool forceNew)
{
    if (! isValidStage (stageIndex))
        return false;

    auto& st = stages[stageIndex];
    if (st.type == (int) StageType::single)
        return false;

    const double sr = sampleRateValue.load();
    const int capacity = juce::jmax (blockSizeValue.load(), 64);

    // Re-applying a chain (undo, A/B, presets) asks again for what a stage already has:
    // a fresh splitter would restart the crossover from silence for its latency.
    if (auto* current = st.splitter.get(); current != nullptr && ! forceNew && current->getStageType() == st.type && current->getCapacity() == capacity && (st.type != (int) StageType::multiband || sameConfiguration (current->getCrossover().getConfiguration(), FirCrossover::clampConfiguration (configurationOf (st), sr))))
        return false;

    // A stage fades from one splitter at a time: while the previous change is still fading in,
    // the settings wait for the timer, which rebuilds once the retired splitter is gone.
    // Replacing the splitter now would drop the one that carries the audio.
    if (crossfade && ! forceNew && st.retiredSplitter != nullptr)
    {
        st.splitterDirty.store (true);
        return false;
    }

    std::unique_ptr<RackSplitter> fresh;
    try
    {
        fresh = buildRackSplitter (stageIndex);
    }
    catch (...)
    {
        return false; // out of memory: the stage keeps the splitter it has
    }

    std::unique_ptr<RackSplitter> old, previouslyRetired;
    {
        const ScopedBusyWord word (st.busy);
        old = std::move (st.splitter);
        st.splitter = std::move (fresh);
        previouslyRetired = std::move (st.retiredSplitter);
        st.swapFadeActive = false;

        // Only a crossover the audio thread has been running has bands worth fading from.
        if (crossfade && st.type == (int) StageType::multiband && old != nullptr && old->getStageType() == (int) StageType::multiband && old->inUse.load())
        {
            st.retiredSplitter = std::move (old);
            st.swapFadePos = -st.splitter->getLatency();
            const int length = (int) (0.04 * sr);
            st.swapFadeLength = length < 2 ? 1 : length;
            st.swapFadeActive = true;
            st.swapDelaysPending = true;
            st.retiredReleased.store (false);
            st.retiredAtMs = platform::getMillisecondTick();
        }
    }

    old.reset();
    previouslyRetired.reset();
    return true;
}

void PluginProcessor::rebuildRackSplitter (int stageIndex, bool crossfade)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! isValidStage (stageIndex) || stages[stageIndex].type == (int) StageType::single)
        return;

    installRackSplitter (stageIndex, crossfade, false);
    updateLatency();
    sendChangeMessage();
}
