#include "processor/CrashGuard.h"
#include "processor/PluginProcessor.h"

// The structural edits of the chain that loading and state application need: emptying
// positions and stages, nesting racks and managing parallel pools. Each keeps the pool's
// invariants and takes busy words only around pointer swaps.

namespace
{
void resetBranchStage (StageRecord& st)
{
    st.inUse = false;
    st.parent = -1;
    st.depth = 0;
}
} // namespace

void PluginProcessor::prepareStageMeters (int stageIndex)
{
    if (stageIndex < 0 || stageIndex >= numStages)
        return;
    const int samples = juce::jmax (blockSizeValue.load(), 4096);
    stages[stageIndex].inMeter.ensureGateCapacity (samples);
    stages[stageIndex].outMeter.ensureGateCapacity (samples);
}

void PluginProcessor::rebuildRackSplitter (int stageIndex, bool crossfade)
{
    juce::ignoreUnused (crossfade);
    if (stageIndex < 0 || stageIndex >= numStages || stages[stageIndex].type == (int) StageType::single)
        return;

    // The splitter itself comes with the rack processing; until then a rack stage holds none
    // and the audio thread passes its block through unchanged.
    updateLatency();
    sendChangeMessage();
}

void PluginProcessor::clearStage (int stageIndex)
{
    if (stageIndex < 0 || stageIndex >= numStages)
        return;

    const ScopedEdit edit (*this);
    auto& st = stages[stageIndex];
    st.type = (int) StageType::single;

    if (st.parallelPool >= 0)
    {
        const int pool = juce::jlimit (0, numParallelPools - 1, st.parallelPool);
        for (int j = 0; j < branchesPerPool; ++j)
        {
            if (! st.branches[j].active)
                continue;
            st.branches[j].active = false;
            const int b = firstBranchStage + branchesPerPool * pool + j;
            clearStage (b);
            resetBranchStage (stages[b]);
        }
        st.parallelPool = -1;
    }

    removePlugin ({stageIndex, -1, 0});
    for (int b = 0; b < maxRackBranches; ++b)
        for (int p = 0; p < maxRackPositions; ++p)
            removePlugin ({stageIndex, b, p});

    std::unique_ptr<RackSplitter> oldSplitter, oldRetired;
    {
        const ScopedBusyWord word (st.busy);
        oldSplitter = std::move (st.splitter);
        oldRetired = std::move (st.retiredSplitter);
        st.swapFadeActive = false;
    }
    oldSplitter.reset();
    oldRetired.reset();

    updateLatency();
    sendChangeMessage();
}

void PluginProcessor::removePlugin (const PluginLocation& loc)
{
    removePluginAt (loc, true);
}

void PluginProcessor::removePluginAt (const PluginLocation& loc, bool discardLoads)
{
    if (! loc.isValid())
        return;

    const ScopedEdit edit (*this);
    auto& u = getUnit (loc);

    if (loc.branch >= 0 && u.nestedStage >= 0)
    {
        removeNestedRack (loc);
        return;
    }

    if (discardLoads)
    {
        // A load still under way here must not bring its plug-in back later.
        const auto k = (size_t) makeEditorKey (loc);
        ++loadEpochs[k];
        loadsInFlight[k] = 0;
        u.loading.store (false);
    }

    const bool wasWedged = u.wedged.load();
    std::unique_ptr<juce::AudioPluginInstance> doomed;
    {
        const ScopedBusyWord word (u.busy);
        doomed = std::move (u.instance);
    }

    u.wedged.store (false);
    resetUnitFault (loc);

    if (doomed != nullptr)
    {
        if (wasWedged)
        {
            abandonInstance (u.description);
            doomed.release(); // a fault left its locks held: never called again
        }
        else
        {
            doomed->removeListener (this);
            auto* raw = doomed.release();
            callGuarded ([raw]
                { delete raw; });
        }
    }

    u.description = {};
    u.placeholder = false;
    u.placeholderAfterError = false;
    u.hasPlugin.store (false);
    u.bypass.store (false);
    u.learn.store (true);
    u.gainDb.store (0.0f);
    u.latFix = -1;

    learnGeneration.fetch_add (1);
    updateLatency();
    sendChangeMessage();
}

int PluginProcessor::addNestedRack (const PluginLocation& loc, int type)
{
    if (loc.stage < 0 || loc.stage >= numStages || loc.branch < 0 || loc.branch >= maxRackBranches || loc.pos < 0 || loc.pos >= maxRackPositions || type <= 0 || type > (int) StageType::parallel)
        return -1;

    auto& holder = stages[loc.stage];
    if (holder.type == (int) StageType::single || loc.branch >= getNumBranches (loc.stage) || (loc.pos >= multibandPositions && holder.type == (int) StageType::multiband))
        return -1;

    if (holder.depth >= 2)
    {
        setStatusMessage (juce::String::fromUTF8 ("Imbrication limitée à 3 niveaux de racks."));
        sendChangeMessage();
        return -1;
    }

    auto& u = getUnit (loc);
    if (u.hasPlugin.load() || u.loading.load() || u.nestedStage >= 0)
        return -1;

    int s = -1;
    for (int i = firstNestedStage; i < firstBranchStage; ++i)
        if (! stages[i].inUse)
        {
            s = i;
            break;
        }

    if (s < 0)
    {
        setStatusMessage (juce::String::fromUTF8 ("Nombre maximal de racks imbriqués atteint."));
        sendChangeMessage();
        return -1;
    }

    auto& nested = stages[s];
    nested.inUse = true;
    nested.depth = holder.depth + 1;
    nested.parent = loc.stage;
    nested.bands = 3;
    nested.firIndex = 1;
    const float defaults[4]{200.0f, 2000.0f, 8000.0f, 14000.0f};
    for (int i = 0; i < 4; ++i)
        nested.crossoverHz[i].store (defaults[i]);
    nested.wet = 1.0f;
    nested.warmUp = 0;
    nested.dryDelay.reset();

    if (type == (int) StageType::parallel && ! allocateParallelPool (s, true))
    {
        resetBranchStage (nested);
        setStatusMessage (juce::String::fromUTF8 ("Nombre maximal de racks parallèles atteint."));
        sendChangeMessage();
        return -1;
    }

    prepareStageMeters (s);
    nested.type = type;
    rebuildRackSplitter (s, false);

    u.bypass.store (false);
    u.learn.store (true);
    u.nestedStage = s;

    updateLatency();
    sendChangeMessage();
    return s;
}

void PluginProcessor::removeNestedRack (const PluginLocation& loc)
{
    if (! loc.isValid() || loc.branch < 0)
        return;

    auto& u = getUnit (loc);
    const int t = std::exchange (u.nestedStage, -1);
    if (t < 0)
        return;

    clearStage (t);
    resetBranchStage (stages[t]);
    u.bypass.store (false);
    u.learn.store (true);
    updateLatency();
    sendChangeMessage();
}

bool PluginProcessor::allocateParallelPool (int stageIndex, bool addFirstBranch)
{
    if (stageIndex < 0 || stageIndex >= numStages)
        return false;

    int pool = -1;
    for (int k = 0; k < numParallelPools && pool < 0; ++k)
    {
        bool taken = false;
        for (int i = 0; i < numStages && ! taken; ++i)
            taken = stages[i].parallelPool == k;
        if (! taken)
            pool = k;
    }
    if (pool < 0)
        return false;

    auto& st = stages[stageIndex];
    for (int j = 0; j < branchesPerPool; ++j)
    {
        auto& b = st.branches[j];
        b.active = b.mute = b.solo = b.invert = false;
        b.learn = true;
        b.learnSettled.store (false);
        b.vol.store (0.0f);
        b.pan.store (0.0f);
        st.branchNames[j] = {};
        st.branchGainL[j] = st.branchGainR[j] = 0.0f;
    }
    st.outGainDb.store (0.0f);
    st.outGainLinear = 1.0f;
    st.parallelPool = pool;

    if (addFirstBranch)
        addParallelBranch (stageIndex);
    return true;
}

int PluginProcessor::addParallelBranch (int stageIndex)
{
    if (stageIndex < 0 || stageIndex >= numStages || stages[stageIndex].parallelPool < 0)
        return -1;
    for (int j = 0; j < branchesPerPool; ++j)
        if (! stages[stageIndex].branches[j].active)
            return addParallelBranchAt (stageIndex, j);
    return -1;
}

int PluginProcessor::addParallelBranchAt (int stageIndex, int j)
{
    if (stageIndex < 0 || stageIndex >= numStages)
        return -1;
    auto& st = stages[stageIndex];
    if (st.parallelPool < 0 || st.parallelPool >= numParallelPools || j < 0 || j >= branchesPerPool || st.branches[j].active)
        return -1;

    const ScopedEdit edit (*this);

    const int b = firstBranchStage + branchesPerPool * st.parallelPool + j;
    auto& branchStage = stages[b];
    branchStage.inUse = true;
    branchStage.depth = st.depth;
    branchStage.parent = stageIndex;
    branchStage.wet = 1.0f;
    branchStage.warmUp = 0;
    branchStage.dryDelay.reset();

    auto& state = st.branches[j];
    state.mute = state.solo = state.invert = false;
    state.learn = true;
    state.learnSettled.store (false);
    state.vol.store (0.0f);
    state.pan.store (0.0f);
    branchLearners[(size_t) ((branchesPerPool + 1) * st.parallelPool + j)].fullReset();
    st.branchNames[j] = {};

    prepareStageMeters (b);
    branchStage.type = (int) StageType::simple;
    rebuildRackSplitter (b, false);

    st.branchGainL[j] = st.branchGainR[j] = 0.0f;
    state.active = true;

    updateLatency();
    sendChangeMessage();
    return j;
}

void PluginProcessor::removeParallelBranch (int stageIndex, int j)
{
    if (stageIndex < 0 || stageIndex >= numStages)
        return;
    auto& st = stages[stageIndex];
    if (st.parallelPool < 0 || st.parallelPool >= numParallelPools || j < 0 || j >= branchesPerPool || ! st.branches[j].active)
        return;

    const ScopedEdit edit (*this);
    st.branches[j].active = false;
    const int b = firstBranchStage + branchesPerPool * st.parallelPool + j;
    clearStage (b);
    resetBranchStage (stages[b]);
    updateLatency();
    sendChangeMessage();
}
