#include "processor/PluginProcessor.h"

#include "common/DataFolder.h"
#include "processor/CrashGuard.h"
#include "processor/PluginProcessorLatencyJob.h"
#include "processor/SharedSettings.h"
#include "hosting/IsoScanner.h"
#include "common/platform/FaultGuard.h"
#include "common/platform/ModulePin.h"

#include <cmath>

//==============================================================================
class PluginProcessor::LinkTimer : public juce::Timer
{
public:
    explicit LinkTimer (PluginProcessor& p) : owner (p) {}
    void timerCallback() override { owner.onTimerTick(); }

private:
    PluginProcessor& owner;
};

//==============================================================================
/** Writes "KnownPlugins.xml" after every change of the list. Other instances (in this DAW
    or another) write the same file, so each write merges: an entry another instance added
    since this one last read or wrote the file is taken over, while an entry this instance
    removed stays removed. */
class PluginProcessor::KnownListSaver : public juce::ChangeListener
{
public:
    KnownListSaver (PluginProcessor& p) : owner (p) { remember (owner.knownPlugins.getTypes()); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (merging)
            return;

        const auto file = owner.dataFolder.getChildFile ("KnownPlugins.xml");
        takeOverEntriesAddedElsewhere (file);

        if (auto xml = owner.knownPlugins.createXml())
            if (xml->writeTo (file))
                remember (owner.knownPlugins.getTypes());
    }

private:
    void remember (const juce::Array<juce::PluginDescription>& types)
    {
        baseline.clear();
        for (const auto& t : types)
            baseline.add (t.createIdentifierString());
    }

    void takeOverEntriesAddedElsewhere (const juce::File& file)
    {
        auto xml = juce::parseXML (file);
        if (xml == nullptr)
            return;

        juce::KnownPluginList onDisk;
        onDisk.recreateFromXml (*xml);

        const juce::ScopedValueSetter<bool> guard (merging, true);

        for (const auto& t : onDisk.getTypes())
            if (! baseline.contains (t.createIdentifierString())
                && owner.knownPlugins.getTypeForIdentifierString (t.createIdentifierString()) == nullptr)
                owner.knownPlugins.addType (t);
    }

    PluginProcessor& owner;
    juce::StringArray baseline;
    bool merging = false;
};

//==============================================================================
PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "STATE", createParameterLayout())
    , programMeter (std::make_unique<ProgramLoudnessMeter>())
{
    platform::FaultGuard::prepareThread();

    // The pool is one aligned allocation that never moves: the audio thread and every view
    // keep plain references into it.
    void* raw = ::operator new[] (sizeof (StageRecord) * numStages, std::align_val_t { alignof (StageRecord) });
    stages = static_cast<StageRecord*> (raw);
    for (int i = 0; i < numStages; ++i)
        new (stages + i) StageRecord();

    branchLearners = std::make_unique<AutoGainLearner[]> (numBranchLearners);
    aliveToken = std::make_shared<bool> (true);
    editorWindows.resize ((size_t) numEditorKeys);

    buildParameterBindings();
    readSettings();

    formatManager.addFormat (new juce::VST3PluginFormat());
    knownPlugins.setCustomScanner (std::make_unique<hx::IsoScanner>());
    readKnownPlugins();
    knownListSaver = std::make_unique<KnownListSaver> (*this);
    knownPlugins.addChangeListener (knownListSaver.get());
    scanCrashMarkers();

    constexpr double initialRate = 44100.0;
    for (int i = 0; i < numBranchLearners; ++i)
        branchLearners[i].prepare (initialRate);
    for (int i = 0; i < numStages; ++i)
    {
        stages[i].inMeter.prepare (initialRate);
        stages[i].outMeter.prepare (initialRate);
    }
    inputMeter.prepare (initialRate, 65536);
    outputMeter.prepare (initialRate, 65536);
    programMeter->prepare (initialRate);
    analysisEngine.setSampleRate (initialRate);

    linkTimer = std::make_unique<LinkTimer> (*this);
    linkTimer->startTimer (33);
}

PluginProcessor::~PluginProcessor()
{
    linkTimer->stopTimer();
    linkTimer.reset();
    cancelIsolatedLoads();
    deletePendingMarkers();
    // Hosted instances go only after their editors.
    closeAllEditorWindows();

    aliveToken.reset();
    latencyJob.reset(); // its result, posted or not, no longer reaches anyone
    cancelPendingUpdate();
    knownPlugins.removeChangeListener (knownListSaver.get());

    destroyHostedPlugins();

    knownListSaver.reset();
    for (int i = numStages; --i >= 0;)
        stages[i].~StageRecord();
    ::operator delete[] (stages, std::align_val_t { alignof (StageRecord) });
    stages = nullptr;
}

//==============================================================================
int PluginProcessor::getNumBranches (int stageIndex) const noexcept
{
    const auto& st = stages[stageIndex];

    switch ((StageType) st.type.load())
    {
        case StageType::midSide: return 2;
        case StageType::simple: return 1;
        case StageType::multiband:
            if (st.splitter != nullptr)
            {
                const auto builtAs = (StageType) st.splitter->getStageType();
                if (builtAs == StageType::midSide)
                    return 2;
                if (builtAs == StageType::simple)
                    return 1;
            }
            // The band count, not the crossover's: while one crossover still fades in, the
            // next waits, and a chain applied meanwhile must find every band it holds.
            return juce::jlimit (2, 5, st.bands);
        case StageType::single:
        case StageType::parallel:
        default: return 0;
    }
}

bool PluginProcessor::isInPlay (const PluginLocation& loc) const noexcept
{
    if (! loc.isValid())
        return false;
    if (loc.branch < 0)
        return loc.stage < numTopLevelSlots && stages[loc.stage].type == (int) StageType::single;
    if (loc.branch >= getNumBranches (loc.stage))
        return false;

    // Up the nesting: each rack must itself sit where its holder plays it (three levels at
    // most, so the walk is short).
    for (int s = loc.stage; s >= numTopLevelSlots;)
    {
        const auto& st = stages[s];
        if (! st.inUse || st.parent < 0 || st.parent >= numStages)
            return false;
        const int holder = st.parent;
        if (s >= firstBranchStage)
        {
            // A parallel branch plays while it is one of its rack's active branches.
            const auto& rack = stages[holder];
            const int j = s - firstBranchStage - branchesPerPool * rack.parallelPool;
            if (rack.type != (int) StageType::parallel || rack.parallelPool < 0 || j < 0 || j >= branchesPerPool || ! rack.branches[j].active)
                return false;
        }
        else
        {
            bool held = false;
            const int bands = getNumBranches (holder);
            for (int b = 0; b < maxRackBranches && ! held; ++b)
                for (int p = 0; p < maxRackPositions && ! held; ++p)
                    if (stages[holder].units[b][p].nestedStage == s)
                    {
                        if (b >= bands)
                            return false;
                        held = true;
                    }
            if (! held)
                return false;
        }
        s = holder;
    }
    return true;
}

void PluginProcessor::resetUnitFault (const PluginLocation& loc) noexcept
{
    auto& u = getUnit (loc);
    if (u.wedged.load() && u.instance != nullptr)
        return; // only a new instance can clear this one's fault
    u.wedged.store (false);
    u.autoBypassed.store (false);
    u.overruns = 0;
    u.overrunWindowNanos = 0;
    u.overrunWindowSamples = 0;
    u.faulted.store (false);
}

//==============================================================================
bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    return in == out && (in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono());
}

juce::AudioProcessorParameter* PluginProcessor::getBypassParameter() const
{
    return parameters.getParameter (ParameterIds::globalBypass);
}

double PluginProcessor::getTailLengthSeconds() const
{
    double longest = 0.0;

    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation loc) {
        if (u.instance == nullptr || u.wedged.load())
            return;

        double tail = 0.0;
        if (callGuarded ([&] { tail = u.instance->getTailLengthSeconds(); }))
            if (std::isfinite (tail))
                longest = juce::jmax (longest, tail);
        juce::ignoreUnused (loc);
    });

    return longest;
}

//==============================================================================
void PluginProcessor::prepareToPlay (double sr, int n)
{
    if (! (sr >= 8000.0 && sr <= 1000000.0))
        sr = 44100.0;
    n = juce::jlimit (16, 65536, n);

    sampleRateValue.store (sr);
    blockSizeValue.store (n);

    // The host's audio thread is known only at its first block: the stack it will take for
    // its guarded calls is mapped here, never there.
    platform::FaultGuard::refillStackPool();

    forEachUnit (stages, [] (UnitRecord& u, PluginLocation loc) {
        u.unitId = makeUnitId (loc);
        u.overruns = 0;
        u.overrunWindowNanos = 0;
        u.overrunWindowSamples = 0;
    });

    inputMeter.prepare (sr, 65536);
    outputMeter.prepare (sr, 65536);
    programMeter->prepare (sr);
    testGenerator.setSampleRate (sr);
    testGenerator.reset();

    const int delay = juce::jlimit (0, 65535, chainLatency.load());
    for (auto* d : { &bypassDryDelay, &testDryDelay })
    {
        d->allocate (65536);
        d->setTargetDelay (delay);
    }

    for (auto* b : { &monoScratch, &unitScratch, &depthScratch[0], &depthScratch[1], &depthScratch[2], &bypassDryBuffer, &testDryBuffer })
        if (b->getNumChannels() != 2 || b->getNumSamples() != n)
            b->setSize (2, n);

    analysisEngine.setSampleRate (sr);

    const int rackReserve = juce::jmax (n, 4096);
    for (int i = 0; i < numStages; ++i)
    {
        auto& st = stages[i];
        st.inMeter.prepare (sr);
        st.outMeter.prepare (sr);
        if (st.type != (int) StageType::single)
        {
            st.inMeter.ensureGateCapacity (rackReserve);
            st.outMeter.ensureGateCapacity (rackReserve);
        }
        st.wet = 1.0f;
        st.warmUp = 0;
        st.dryDelay.reset();
    }

    for (int i = 0; i < numBranchLearners; ++i)
        branchLearners[i].prepare (sr);
    for (int i = 0; i < numStages; ++i)
        if (stages[i].parallelPool >= 0)
            reserveBranchLearners (stages[i].parallelPool);

    midiScratch.ensureSize (256);
    prepareUnits (sr, n);

    // Every rack gets a new splitter: its filters and buffers are made for this rate and
    // block size, and nothing of the audio before the stop is left in them.
    for (int i = 0; i < numStages; ++i)
        if (stages[i].type != (int) StageType::single)
            installRackSplitter (i, false, true);

    updateLatency();
}

void PluginProcessor::prepareUnits (double sr, int n)
{
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation) {
        if (auto* learner = u.getLearner())
        {
            learner->prepare (sr);
            if (u.hasPlugin.load() || u.instance != nullptr || u.loading.load())
                learner->reserve (juce::jmax (n, 4096));
        }

        u.lastGain = juce::Decibels::decibelsToGain (u.gainDb.load(), -1000.0f);
        u.wet = 1.0f;
        u.dryDelay.reset();

        if (u.instance == nullptr || u.wedged.load())
            return;

        auto* plugin = u.instance.get();
        plugin->setPlayConfigDetails (u.numInputs, u.numOutputs, sr, n);
        if (! guardUnitCall (u, [&] { plugin->prepareToPlay (sr, n); }))
            bypassFaultyPlugin (u);

        const int channels = juce::jmax (u.numInputs, u.numOutputs);
        if (u.channelBuffer == nullptr)
            u.channelBuffer = std::make_unique<juce::AudioBuffer<float>>();
        if (u.channelBuffer->getNumChannels() != channels || u.channelBuffer->getNumSamples() != juce::jmax (n, 1))
            u.channelBuffer->setSize (channels, juce::jmax (n, 1));
    });
}

void PluginProcessor::prepareUnitLearner (UnitRecord& u)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int samples = juce::jmax (blockSizeValue.load(), 4096);
    if (auto* existing = u.getLearner())
    {
        existing->reserve (samples);
        return;
    }

    auto made = std::make_unique<AutoGainLearner>();
    made->prepare (sampleRateValue.load());
    made->reserve (samples);
    u.learnerStorage = std::move (made);
    u.learner.store (u.learnerStorage.get(), std::memory_order_release);
}

void PluginProcessor::releaseResources()
{
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation) {
        if (u.instance == nullptr || u.wedged.load())
            return;
        auto* plugin = u.instance.get();
        if (! guardUnitCall (u, [&] { plugin->releaseResources(); }))
            bypassFaultyPlugin (u);
    });
}

void PluginProcessor::destroyHostedPlugins()
{
    // The host no longer processes: no busy word is needed, and one faulty destructor must
    // not keep the others from running.
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation) {
        if (u.instance == nullptr)
            return;

        // A destructor that faults leaves a half-destroyed object: it is never touched again.
        auto* doomed = u.instance.release();
        if (u.wedged.load())
        {
            abandonInstance (*doomed, u.description);
            return; // deleting it would wait forever on what the fault left held
        }
        callGuarded ([&] {
            doomed->removeListener (this);
            delete doomed;
        });
    });
}

void PluginProcessor::abandonInstance (juce::AudioPluginInstance& instance, const juce::PluginDescription& description)
{
    // The listener list belongs to JUCE's side of the instance, which the fault did not hold.
    callGuarded ([&]
        { instance.removeListener (this); });

    // Its threads may still run: its code must stay mapped after this processor and even
    // this plug-in's own module are gone.
    platform::pinLoadedModules (juce::File (description.fileOrIdentifier));
}

void PluginProcessor::deleteInstanceGuarded (std::unique_ptr<juce::AudioPluginInstance> plugin) noexcept
{
    if (plugin == nullptr)
        return;
    auto* doomed = plugin.release();
    callGuarded ([doomed] { delete doomed; });
}

void PluginProcessor::bypassFaultyPlugin (UnitRecord& unit)
{
    unit.autoBypassed.store (true);
    // Reported once: a plug-in that cannot give its state faults again on every host save.
    if (unit.faulted.exchange (true))
        return;
    const auto name = unit.description.name.isNotEmpty() ? unit.description.name : juce::String ("plug-in");
    setStatusMessage (name + juce::String::fromUTF8 (" : erreur interne du plug-in, contourné automatiquement"));
}

void PluginProcessor::applyLatencyFixToUnits (const juce::String& identifier, int samples)
{
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation) {
        if (u.instance == nullptr && ! u.placeholder)
            return;
        const auto& desc = u.instance != nullptr ? u.description : u.keptDescription;
        if (desc.createIdentifierString() == identifier)
            u.latFix = samples < 0 ? -1 : samples;
    });
}

//==============================================================================
void PluginProcessor::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (details.latencyChanged)
        triggerAsyncUpdate();
}

void PluginProcessor::handleAsyncUpdate()
{
    updateLatency();
    sendChangeMessage();
}
