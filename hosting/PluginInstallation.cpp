#include "hosting/LoadingSupport.h"
#include "hosting/RemotePluginInstance.h"
#include "processor/CrashGuard.h"
#include "processor/PluginProcessor.h"

namespace
{
/** Main buses stereo, first with every other bus disabled, then with the others as they
    were. A plug-in that accepts neither keeps its own layout. */
void adaptBusLayout (juce::AudioPluginInstance& plugin)
{
    auto layout = plugin.getBusesLayout();
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    auto alone = layout;
    for (int i = 1; i < alone.inputBuses.size(); ++i)
        alone.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
    for (int i = 1; i < alone.outputBuses.size(); ++i)
        alone.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    if (! plugin.setBusesLayout (alone))
        plugin.setBusesLayout (layout);
}

} // namespace

bool PluginProcessor::installPluginInstance (const PluginLocation& loc, std::unique_ptr<juce::AudioPluginInstance> plugin)
{
    if (plugin == nullptr)
        return false;
    const auto desc = plugin->getPluginDescription();
    return installPluginInstance (loc, std::move (plugin), desc, {});
}

bool PluginProcessor::installPluginInstance (const PluginLocation& loc, std::unique_ptr<juce::AudioPluginInstance> plugin,
    const juce::PluginDescription& desc, const juce::MemoryBlock& state)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (plugin == nullptr || ! loc.isValid())
        return false;

    auto& u = getUnit (loc);
    const bool refused = loc.branch >= 0 ? (loc.branch >= getNumBranches (loc.stage) || u.nestedStage >= 0)
                                         : stages[loc.stage].type != (int) StageType::single;
    if (refused)
    {
        deleteInstanceGuarded (std::move (plugin));
        return false;
    }

    const auto name = desc.name.isNotEmpty() ? desc.name : juce::String ("plug-in");
    const double sr = sampleRateValue.load();
    const int n = blockSizeValue.load();
    auto* raw = plugin.get();

    // Everything the plug-in does while it is prepared runs inside the guard; one that faults
    // here is abandoned (its code may hold locks of its own) and the unit keeps what it had.
    const auto abandon = [&]
    {
        abandonInstance (*plugin.release(), desc);
        markInstallFailure (u);
        setStatusMessage (name + juce::String::fromUTF8 (" a provoqué une erreur au chargement : ignoré"));
        sendChangeMessage();
        return false;
    };

    const auto adaptLayout = [raw]
    { adaptBusLayout (*raw); };
    if (! callGuarded (adaptLayout))
        return abandon();

    const int ins = raw->getTotalNumInputChannels();
    const int outs = raw->getTotalNumOutputChannels();
    if (ins < 1 || ins > 16 || outs < 1 || outs > 16)
    {
        setStatusMessage (name + juce::String::fromUTF8 (" n'est pas utilisable ici : il faut un effet audio avec au moins une entrée et une sortie."));
        markInstallFailure (u);
        sendChangeMessage();
        deleteInstanceGuarded (std::move (plugin));
        return false;
    }

    const auto note = loading::makeLayoutNote (name, ins, outs);

    const auto configure = [=]
    { raw->setPlayConfigDetails (ins, outs, sr, n); };
    const auto restoreState = [&]
    { raw->setStateInformation (state.getData(), (int) state.getSize()); };
    const auto prepare = [=]
    { raw->prepareToPlay (sr, n); };

    if (! callGuarded (configure))
        return abandon();
    if (state.getSize() > 0 && ! callGuarded (restoreState))
        return abandon();
    if (! callGuarded (prepare))
        return abandon();

    auto adapterStorage = std::make_unique<juce::AudioBuffer<float>> (juce::jmax (ins, outs), juce::jmax (n, 1));
    auto& adapter = *adapterStorage;

    // JUCE's hosting wrapper sizes its channel lists in an instance's first block: that block
    // is played here, in silence, so that the audio thread's first one allocates nothing. An
    // isolated instance has no such lists, and its process is not asked for audio yet.
    if (dynamic_cast<hx::RemotePluginInstance*> (raw) == nullptr)
    {
        adapter.clear();
        const auto warmUp = [&]
        {
            juce::MidiBuffer none;
            raw->processBlock (adapter, none);
        };
        if (! callGuarded (warmUp))
            return abandon();
    }

    raw->addListener (this);
    adapter.clear();
    prepareUnitLearner (u);

    // The editors belong to the plug-in that goes: they are deleted before it is.
    closeEditorWindow (loc);

    const bool previousWedged = u.wedged.load();
    const auto previousDescription = u.description;
    std::unique_ptr<juce::AudioPluginInstance> previous;
    std::unique_ptr<juce::AudioBuffer<float>> previousBuffer;
    {
        const ScopedBusyWord word (u.busy);
        previous = std::move (u.instance);
        u.instance = std::move (plugin);
        if (u.latFix < 0)
            u.latFix = getLatencyFix (desc);
        previousBuffer = std::move (u.channelBuffer);
        u.channelBuffer = std::move (adapterStorage);
        u.numInputs = ins;
        u.numOutputs = outs;
        u.unitId = makeUnitId (loc);
        // The fault flags describe the instance: the new one starts clean, and only now, so
        // that a faulty predecessor stays bypassed until it is gone.
        u.wedged.store (false);
        u.autoBypassed.store (false);
        u.overruns = 0;
        u.overrunWindowNanos = 0;
        u.overrunWindowSamples = 0;
        u.faulted.store (false);
    }

    u.layoutNote = note;
    if (note.isNotEmpty())
        setStatusMessage (note);

    if (previous != nullptr)
    {
        if (previousWedged)
        {
            abandonInstance (*previous, previousDescription);
            previous.release(); // never called again, its destructor included
        }
        else
        {
            previous->removeListener (this);
            deleteInstanceGuarded (std::move (previous));
        }
    }

    u.description = desc;
    u.placeholder = false;
    u.placeholderAfterError = false;
    u.unreadableState.reset();
    // What the plug-in was loaded with: saved in its place if it can no longer be asked.
    u.keptDescription = desc;
    u.keptState = state;
    u.hostSavedState.reset();

    u.hasPlugin.store (true);
    learnGeneration.fetch_add (1);
    updateLatency();
    sendChangeMessage();
    return true;
}
