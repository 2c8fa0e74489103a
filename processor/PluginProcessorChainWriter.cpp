/*
 * Turns the chain and the interface settings into one XML tree and stores it as binary in the
 * caller's block. Control runs downwards: writeChainState writes the settings and calls writeStage
 * for the occupied top-level slots; writeStage calls itself for parallel branches and nested
 * stages and leaves hosted plug-ins to writeUnit. One flag travels the whole way: it adds the
 * analysis references at the top and, at the bottom, makes writeUnit keep a plug-in's answer in
 * hostSavedState. lastKnownState falls back on that answer when the plug-in can no longer be
 * asked.
 */
#include "processor/CrashGuard.h"
#include "processor/PluginProcessor.h"

namespace
{
// Joins the values with single spaces at a fixed number of decimals: 1.5 and 2 with two decimals
// give "1.50 2.00". An empty vector gives an empty string.
juce::String writeRefArray (const std::vector<float>& values, int decimals)
{
    juce::StringArray parts;
    parts.ensureStorageAllocated ((int) values.size());
    for (auto v : values)
        parts.add (juce::String ((double) v, decimals));
    return parts.joinIntoString (" ");
}

void writeReference (juce::XmlElement& root, int slot, const AnalysisResult& r)
{
    // The curves are rounded on writing, each to its own number of decimals, so a reloaded
    // reference is close to the measured one but not bit-identical.
    auto* e = root.createNewChildElement ("Ref");
    e->setAttribute ("slot", slot);
    e->setAttribute ("sr", r.sampleRate);
    e->setAttribute ("lat", r.latencySamples);
    e->setAttribute ("freq", writeRefArray (r.freq, 2));
    e->setAttribute ("mag", writeRefArray (r.mag, 3));
    e->setAttribute ("ph", writeRefArray (r.ph, 2));
    e->setAttribute ("gd", writeRefArray (r.gd, 4));
    e->setAttribute ("in", writeRefArray (r.in, 2));
    e->setAttribute ("out", writeRefArray (r.out, 2));
    e->setAttribute ("res", writeRefArray (r.res, 2));
    e->setAttribute ("coh", writeRefArray (r.coh, 3));
}

/** True while a load that replaces the installed plug-in runs: neither completed, nor
    superseded by a removal or by another plug-in installed there. */
bool isBeingReplaced (const UnitRecord& u) noexcept
{
    // The null test matters: without it, an empty unit whose replacingOver is also null would pass
    // the pointer comparison.
    return u.replacing && u.loading.load() && u.instance != nullptr && u.instance.get() == u.replacingOver;
}

void setFlag (juce::XmlElement& e, const char* name, bool on)
{
    e.setAttribute (name, on ? 1 : 0);
}

/** Learn switches are written only when off: a document without them takes part in Learn. */
void setLearnIfOff (juce::XmlElement& e, bool on)
{
    if (! on)
        e.setAttribute ("learn", 0);
}
} // namespace

// Looks for a state without calling the plug-in: first what this very instance last gave the host,
// then the kept state, then nothing. savedForHost is optional and becomes true only for the first
// source.
std::optional<juce::MemoryBlock> PluginProcessor::lastKnownState (const UnitRecord& u, bool* savedForHost)
{
    if (savedForHost != nullptr)
        *savedForHost = false;

    // The owner is compared by address, so a state saved from a plug-in that sat here earlier is
    // not handed to its successor.
    if (u.instance != nullptr && u.hostSavedState.has_value() && u.hostSavedState->from == u.instance.get())
    {
        if (savedForHost != nullptr)
            *savedForHost = true;
        return u.hostSavedState->state;
    }

    // The kept state belongs to keptDescription and is of use only while that still names the same
    // plug-in as the current description.
    if (u.keptDescription.isDuplicateOf (u.description))
        return u.keptState;
    return std::nullopt;
}

bool PluginProcessor::chainHoldsPlugins() const noexcept
{
    // Goes through the whole stage pool, nested stages included. A stage that is not single counts
    // even when empty, and so does a load still in progress.
    for (int s = 0; s < numStages; ++s)
    {
        const auto& st = stages[s];
        if (st.type != (int) StageType::single || st.unit.instance != nullptr || st.unit.placeholder || st.unit.loading.load())
            return true;
        for (const auto& branch : st.units)
            for (const auto& u : branch)
                if (u.instance != nullptr || u.placeholder || u.nestedStage >= 0 || u.loading.load())
                    return true;
    }
    return false;
}

void PluginProcessor::writeChainState (juce::MemoryBlock& dest, bool includeReferences)
{
    // The host may save from a thread of its own while the message thread edits the chain;
    // holding the message thread between two messages keeps every record still while it
    // is read (and JUCE's VST3 hosting takes the same lock around each plug-in's state).
    std::unique_ptr<juce::MessageManagerLock> messageLock;
    // No lock is taken on the message thread itself, without a message manager, or for a chain
    // with nothing in it, so those saves never wait for the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread() && juce::MessageManager::getInstanceWithoutCreating() != nullptr && chainHoldsPlugins())
        messageLock = std::make_unique<juce::MessageManagerLock>();

    juce::XmlElement root ("VELMORQUIL");
    root.setAttribute ("fmt", 1);
    root.setAttribute ("uiW", uiW);
    root.setAttribute ("uiH", uiH);
    setFlag (root, "anOpen", anOpen);
    setFlag (root, "anFull", anFull);
    // Written only when off, so a missing attribute stands for on.
    if (! anLong)
        root.setAttribute ("anLong", 0);
    setFlag (root, "cols2", cols2);
    root.setAttribute ("viewMode", viewMode);
    setFlag (root, "hideHeader", hideHeader);
    root.setAttribute ("anTab", anTab);
    root.setAttribute ("anRange2", anRange2);
    root.setAttribute ("anChan", anChan);
    root.setAttribute ("anSmooth", anSmooth);
    root.setAttribute ("anPhaseView", anPhaseView);

    if (includeReferences)
    {
        root.setAttribute ("refSlot", refSlot);
        setFlag (root, "refDelta", refDelta);
        for (int i = 0; i < 3; ++i)
            if (analysisReferenceFilled[i])
                writeReference (root, i, analysisReferences[i]);
    }

    // createXml may return null; otherwise release passes ownership of the element to root.
    if (auto tree = parameters.copyState().createXml())
        root.addChildElement (tree.release());

    auto* chain = root.createNewChildElement ("Chain");
    for (int s = 0; s < numTopLevelSlots; ++s)
    {
        const auto& st = stages[s];
        // Empty single slots are left out, which is why writeStage records the index: with only
        // slots 0 and 3 filled, two Stage elements carry index 0 and 3.
        if (st.type != (int) StageType::single || st.unit.instance != nullptr || st.unit.placeholder)
            writeStage (*chain, s, true, 0, includeReferences);
    }

    juce::AudioProcessor::copyXmlToBinary (root, dest);
}

void PluginProcessor::writeStage (juce::XmlElement& parent, int s, bool topLevel, int depth, bool forHost)
{
    // The pool nests three levels at most; anything deeper would be a broken record.
    if (s < 0 || s >= numStages || depth > 4)
        return;

    auto& st = stages[s];
    auto* e = parent.createNewChildElement ("Stage");
    // Nested stages get no index; the element that encloses them tells where they belong.
    if (topLevel)
        e->setAttribute ("index", s);
    e->setAttribute ("type", st.type);
    e->setAttribute ("bands", st.bands);
    e->setAttribute ("fir", st.firIndex);
    e->setAttribute ("slope", st.slopeIndex);
    e->setAttribute ("phase", st.phaseMode);
    setLearnIfOff (*e, st.unit.learn.load());
    for (int i = 0; i < 4; ++i)
        e->setAttribute ("x" + juce::String (i + 1), (double) st.crossoverHz[i].load());

    if (st.type == (int) StageType::parallel)
    {
        e->setAttribute ("outGain", (double) st.outGainDb.load());

        for (int j = 0; j < branchesPerPool; ++j)
        {
            const auto& b = st.branches[j];
            // Inactive branches are skipped, so the branch number has to be stored with the ones
            // that remain.
            if (! b.active)
                continue;

            auto* pb = e->createNewChildElement ("PBranch");
            pb->setAttribute ("b", j);
            pb->setAttribute ("vol", (double) b.vol.load());
            pb->setAttribute ("pan", (double) b.pan.load());
            setFlag (*pb, "mute", b.mute);
            setFlag (*pb, "solo", b.solo);
            setFlag (*pb, "invert", b.invert);
            setLearnIfOff (*pb, b.learn);
            pb->setAttribute ("name", st.branchNames[j]);

            // Each parallel pool owns a run of branchesPerPool consecutive stages: branch 2 of
            // pool 1 is stage firstBranchStage + branchesPerPool + 2. Without a valid pool the
            // branch keeps its mixer settings but gets no inner stage.
            if (st.parallelPool >= 0 && st.parallelPool < numParallelPools)
                writeStage (*pb, firstBranchStage + branchesPerPool * st.parallelPool + j, false, depth + 1, forHost);
        }
    }

    // Branch -1 marks the stage's own unit; rack units count from 0. Calling this for an empty
    // unit is fine, as writeUnit then adds nothing.
    writeUnit (*e, {s, -1, 0}, st.unit, forHost);

    for (int b = 0; b < maxRackBranches; ++b)
    {
        for (int p = 0; p < maxRackPositions; ++p)
        {
            auto& u = st.units[b][p];
            // A place that holds a nested stage writes a Unit element around that Stage, in place
            // of a plug-in description and state.
            if (u.nestedStage >= 0)
            {
                auto* ue = e->createNewChildElement ("Unit");
                ue->setAttribute ("branch", b);
                ue->setAttribute ("pos", p);
                setFlag (*ue, "bypass", u.bypass.load());
                setLearnIfOff (*ue, u.learn.load());
                writeStage (*ue, u.nestedStage, false, depth + 1, forHost);
            }
            else
            {
                writeUnit (*e, {s, b, p}, u, forHost);
            }
        }
    }
}

void PluginProcessor::writeUnit (juce::XmlElement& parent, const PluginLocation& loc, UnitRecord& u, bool forHost)
{
    if (u.instance == nullptr && ! u.placeholder)
        return;

    auto* e = parent.createNewChildElement ("Unit");
    e->setAttribute ("branch", loc.branch);
    e->setAttribute ("pos", loc.branch < 0 ? 0 : loc.pos);
    e->setAttribute ("gainDb", (double) u.gainDb.load());
    setFlag (*e, "bypass", u.bypass.load());
    setLearnIfOff (*e, u.learn.load());
    const bool replaced = isBeingReplaced (u);
    // During a replacement the flag must describe the incoming plug-in, like the description and
    // state chosen below.
    if (replaced ? u.replacingIsolated : u.isolated)
        e->setAttribute ("isolated", 1);
    // A negative value means that nothing is set, and the attribute is omitted.
    if (u.latFix >= 0)
        e->setAttribute ("latFix", u.latFix);

    juce::MemoryBlock state;
    const juce::PluginDescription* desc = &u.keptDescription;

    if (replaced)
    {
        // The instance still playing is about to go; the chain is what the load brings.
        desc = &u.replacingDescription;
        state = u.replacingState;
    }
    else if (u.instance != nullptr)
    {
        desc = &u.description;
        // Stays false both for a wedged plug-in, which is not called at all, and for one that
        // faults during the call, so both end in the fallback below.
        bool answered = false;

        if (! u.wedged.load())
        {
            auto* plugin = u.instance.get();
            answered = guardUnitCall (u, [plugin, &state]
                { plugin->getStateInformation (state); });
            if (! answered)
                bypassFaultyPlugin (u);
            else if (forHost)
                u.hostSavedState = UnitRecord::HostSavedState{plugin, state};
        }

        // A plug-in that can no longer be asked is saved with the state it last gave the
        // host, else the one it was loaded with, so that saving the project does not wipe
        // its settings.
        if (! answered)
            state = lastKnownState (u).value_or (juce::MemoryBlock());
    }
    else
    {
        // A placeholder has no instance to ask and passes on the state it was given.
        state = u.keptState;
    }

    e->addChildElement (desc->createXml().release());
    // State text that could not be decoded is written back exactly as it was read, so saving a
    // placeholder does not destroy it.
    const bool asRead = u.instance == nullptr && u.unreadableState.has_value();
    e->setAttribute ("state", asRead ? *u.unreadableState : state.toBase64Encoding());
}
