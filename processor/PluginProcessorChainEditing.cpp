#include "processor/CrashGuard.h"
#include "processor/PluginProcessor.h"

// The structural edits of the chain: rack types, emptying positions and stages, nesting
// racks and managing parallel pools. Each keeps the pool's invariants and takes busy words
// only around pointer swaps; refusals are decided before a transaction opens, so a refused
// edit leaves no undo step behind.

namespace
{
void freeStage (StageRecord& st)
{
    st.inUse = false;
    st.parent = -1;
    st.depth = 0;
}

bool isRackType (int type) noexcept
{
    return type > (int) StageType::single && type <= (int) StageType::parallel;
}

int branchStageOf (int pool, int branch) noexcept
{
    return firstBranchStage + branchesPerPool * pool + branch;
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

void PluginProcessor::setStageType (int slot, int type)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (slot < 0 || slot >= numTopLevelSlots || ! isRackType (type))
        return;

    const ScopedEdit edit (*this);
    clearStage (slot);
    auto& st = stages[slot];

    if (type == (int) StageType::multiband)
        st.bands = 3;

    if (type == (int) StageType::parallel && ! allocateParallelPool (slot, true))
    {
        setStatusMessage (juce::String::fromUTF8 ("Nombre maximal de racks parallèles atteint."));
        sendChangeMessage();
        return;
    }

    // The type goes in only once meters and pool are ready; the audio thread passes the block
    // through until a splitter of that type is in place.
    prepareStageMeters (slot);
    st.type = type;
    rebuildRackSplitter (slot, false);
    sendChangeMessage();
}

void PluginProcessor::clearStage (int stageIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (stageIndex < 0 || stageIndex >= numStages)
        return;

    const ScopedEdit edit (*this);
    auto& st = stages[stageIndex];
    st.type = (int) StageType::single; // from now on the audio thread treats it as a plain slot

    if (st.parallelPool >= 0)
    {
        // Only pools 0..3 have branch stages; a record naming any other pool owns none.
        const bool validPool = st.parallelPool < numParallelPools;
        for (int j = 0; j < branchesPerPool; ++j)
        {
            if (! st.branches[j].active)
                continue;
            st.branches[j].active = false;
            if (validPool)
            {
                const int b = branchStageOf (st.parallelPool, j);
                clearStage (b);
                freeStage (stages[b]);
            }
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
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid())
        return;

    const ScopedEdit edit (*this);
    auto& u = getUnit (loc);

    if (loc.branch >= 0 && u.nestedStage >= 0)
    {
        removeNestedRack (loc);
        return;
    }

    const bool wasEmpty = u.instance == nullptr && ! u.hasPlugin.load() && ! u.placeholder && ! u.loading.load();

    if (discardLoads)
    {
        // A load still under way here must not bring its plug-in back later.
        const auto k = (size_t) makeEditorKey (loc);
        ++loadEpochs[k];
        loadsInFlight[k] = 0;
        u.loading.store (false);
    }

    closeEditorWindow (loc);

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
            abandonInstance (*doomed, u.description);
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
    u.unreadableState.reset();
    u.hasPlugin.store (false);
    u.bypass.store (false);
    u.learn.store (true);
    u.gainDb.store (0.0f);
    u.latFix = -1;
    learnGeneration.fetch_add (1);

    // Emptying an empty position changes no latency: clearing a stage visits 41 of them.
    if (wasEmpty)
        return;

    updateLatency();
    sendChangeMessage();
}

int PluginProcessor::addNestedRack (const PluginLocation& loc, int type, bool allowOutOfPlay)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (loc.stage < 0 || loc.stage >= numStages || loc.branch < 0 || loc.branch >= maxRackBranches || loc.pos < 0 || loc.pos >= maxRackPositions || ! isRackType (type))
        return -1;

    auto& holder = stages[loc.stage];
    if (holder.type == (int) StageType::single || (! allowOutOfPlay && loc.branch >= getNumBranches (loc.stage)) || (loc.pos >= multibandPositions && holder.type == (int) StageType::multiband))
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
    for (int i = firstNestedStage; i < firstBranchStage && s < 0; ++i)
        if (! stages[i].inUse)
            s = i;

    if (s < 0)
    {
        setStatusMessage (juce::String::fromUTF8 ("Nombre maximal de racks imbriqués atteint."));
        sendChangeMessage();
        return -1;
    }

    if (type == (int) StageType::parallel && findFreeParallelPool() < 0)
    {
        setStatusMessage (juce::String::fromUTF8 ("Nombre maximal de racks parallèles atteint."));
        sendChangeMessage();
        return -1;
    }

    // The callers (the rack-type menu, the chain application) normally hold a transaction;
    // this one only records a step when the nesting is a user action of its own.
    const ScopedEdit edit (*this);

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
        freeStage (nested);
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
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid() || loc.branch < 0)
        return;

    auto& u = getUnit (loc);
    if (u.nestedStage < 0)
        return;

    // The undo step must still see the rack: the transaction opens before the link goes.
    const ScopedEdit edit (*this);
    const int t = u.nestedStage.exchange (-1);
    if (t >= numStages)
        return;

    clearStage (t);
    freeStage (stages[t]);
    u.bypass.store (false);
    u.learn.store (true);
    updateLatency();
    sendChangeMessage();
}

void PluginProcessor::reserveBranchLearners (int pool)
{
    const int samples = juce::jmax (blockSizeValue.load(), 4096);
    const int group = juce::jlimit (0, numParallelPools - 1, pool);
    for (int i = 0; i <= branchesPerPool; ++i)
        branchLearners[(size_t) ((branchesPerPool + 1) * group + i)].reserve (samples);
}

int PluginProcessor::findFreeParallelPool() const noexcept
{
    for (int k = 0; k < numParallelPools; ++k)
    {
        bool taken = false;
        for (int i = 0; i < numStages && ! taken; ++i)
            taken = stages[i].parallelPool == k;
        if (! taken)
            return k;
    }
    return -1;
}

bool PluginProcessor::allocateParallelPool (int stageIndex, bool addFirstBranch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (stageIndex < 0 || stageIndex >= numStages)
        return false;

    const int pool = findFreeParallelPool();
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
    reserveBranchLearners (pool);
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
    JUCE_ASSERT_MESSAGE_THREAD
    if (stageIndex < 0 || stageIndex >= numStages)
        return -1;
    auto& st = stages[stageIndex];
    if (st.parallelPool < 0 || st.parallelPool >= numParallelPools || j < 0 || j >= branchesPerPool || st.branches[j].active)
        return -1;

    const ScopedEdit edit (*this);

    const int b = branchStageOf (st.parallelPool, j);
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
    state.learnerResetPending.store (true);
    st.branchNames[j] = {};

    // What the alignment delay still holds from an earlier use of the branch must not be heard
    // when the branch comes back; a block that began before the branch went inactive may
    // still be running it, so the reset waits for the stage's word.
    {
        const ScopedBusyWord word (st.busy);
        st.branchDelays[j].reset();
    }

    prepareStageMeters (b);
    branchStage.type = (int) StageType::simple;
    rebuildRackSplitter (b, false);

    st.branchGainL[j] = st.branchGainR[j] = 0.0f;
    state.active = true; // publishes all of the above to the next block

    updateLatency();
    sendChangeMessage();
    return j;
}

void PluginProcessor::removeParallelBranch (int stageIndex, int j)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (stageIndex < 0 || stageIndex >= numStages)
        return;
    auto& st = stages[stageIndex];
    if (st.parallelPool < 0 || st.parallelPool >= numParallelPools || j < 0 || j >= branchesPerPool || ! st.branches[j].active)
        return;

    const ScopedEdit edit (*this);
    st.branches[j].active = false;
    const int b = branchStageOf (st.parallelPool, j);
    clearStage (b);
    freeStage (stages[b]);
    updateLatency();
    sendChangeMessage();
}

int PluginProcessor::countParallelBranches (int stageIndex) const
{
    if (stageIndex < 0 || stageIndex >= numStages)
        return 0;
    int n = 0;
    for (const auto& b : stages[stageIndex].branches)
        n += b.active ? 1 : 0;
    return n;
}
