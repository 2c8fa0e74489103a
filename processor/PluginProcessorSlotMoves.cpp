/*
 * Swaps the contents of two places in the chain and closes gaps between top-level slots. routeSwap
 * classifies a request without changing anything; swapLocations then either exchanges two unit
 * records under their busy words or hands over to swapTopLevelSlots. That method and
 * swapParallelBranches take a snapshot, relabel elements in its XML and load the result back
 * through applyEditedDocument. Compaction is a series of ordinary swaps, so it obeys the same
 * refusals. The work belongs on the message thread, and a load under way in the content to be
 * moved blocks the move.
 */
#include "processor/ChainDocument.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

// Moving things around the chain: exchanging plug-in positions, top-level slots and parallel
// branches, and closing the gaps among the top-level slots. Two plug-in positions swap their
// records directly; anything that moves a rack goes through the chain document, so that a
// whole sub-chain travels with its settings.

using chaindoc::readInt;

namespace
{
bool isTopLevel (int slot) noexcept
{
    return slot >= 0 && slot < numTopLevelSlots;
}

// Three separate atomic steps, not one: another thread can briefly see the same value on both
// sides. Where the pair must change as one, the caller holds both busy words.
template <typename T>
void exchangeAtomic (std::atomic<T>& a, std::atomic<T>& b) noexcept
{
    const T kept = a.load();
    a.store (b.load());
    b.store (kept);
}

/** The last child with this tag whose integer attribute has this value. */
juce::XmlElement* findLastChild (juce::XmlElement& parent, const char* tag, const char* attribute, int value)
{
    juce::XmlElement* found = nullptr;
    for (auto* child : parent.getChildWithTagNameIterator (tag))
        if (readInt (*child, attribute, -1) == value)
            found = child;
    return found;
}

// A missing branch attribute reads as -2 because -1 already has a meaning in a PluginLocation: the
// stage's own unit.
juce::XmlElement* findLastUnit (juce::XmlElement& stage, int branch, int pos)
{
    juce::XmlElement* found = nullptr;
    for (auto* child : stage.getChildWithTagNameIterator ("Unit"))
        if (readInt (*child, "branch", -2) == branch && readInt (*child, "pos", -1) == pos)
            found = child;
    return found;
}

// A missing parameter is added with value 0, so that a swap finds an element to write on both
// sides. The tree owns the new element.
juce::XmlElement& findOrAddParam (juce::XmlElement& tree, const juce::String& id)
{
    juce::XmlElement* found = nullptr;
    for (auto* child : tree.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            found = child;

    if (found == nullptr)
    {
        found = tree.createNewChildElement ("PARAM");
        found->setAttribute ("id", id);
        found->setAttribute ("value", 0);
    }
    return *found;
}
} // namespace

// True for a place that holds or could take a single plug-in, so an empty position passes and one
// linked to a rack does not. The range tests come first because they protect the array accesses
// below; getNumBranches then narrows the array bound to what the stage uses.
bool PluginProcessor::canHoldPlugin (const PluginLocation& loc) const
{
    if (loc.stage < 0 || loc.stage >= numStages)
        return false;

    const auto& st = stages[loc.stage];

    // Nested and branch stages are always racks while they are in use: their own units and
    // the positions of a free stage are never part of the chain.
    if (loc.branch == -1)
        return isTopLevel (loc.stage) && st.type == (int) StageType::single;

    if (loc.branch < 0 || loc.branch >= maxRackBranches || loc.pos < 0 || loc.pos >= maxRackPositions)
        return false;
    if (! isTopLevel (loc.stage) && ! st.inUse)
        return false;

    return loc.branch < getNumBranches (loc.stage) && st.units[loc.branch][loc.pos].nestedStage < 0;
}

bool PluginProcessor::getUnitBypass (const PluginLocation& loc) const
{
    if (! loc.isValid())
        return false;
    if (loc.branch < 0 && isTopLevel (loc.stage))
        return slotBypassRaw[loc.stage] != nullptr && slotBypassRaw[loc.stage]->load() > 0.5f;

    const auto& st = stages[loc.stage];
    return (loc.branch < 0 ? st.unit : st.units[loc.branch][loc.pos]).bypass.load();
}

// A top-level slot goes through its parameter so that the host is told of the change; its unit's
// own bypass flag is left as it is.
void PluginProcessor::setUnitBypass (const PluginLocation& loc, bool bypassed)
{
    if (! loc.isValid())
        return;

    if (loc.branch < 0 && isTopLevel (loc.stage))
    {
        if (auto* param = parameters.getParameter (makeSlotBypassId (loc.stage)))
            param->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        return;
    }
    getUnit (loc).bypass.store (bypassed);
}

// Stricter than having no plug-in: a slot that is loading or holds a placeholder counts as filled,
// so compaction will not close over it. A slot number out of range is reported as not empty.
bool PluginProcessor::isTopLevelSlotEmpty (int slot) const
{
    if (! isTopLevel (slot))
        return false;
    const auto& st = stages[slot];
    return st.type == (int) StageType::single && ! st.unit.hasPlugin.load() && ! st.unit.loading.load() && ! st.unit.placeholder;
}

// Looks at the stage's own unit, its positions, the racks linked from them and the active parallel
// branches. It checks the in-flight count as well as the loading flag, and either is enough. The
// depth limit ends the recursion even if links form a loop.
bool PluginProcessor::isLoadingWithin (int stageIndex, int depth) const noexcept
{
    if (stageIndex < 0 || stageIndex >= numStages || depth > 4)
        return false;

    const auto busyLoading = [this] (const UnitRecord& u, const PluginLocation& loc)
    { return u.loading.load() || loadsInFlight[(size_t) makeEditorKey (loc)] > 0; };

    const auto& st = stages[stageIndex];
    if (busyLoading (st.unit, {stageIndex, -1, 0}))
        return true;

    for (int b = 0; b < maxRackBranches; ++b)
        for (int p = 0; p < maxRackPositions; ++p)
        {
            const auto& u = st.units[b][p];
            if (busyLoading (u, {stageIndex, b, p}) || (u.nestedStage >= 0 && isLoadingWithin (u.nestedStage, depth + 1)))
                return true;
        }

    if (st.parallelPool >= 0 && st.parallelPool < numParallelPools)
        for (int j = 0; j < branchesPerPool; ++j)
            if (st.branches[j].active && isLoadingWithin (firstBranchStage + branchesPerPool * st.parallelPool + j, depth + 1))
                return true;

    return false;
}

// Two top-level slots of which at least one is a rack go through the document; two places that can
// each hold a plug-in swap directly, even across levels, such as slot 2 with a position inside
// slot 0. A position linked to a nested rack gives refusedRack, the one refusal that shows the
// user a message.
PluginProcessor::SwapRoute PluginProcessor::routeSwap (const PluginLocation& a, const PluginLocation& b) const
{
    if (a == b)
        return SwapRoute::refused;

    if (a.branch < 0 && b.branch < 0 && a.isValid() && b.isValid() && (stages[a.stage].type != (int) StageType::single || stages[b.stage].type != (int) StageType::single))
    {
        // A load under way anywhere in either slot would land in the other slot's content.
        const bool movable = isTopLevel (a.stage) && isTopLevel (b.stage) && ! isLoadingWithin (a.stage) && ! isLoadingWithin (b.stage);
        return movable ? SwapRoute::topLevelSlots : SwapRoute::refused;
    }

    if (! canHoldPlugin (a) || ! canHoldPlugin (b))
        return SwapRoute::refusedRack;

    // A load lands at the position it was started for: had the other plug-in been moved
    // there first, the load would replace it.
    const auto loading = [this] (const PluginLocation& loc)
    {
        const auto& st = stages[loc.stage];
        const auto& u = loc.branch < 0 ? st.unit : st.units[loc.branch][loc.pos];
        return u.loading.load() || loadsInFlight[(size_t) makeEditorKey (loc)] > 0;
    };
    if (loading (a) || loading (b))
        return SwapRoute::refused;

    return SwapRoute::positions;
}

bool PluginProcessor::swapLocations (const PluginLocation& a, const PluginLocation& b)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (a == b)
        return false;

    for (const auto& loc : {a, b})
        if (loc.isValid())
            resetUnitFault (loc);

    switch (routeSwap (a, b))
    {
        case SwapRoute::refused:
            return false;
        case SwapRoute::refusedRack:
            setStatusMessage (juce::String::fromUTF8 ("Permutation impossible : seuls les plug-ins peuvent être permutés (pas les racks)."));
            sendChangeMessage();
            return false;
        case SwapRoute::topLevelSlots:
            return swapTopLevelSlots (a.stage, b.stage);
        case SwapRoute::positions:
            break;
    }

    const ScopedEdit edit (*this);
    // Windows are closed by position, so this has to happen while each position still holds the
    // instance its window shows.
    closeEditorWindow (a);
    closeEditorWindow (b);
    exchangeUnits (a, b);

    // A top-level slot's bypass is its parameter, a rack position's its flag.
    const bool bypassA = getUnitBypass (a);
    // Both values are read before either is written, or the second write would copy the first.
    // With a bypassed and b not, a ends up active and b bypassed, even if one is a parameter and
    // the other a flag.
    const bool bypassB = getUnitBypass (b);
    setUnitBypass (a, bypassB);
    setUnitBypass (b, bypassA);

    learnGeneration.fetch_add (1);
    updateLatency();
    sendChangeMessage();
    return true;
}

void PluginProcessor::exchangeUnits (const PluginLocation& a, const PluginLocation& b)
{
    auto& ua = getUnit (a);
    auto& ub = getUnit (b);
    // Each position meters whatever plays there: a plug-in moving to one that never held
    // any finds its learner made here, before the swap.
    if (ua.instance != nullptr)
        prepareUnitLearner (ub);
    if (ub.instance != nullptr)
        prepareUnitLearner (ua);
    // A fixed locking order keeps two opposite swaps of the same pair from each holding one word
    // while waiting for the other.
    const bool aFirst = makeEditorKey (a) < makeEditorKey (b);

    {
        // The smaller editor key is locked first and released last.
        const ScopedBusyWord first ((aFirst ? ua : ub).busy);
        const ScopedBusyWord second ((aFirst ? ub : ua).busy);
        // Instance, channel buffer and channel counts have to change together under both words: a
        // block that met the new instance with the old counts would hand it the wrong number of
        // channels.
        std::swap (ua.instance, ub.instance);
        std::swap (ua.channelBuffer, ub.channelBuffer);
        std::swap (ua.numInputs, ub.numInputs);
        std::swap (ua.numOutputs, ub.numOutputs);

        // The fault state describes the instance: one that faulted stays bypassed, and one
        // that a fault left wedged is never called again, wherever it goes.
        exchangeAtomic (ua.wedged, ub.wedged);
        exchangeAtomic (ua.faulted, ub.faulted);
        exchangeAtomic (ua.autoBypassed, ub.autoBypassed);
        exchangeAtomic (ua.load, ub.load);
        std::swap (ua.overruns, ub.overruns);
        std::swap (ua.overrunWindowNanos, ub.overrunWindowNanos);
        std::swap (ua.overrunWindowSamples, ub.overrunWindowSamples);
        std::swap (ua.seenResetCount, ub.seenResetCount);
    }

    std::swap (ua.description, ub.description);
    std::swap (ua.layoutNote, ub.layoutNote);
    std::swap (ua.placeholder, ub.placeholder);
    std::swap (ua.placeholderAfterError, ub.placeholderAfterError);
    std::swap (ua.keptDescription, ub.keptDescription);
    std::swap (ua.keptState, ub.keptState);
    std::swap (ua.hostSavedState, ub.hostSavedState);
    std::swap (ua.unreadableState, ub.unreadableState);
    exchangeAtomic (ua.gainDb, ub.gainDb);
    exchangeAtomic (ua.learn, ub.learn);

    // So does where it runs and how late it is: the isolation watch and the latency sum read
    // these per position, and they must find them with the plug-in they were set for.
    std::swap (ua.isolated, ub.isolated);
    std::swap (ua.notifiedIsolationState, ub.notifiedIsolationState);
    std::swap (ua.autoIsolateNoted, ub.autoIsolateNoted);
    std::swap (ua.latFix, ub.latFix);

    // Set last, after the words are released. Until then a block can find the old flag beside the
    // exchanged instance, so a set flag does not prove that the pointer is there.
    ua.hasPlugin.store (ua.instance != nullptr);
    ub.hasPlugin.store (ub.instance != nullptr);
}

// Rebuilds the chain from the edited document, so the editor windows are closed before their
// plug-ins can be replaced. It returns true whatever readChainState makes of the content.
bool PluginProcessor::applyEditedDocument (juce::XmlElement& root)
{
    closeAllEditorWindows();
    readChainState (root, false, true);
    return true;
}

bool PluginProcessor::swapTopLevelSlots (int slotA, int slotB)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (slotA == slotB || ! isTopLevel (slotA) || ! isTopLevel (slotB) || isLoadingWithin (slotA) || isLoadingWithin (slotB))
        return false;

    const ScopedEdit edit (*this);
    // The edits below touch this copy alone. If it cannot be parsed, the method returns with the
    // live chain as it was.
    const auto snapshot = createSnapshot();
    auto root = chaindoc::parseBinary (snapshot.getData(), snapshot.getSize());
    if (root == nullptr)
        return false;

    if (auto* chain = root->getChildByName ("Chain"))
        for (auto* stage : chain->getChildWithTagNameIterator ("Stage"))
        {
            // One pass with an else-if relabels each stage at most once. Swapping 1 and 4 in two
            // passes would turn 1 into 4 and then both into 1. Nested content sits inside its
            // Stage element and moves along.
            const int index = readInt (*stage, "index", -1);
            if (index == slotA)
                stage->setAttribute ("index", slotB);
            else if (index == slotB)
                stage->setAttribute ("index", slotA);
        }

    // The bypass of a slot is stored in the parameter tree under the slot's number, outside the
    // Stage element, so it needs its own exchange.
    if (auto* tree = root->getChildByName (parameters.state.getType().toString()))
    {
        auto& paramA = findOrAddParam (*tree, makeSlotBypassId (slotA));
        auto& paramB = findOrAddParam (*tree, makeSlotBypassId (slotB));
        const double valueA = paramA.getDoubleAttribute ("value", 0.0);
        const double valueB = paramB.getDoubleAttribute ("value", 0.0);
        paramA.setAttribute ("value", valueB);
        paramB.setAttribute ("value", valueA);
    }

    return applyEditedDocument (*root);
}

bool PluginProcessor::swapParallelBranches (int stageIndex, int branchA, int branchB)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (branchA == branchB || stageIndex < 0 || stageIndex >= numStages || branchA < 0 || branchA >= branchesPerPool || branchB < 0 || branchB >= branchesPerPool)
        return false;

    const auto& rack = stages[stageIndex];
    if (rack.type != (int) StageType::parallel || rack.parallelPool < 0 || rack.parallelPool >= numParallelPools || ! rack.branches[branchA].active || ! rack.branches[branchB].active)
        return false;

    // The path from the top-level slot down to the rack, one step per level.
    struct Step
    {
        bool parallelBranch;
        int branch, pos;
    };
    std::vector<Step> path;
    int current = stageIndex;
    // Climbs from the rack to its top-level slot, so the steps are collected innermost first. The
    // size test ends the climb if the parent links ever form a loop.
    while (current >= numTopLevelSlots)
    {
        const int parent = stages[current].parent;
        if (parent < 0 || parent >= numStages || path.size() > 8)
            return false;

        if (current >= firstBranchStage)
        {
            // The remainder gives the branch within its pool: in pool 2, branch 5 lies at 2 *
            // branchesPerPool + 5, which leaves 5.
            path.push_back ({true, (current - firstBranchStage) % branchesPerPool, 0});
        }
        else
        {
            bool found = false;
            for (int b = 0; b < maxRackBranches && ! found; ++b)
                for (int p = 0; p < maxRackPositions && ! found; ++p)
                    if (stages[parent].units[b][p].nestedStage == current)
                    {
                        path.push_back ({false, b, p});
                        found = true;
                    }
            if (! found)
                return false;
        }
        current = parent;
    }

    const int pool = rack.parallelPool;
    if (isLoadingWithin (firstBranchStage + branchesPerPool * pool + branchA) || isLoadingWithin (firstBranchStage + branchesPerPool * pool + branchB))
        return false;

    const ScopedEdit edit (*this);
    const auto snapshot = createSnapshot();
    auto root = chaindoc::parseBinary (snapshot.getData(), snapshot.getSize());
    auto* chain = root != nullptr ? root->getChildByName ("Chain") : nullptr;
    if (chain == nullptr)
        return false;

    // The document identifies an inner rack by its nesting, so the path is walked backwards from
    // the slot. For a rack at position 1 in branch 3 of a parallel rack in slot 2, this visits
    // Stage index 2, PBranch 3 and its Stage, then Unit branch 0 pos 1 and its Stage.
    auto* element = findLastChild (*chain, "Stage", "index", current);
    for (auto step = path.rbegin(); step != path.rend() && element != nullptr; ++step)
    {
        auto* holder = step->parallelBranch ? findLastChild (*element, "PBranch", "b", step->branch)
                                            : findLastUnit (*element, step->branch, step->pos);
        element = holder != nullptr ? holder->getChildByName ("Stage") : nullptr;
    }
    if (element == nullptr)
        return false;

    auto* first = findLastChild (*element, "PBranch", "b", branchA);
    auto* second = findLastChild (*element, "PBranch", "b", branchB);
    if (first == nullptr || second == nullptr)
        return false;

    // Both elements were found before either label changes; a lookup after the first change could
    // return the element just relabelled.
    first->setAttribute ("b", branchB);
    second->setAttribute ("b", branchA);
    return applyEditedDocument (*root);
}

// A refused route is still passed to swapLocations, which shows the message for racks. Gaps are
// closed only after a swap of two top-level slots, and the outer edit spans both the swap and the
// compaction.
bool PluginProcessor::swapLocationsAndCompact (const PluginLocation& a, const PluginLocation& b)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto route = routeSwap (a, b);

    // The transaction opens only for a swap that happens: a refused drop leaves no step.
    if (route == SwapRoute::refused || route == SwapRoute::refusedRack)
        return swapLocations (a, b);

    const ScopedEdit edit (*this);
    const bool swapped = swapLocations (a, b);
    if (swapped && a.branch < 0 && b.branch < 0)
        compactTopLevelStages (0);
    return swapped;
}

// Moves the nearest filled slot into each gap, which keeps the order: A, empty, empty, B, C
// becomes A, B, empty, empty, C and then A, B, C, empty, empty. If a later move is refused, the
// work stops there and the moves already made stay.
void PluginProcessor::compactTopLevelStages (int firstSlot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int start = juce::jmax (firstSlot, 0);
    if (start >= numTopLevelSlots - 1)
        return;

    const auto firstFilledAfter = [this] (int slot)
    {
        for (int e = slot + 1; e < numTopLevelSlots; ++e)
            if (! isTopLevelSlotEmpty (e))
                return e;
        return -1;
    };

    // Nothing to close, or a first move that would be refused (a load under way): no
    // transaction, so no empty undo step.
    int gap = -1;
    for (int i = start; i < numTopLevelSlots - 1 && gap < 0; ++i)
        if (isTopLevelSlotEmpty (i) && firstFilledAfter (i) >= 0)
            gap = i;
    if (gap < 0)
        return;
    // Asks about the same pair that the loop below will swap first, so the answer holds for that
    // move.
    const auto firstMove = routeSwap ({firstFilledAfter (gap), -1, 0}, {gap, -1, 0});
    if (firstMove == SwapRoute::refused || firstMove == SwapRoute::refusedRack)
        return;

    const ScopedEdit edit (*this);
    for (int i = start; i < numTopLevelSlots - 1; ++i)
    {
        if (! isTopLevelSlotEmpty (i))
            continue;
        const int e = firstFilledAfter (i);
        if (e < 0 || ! swapLocations ({e, -1, 0}, {i, -1, 0}))
            return;
    }
}

// Gaps before the cleared slot stay open: with slot 0 empty, clearing slot 2 pulls later slots
// forward to 2 at most.
void PluginProcessor::clearAndCompactFrom (int slot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! isTopLevel (slot))
        return;

    const ScopedEdit edit (*this);
    clearStage (slot);
    compactTopLevelStages (slot);
}
