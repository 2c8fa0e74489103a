/*
 * Creates, swaps and destroys the hosted plug-in on the message thread. loadPlugin builds and
 * prepares a candidate while the current one stays in place, then exchanges the two under
 * processorLock. The old one goes to retiredProcessors, which deleteRetiredPlugins empties later.
 * Creation, preparation and deletion run through callHosted, so a fault there ends the host
 * instead of coming back as an error.
 */
#include "isohost/IsoHostContext.h"

#include "isohost/EditorWindow.h"
#include "isohost/IsoHostCrashHandling.h"
#include "isohost/SelfTestProcessor.h"

namespace
{
/** Stereo main buses and nothing else, when the plug-in takes it; else at least the main
    buses made stereo. Whatever results is checked by the caller. */
void adaptToStereo (juce::AudioProcessor& processor)
{
    auto layout = processor.getBusesLayout();
    // A plug-in without an input bus is left so: it ends with 0 inputs, and loadPlugin refuses it.
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    auto mainOnly = layout;
    for (int i = 1; i < mainOnly.inputBuses.size(); ++i)
        mainOnly.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
    for (int i = 1; i < mainOnly.outputBuses.size(); ++i)
        mainOnly.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    // With a stereo side-chain, mainOnly gives 2 inputs. If that is refused and the side-chain
    // stays on, the total is 4 and loadPlugin turns the plug-in away.
    if (! processor.setBusesLayout (mainOnly))
        processor.setBusesLayout (layout);
}
} // namespace

bool IsoHostContext::loadPlugin (const juce::String& path, int uniqueId, double sampleRate, int blockSize,
    juce::String& error, int& latency)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::unique_ptr<juce::AudioProcessor> created;
    // Stays null for a VST3, so the swap below also clears selfTest when a real plug-in replaces
    // the self-test one.
    SelfTestProcessor* createdSelfTest = nullptr;

    if (path == "selftest")
    {
        auto selfTestProcessor = std::make_unique<SelfTestProcessor>();
        createdSelfTest = selfTestProcessor.get();
        created = std::move (selfTestProcessor);
    }
    else
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;

        // A relative path would be resolved against whatever folder the host runs in.
        if (juce::File::isAbsolutePath (path))
            callHosted ([&]
                { format.findAllTypesForFile (types, path); });

        // A relative path ends here too, since it was never searched.
        if (types.isEmpty())
        {
            error = "aucun plug-in trouve dans " + path;
            return false;
        }

        // The first type is the fallback: with ids 7 and 9, asking for 9 picks the second, asking
        // for 5 picks the first.
        const auto* type = types.getFirst();
        for (const auto* candidate : types)
            if (candidate->uniqueId == uniqueId)
            {
                type = candidate;
                break;
            }

        juce::String creationError;
        callHosted ([&]
            { created = format.createInstanceFromDescription (*type, sampleRate, blockSize, creationError); });

        if (created == nullptr)
        {
            error = creationError;
            return false;
        }
    }

    bool stereo = false;
    const auto adapt = [&]
    {
        adaptToStereo (*created);
        stereo = created->getTotalNumInputChannels() == 2 && created->getTotalNumOutputChannels() == 2;
    };
    callHosted (adapt);

    if (! stereo)
    {
        error = "canaux non pris en charge en mode isole (stereo requis)";
        // The processor in use and its editor are still untouched at this point, so a refused load
        // changes nothing for them.
        retiredProcessors.push_back (std::move (created));
        return false;
    }

    const auto prepare = [&]
    {
        // Latency is read last because a plug-in may only settle it in prepareToPlay.
        created->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        created->prepareToPlay (sampleRate, blockSize);
        latency = created->getLatencySamples();
    };
    callHosted (prepare);

    // The window shows the outgoing processor's editor, so it must go before that processor does.
    // Waiting until nothing can fail keeps it open after a refused load.
    editorWindow.reset();

    // Declared outside the lock's scope, so that the push_back, which may allocate, runs after the
    // spin lock is released.
    std::unique_ptr<juce::AudioProcessor> previous;
    {
        const juce::SpinLock::ScopedLockType lock (processorLock);
        previous = std::exchange (processor, std::move (created));
        selfTest = createdSelfTest;
    }
    if (previous != nullptr)
        retiredProcessors.push_back (std::move (previous));

    return true;
}

bool IsoHostContext::showEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* existing = dynamic_cast<EditorWindow*> (editorWindow.get()))
    {
        // loadPlugin resets the window at each swap, so one found here belongs to the current
        // processor.
        existing->bringToFront();
        return true;
    }

    juce::AudioProcessorEditor* editor = nullptr;
    juce::String name;
    // The processor is replaced and deleted only on this thread: no lock is needed to read it,
    // and none is held while the plug-in makes its editor.
    if (processor == nullptr)
        return false;
    callHosted ([&]
        {
        if (processor->hasEditor())
            editor = processor->createEditorIfNeeded();
        name = processor->getName(); });
    if (editor == nullptr)
        return false;
    editorWindow = std::make_unique<EditorWindow> (name, editor);
    return true;
}

void IsoHostContext::deletePlugin()
{
    JUCE_ASSERT_MESSAGE_THREAD

    editorWindow.reset();

    deleteRetiredPlugins();

    // Held through the plug-in's destructor, which is tolerable only because the worker threads
    // have stopped.
    const juce::SpinLock::ScopedLockType lock (processorLock);
    selfTest = nullptr;
    callHosted ([&]
        { processor.reset(); });
}

void IsoHostContext::deleteRetiredPlugins()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Emptied before the first deletion: whatever a plug-in's destructor runs finds it empty.
    auto doomed = std::move (retiredProcessors);
    retiredProcessors.clear();
    // Anything retired by one of these destructors waits for the next call.
    for (auto& p : doomed)
        callHosted ([&]
            { p.reset(); });
}
