#include "processor/ChainDocument.h"
#include "processor/PluginProcessor.h"

// The chain-state document's uses inside the running plug-in: the host's project state with
// its kept copy, the undo and redo history, and the A/B compare slots.

namespace
{
constexpr size_t maxUndoSteps = 40;

bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a == b;
}
} // namespace

struct PluginProcessor::PostedState
{
    PluginProcessor* processor = nullptr;
    std::weak_ptr<bool> alive;
    std::vector<StageEntry> entries;
    int generation = 0;
    std::unique_ptr<ParsedReferences> references;
    std::unique_ptr<juce::XmlElement> editorSettings; // the root's attributes, read off the message thread
    std::vector<float> savedBindingValues;            // what "STATE" gives each binding
};

//==============================================================================
void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        {
            const juce::ScopedLock lock (keptHostStateLock);
            if (hasKeptHostState)
            {
                // Until the restored chain is live, the host gets back exactly what it gave.
                if (! keptHostStateApplied || anyUnitLoading())
                {
                    destData = keptHostState;
                    return;
                }
                keptHostState.reset();
                hasKeptHostState = keptHostStateApplied = false;
            }
        }

        writeChainState (destData, true);
    }
    catch (...)
    {
        // Nothing may reach the host; an empty state restores an empty chain.
        destData.reset();
    }
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        if (data == nullptr || sizeInBytes <= 0)
            return; // nothing to restore

        auto root = chaindoc::parseBinary (data, (size_t) sizeInBytes);
        if (root == nullptr || ! root->hasTagName ("VELMORQUIL"))
        {
            setStatusMessage (juce::String::fromUTF8 ("État du projet illisible : la chaîne n'a pas été modifiée."));
            return;
        }

        {
            const juce::ScopedLock lock (keptHostStateLock);
            keptHostState.replaceAll (data, (size_t) sizeInBytes);
            hasKeptHostState = true;
            keptHostStateApplied = false;
            ++hostStateGeneration;
        }

        readChainState (*root, true, false);
    }
    catch (...)
    {
        applyingState.store (pendingHostStates.load() > 0);
        setStatusMessage (juce::String::fromUTF8 ("État du projet illisible : la chaîne n'a pas été modifiée."));
    }
}

void PluginProcessor::postChainEntries (std::vector<StageEntry> entries, std::unique_ptr<ParsedReferences> references,
    std::unique_ptr<juce::XmlElement> editorSettings, std::vector<float> savedBindingValues)
{
    auto posted = std::make_shared<PostedState>();
    posted->processor = this;
    posted->alive = aliveToken;
    posted->entries = std::move (entries);
    posted->generation = hostStateGeneration.load();
    posted->references = std::move (references);
    posted->editorSettings = std::move (editorSettings);
    posted->savedBindingValues = std::move (savedBindingValues);

    // Applied on the message thread in the order the host gave its states. Nothing may leave
    // the callback: an exception there would end JUCE's message thread in a plug-in.
    const auto apply = [posted]
    {
        try
        {
            const auto token = posted->alive.lock();
            if (token == nullptr)
                return;
            posted->processor->applyPostedState (*posted);
        }
        catch (...)
        {
        }
    };

    pendingHostStates.fetch_add (1);
    if (! juce::MessageManager::callAsync (apply))
        applyingState.store (pendingHostStates.fetch_sub (1) > 1);
}

void PluginProcessor::applyPostedState (PostedState& posted)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        // The half-built chain is no undo step: nothing is recorded while a state is applied.
        const juce::ScopedValueSetter<bool> noHistory (applyingHostState, true);
        // The parameters and the chain stay out of each other's way until the newest state
        // is in place.
        const juce::ScopeGuard done{[this]
            { applyingState.store (pendingHostStates.fetch_sub (1) > 1); }};

        if (posted.editorSettings != nullptr)
            readEditorSettings (*posted.editorSettings);
        if (posted.references != nullptr)
            applyReferences (*posted.references);

        applyStageEntries (posted.entries);

        // An older state that a newer one follows gives the host nothing: its values would
        // reach the host after the newer state's.
        if (posted.generation == hostStateGeneration.load())
        {
            takeUnheldValuesFromState (posted.entries, posted.savedBindingValues);
            pushAllToParameters();
            // Learn follows the restored switch now: the timer would otherwise report the
            // older Learn state back before the audio thread has seen the new one.
            followLearnParameter();
        }
    }

    learnGeneration.fetch_add (1);

    {
        const juce::ScopedLock lock (keptHostStateLock);
        if (posted.generation == hostStateGeneration.load())
            keptHostStateApplied = true;
    }

    sendChangeMessage();
}

//==============================================================================
juce::MemoryBlock PluginProcessor::createSnapshot()
{
    juce::MemoryBlock snapshot;
    writeChainState (snapshot, false);
    return snapshot;
}

void PluginProcessor::pushUndoSnapshot()
{
    if (restoringState || applyingHostState)
        return;

    {
        // The user has started to edit the restored project: from now on the host gets the
        // live chain.
        const juce::ScopedLock lock (keptHostStateLock);
        if (hasKeptHostState && keptHostStateApplied)
        {
            keptHostState.reset();
            hasKeptHostState = keptHostStateApplied = false;
        }
    }

    auto snapshot = createSnapshot();
    redoStack.clear();

    // The same chain live in the other A/B slot is another state: the switch changed it.
    if (undoStack.empty() || ! sameBytes (undoStack.back().chain, snapshot) || undoStack.back().abSlot != activeAbSlot)
    {
        undoStack.push_back ({std::move (snapshot), activeAbSlot});
        if (undoStack.size() > maxUndoSteps)
            undoStack.erase (undoStack.begin());
    }
}

bool PluginProcessor::restoreSnapshot (const juce::MemoryBlock& snapshot)
{
    auto root = chaindoc::parseBinary (snapshot.getData(), snapshot.getSize());
    if (root == nullptr || ! root->hasTagName ("VELMORQUIL"))
        return false;

    if (learnOn.load())
        setLearnActive (false);

    readChainState (*root, false, true);
    return true;
}

bool PluginProcessor::undo()
{
    if (undoStack.empty())
        return false;

    UndoStep current{createSnapshot(), activeAbSlot};
    auto previous = std::move (undoStack.back());
    undoStack.pop_back();
    redoStack.push_back (std::move (current));
    if (! restoreSnapshot (previous.chain))
        return false;
    activeAbSlot = previous.abSlot;
    return true;
}

bool PluginProcessor::redo()
{
    if (redoStack.empty())
        return false;

    UndoStep current{createSnapshot(), activeAbSlot};
    auto next = std::move (redoStack.back());
    redoStack.pop_back();
    undoStack.push_back (std::move (current));
    if (! restoreSnapshot (next.chain))
        return false;
    activeAbSlot = next.abSlot;
    return true;
}

bool PluginProcessor::switchAB()
{
    const ScopedEdit edit (*this);

    const int b = activeAbSlot;
    abSlots[b] = createSnapshot();
    abSlotFilled[b] = true;

    if (! abSlotFilled[1 - b])
    {
        abSlots[1 - b] = abSlots[b];
        abSlotFilled[1 - b] = true;
    }

    activeAbSlot = 1 - b;
    return restoreSnapshot (abSlots[1 - b]);
}
