#include "processor/CrashGuard.h"
#include "processor/PluginProcessor.h"

namespace
{
const PluginProcessor::UnitEntry* findUnitEntry (const PluginProcessor::StageEntry& e, const PluginLocation& loc)
{
    const PluginProcessor::UnitEntry* found = nullptr;
    for (const auto& u : e.units)
        if (u.branch == loc.branch && (loc.branch < 0 || u.pos == loc.pos))
            found = &u;
    return found;
}

const PluginProcessor::BranchEntry* findBranchEntry (const PluginProcessor::StageEntry& e, int j)
{
    const PluginProcessor::BranchEntry* found = nullptr;
    for (const auto& b : e.branches)
        if (b.b == j)
            found = &b;
    return found;
}
} // namespace

void PluginProcessor::applyStageEntries (const std::vector<StageEntry>& entries)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const StageEntry* table[numTopLevelSlots]{};
    for (const auto& e : entries)
        if (e.index >= 0 && e.index < numTopLevelSlots)
            table[e.index] = &e;

    // A rack the document moves to another slot must find its pool and nested stages free
    // when its new slot comes up, not still held by the slot it leaves.
    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        releaseDroppedRacks (slot, table[slot], false);

    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        applyStageEntry (slot, table[slot]);

    updateLatency();
}

void PluginProcessor::releaseDroppedRacks (int s, const StageEntry* e, bool isBranchStage)
{
    if (s < 0 || s >= numStages)
        return;

    auto& st = stages[s];
    if (st.type == (int) StageType::single)
        return; // a plain stage holds neither a pool nor a nested rack

    const int d = e == nullptr ? -1 : (isBranchStage ? (int) StageType::simple : juce::jlimit (0, 4, e->type));
    if (st.type != d)
    {
        clearStage (s);
        return;
    }

    if (st.parallelPool >= 0 && st.parallelPool < numParallelPools)
        for (int j = 0; j < branchesPerPool; ++j)
        {
            const auto* found = findBranchEntry (*e, j);
            if (found == nullptr)
                removeParallelBranch (s, j);
            else if (st.branches[j].active)
                releaseDroppedRacks (firstBranchStage + branchesPerPool * st.parallelPool + j, found->stage.get(), true);
        }

    for (int b = 0; b < maxRackBranches; ++b)
        for (int p = 0; p < maxRackPositions; ++p)
        {
            const PluginLocation loc{s, b, p};
            const int t = st.units[b][p].nestedStage;
            if (t < 0)
                continue;
            const auto* unit = findUnitEntry (*e, loc);
            const auto* nested = unit != nullptr ? unit->nested.get() : nullptr;
            if (nested != nullptr && t < numStages && stages[t].type == juce::jlimit (0, 4, nested->type))
                releaseDroppedRacks (t, nested, false);
            else
                removeNestedRack (loc);
        }
}

void PluginProcessor::applyStageEntry (int stageIndex, const StageEntry* entry)
{
    applyStageEntry (stageIndex, entry, false);
}

void PluginProcessor::applyStageEntry (int s, const StageEntry* e, bool isBranchStage)
{
    if (s < 0 || s >= numStages)
        return;

    auto& st = stages[s];

    if (e == nullptr)
    {
        // A plain slot that only holds a placeholder or a load under way keeps it through an
        // undo or a preset; a project restored from the host holds exactly what it saved.
        const bool pending = st.unit.placeholder || st.unit.loading.load();
        if (st.type != (int) StageType::single || st.unit.hasPlugin.load() || (applyingHostState && pending))
            clearStage (s);
        return;
    }

    // A parallel branch is always a simple rack, whatever the document says.
    const int d = isBranchStage ? (int) StageType::simple : juce::jlimit (0, 4, e->type);
    if (st.type != d)
        clearStage (s);

    if (d != (int) StageType::single)
    {
        st.bands = juce::jlimit (2, 5, e->bands);
        st.firIndex = juce::jlimit (0, 3, e->fir);
        st.slopeIndex = juce::jlimit (0, 5, e->slope);
        st.phaseMode = juce::jlimit (0, 2, e->phase);
        st.unit.learn.store (e->learn);
        for (int i = 0; i < 4; ++i)
            st.crossoverHz[i].store (e->x[i]);

        if (d == (int) StageType::parallel && st.parallelPool < 0 && ! allocateParallelPool (s, false))
        {
            setStatusMessage (juce::String::fromUTF8 ("Nombre maximal de racks parallèles atteint."));
            return;
        }

        prepareStageMeters (s);
        st.type = d;
        // An undo, A/B or preset that changes a running crossover fades from it, as an edit
        // does; a stage that was cleared above has no splitter to fade from.
        rebuildRackSplitter (s, true);

        if (d == (int) StageType::parallel)
        {
            st.outGainDb.store (e->outGain);

            for (int j = 0; j < branchesPerPool; ++j)
            {
                const auto* found = findBranchEntry (*e, j);

                if (found == nullptr)
                {
                    removeParallelBranch (s, j);
                    continue;
                }

                if (! st.branches[j].active && addParallelBranchAt (s, j) < 0)
                    continue;

                auto& branch = st.branches[j];
                branch.vol.store (found->vol);
                branch.pan.store (found->pan);
                branch.mute = found->mute;
                branch.solo = found->solo;
                branch.invert = found->invert;
                branch.learn = found->learn;
                st.branchNames[j] = found->name;

                applyStageEntry (firstBranchStage + branchesPerPool * st.parallelPool + j, found->stage.get(), true);
            }
        }
    }

    applyUnitEntry ({s, -1, 0}, findUnitEntry (*e, {s, -1, 0}));
    for (int b = 0; b < maxRackBranches; ++b)
        for (int p = 0; p < maxRackPositions; ++p)
            applyUnitEntry ({s, b, p}, findUnitEntry (*e, {s, b, p}));
}

void PluginProcessor::applyUnitEntry (const PluginLocation& loc, const UnitEntry* entry)
{
    auto& u = getUnit (loc);

    if (entry == nullptr)
    {
        if (! u.hasPlugin.load() && ! u.placeholder && (loc.branch < 0 || u.nestedStage < 0))
            return;
        removePlugin (loc);
        return;
    }

    if (entry->nested != nullptr)
    {
        const auto& nested = *entry->nested;
        int t = u.nestedStage;
        if (! (t >= 0 && stages[t].type == juce::jlimit (0, 4, nested.type)))
        {
            if (t >= 0)
                removeNestedRack (loc);
            // A placeholder or a load under way would refuse the rack or outlive it.
            if (u.hasPlugin.load() || u.placeholder || u.loading.load())
                removePlugin (loc);
            // Where the rack lacks the branch the nested rack is kept all the same, silent,
            // so that a save gives back what was read.
            t = addNestedRack (loc, nested.type, true);
            if (t < 0)
                return;
        }

        u.bypass.store (entry->bypass);
        u.learn.store (entry->learn);
        applyStageEntry (t, &nested, false);
        return;
    }

    if (loc.branch >= 0 && u.nestedStage >= 0)
        removeNestedRack (loc);

    u.gainDb.store (entry->gainDb);
    u.bypass.store (entry->bypass);
    u.learn.store (entry->learn);
    u.latFix = entry->latFix;

    // The plug-in goes, the settings just given to the position stay.
    const auto emptyKeepingSettings = [this, &loc, &u]
    {
        const auto gain = u.gainDb.load();
        const auto bypass = u.bypass.load();
        const auto learn = u.learn.load();
        const auto latFix = u.latFix;
        removePluginAt (loc, true);
        u.gainDb.store (gain);
        u.bypass.store (bypass);
        u.learn.store (learn);
        u.latFix = latFix;
    };

    if (entry->stateUnreadable)
    {
        // The saved settings cannot be read: loading the plug-in without them and saving
        // again would replace them with its defaults, so it waits as a placeholder.
        if (u.hasPlugin.load())
            emptyKeepingSettings();
        u.isolated = entry->isolated;
        u.placeholder = true;
        u.placeholderAfterError = true;
        u.keptDescription = entry->description;
        u.keptState.reset();
        u.unreadableState = entry->state.toString(); // the text as read, kept verbatim
        const auto name = entry->description.name.isNotEmpty() ? entry->description.name : juce::String ("plug-in");
        setStatusMessage (name + juce::String::fromUTF8 (" : réglages enregistrés illisibles, plug-in non chargé. Réessaie depuis sa carte pour le charger sans eux."));
        sendChangeMessage();
        return;
    }

    u.unreadableState.reset(); // settings that can be read replace the ones that could not

    if (! isInPlay (loc))
    {
        // Nothing would ever call a plug-in there: it waits as a placeholder with its saved
        // settings, written back as it came, until the rack has the branch again.
        if (u.hasPlugin.load() || u.loading.load())
            emptyKeepingSettings();
        u.isolated = entry->isolated;
        u.placeholder = true;
        u.placeholderAfterError = false;
        u.keptDescription = entry->description;
        u.keptState = entry->state;
        return;
    }

    const bool keep = restoringState && u.instance != nullptr && ! u.loading.load() && entry->isolated == u.isolated && entry->description.isDuplicateOf (u.description);
    if (keep)
    {
        if (entry->state.getSize() > 0)
        {
            auto* plugin = u.instance.get();
            const auto& state = entry->state;
            const auto give = [plugin, &state]
            { plugin->setStateInformation (state.getData(), (int) state.getSize()); };
            if (! u.wedged.load() && ! guardUnitCall (u, give))
                bypassFaultyPlugin (u);

            // An instance that cannot be asked is saved with what it keeps: that must be the
            // settings this position was given, or a move would hand it its twin's.
            u.keptDescription = entry->description;
            u.keptState = state;
        }
        return;
    }

    u.isolated = entry->isolated;
    loadPluginAt (loc, entry->description, entry->state, true, u.hasPlugin.load());
}
