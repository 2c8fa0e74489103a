#pragma once

#include "processor/ChainModel.h"
#include "processor/Parameters.h"
#include "processor/CrashGuard.h"
#include "processor/dsp/CrossfadeDelay.h"
#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/ProgramLoudnessMeter.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisResult.h"
#include "analysis/TestSignalGenerator.h"
#include "hosting/HostedEditorWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <map>
#include <unordered_map>
#include <vector>

class SharedSettings;

/** Per-block flags handed down the chain. */
struct BlockContext
{
    bool learnOn = false;
    int meterMode = 0;
    float rampStep = 1.0f; // largest change of a 0..1 mix in one block: 10 ms fades
    bool processedAny = false;
    bool allSettled = true;
    bool anyReady = false;
};

/** One event that the audio thread detected, queued for the message thread. */
struct Incident
{
    std::atomic<int64_t> timeMs { 0 };
    std::atomic<int32_t> kind { 0 };
    std::atomic<int32_t> value { 0 };
    std::atomic<int32_t> reserved { 0 };
};

/** A plain copy of an Incident, as the message thread reads it. */
struct IncidentCopy
{
    int64_t timeMs = 0;
    int kind = 0;
    int value = 0;
};

/** The audio processor of one Quorvane instance: it owns the chain, runs it on the host's
    audio thread and is called on the message thread for everything else. It starts no
    thread of its own. */
class PluginProcessor : public juce::AudioProcessor,
                        public juce::ChangeBroadcaster,
                        private juce::AsyncUpdater,
                        private juce::AudioProcessorListener
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Quorvane"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Quorvane"; }
    void changeProgramName (int, const juce::String&) override {}

    //==============================================================================
    // Chain model
    UnitRecord& getUnit (const PluginLocation& loc) noexcept
    {
        return loc.branch < 0 ? stages[loc.stage].unit : stages[loc.stage].units[loc.branch][loc.pos];
    }
    int getNumBranches (int stageIndex) const noexcept;
    /** True when the audio thread can reach the position: its branch is one the rack has
        (for a multiband rack, one of its bands) and so is every rack position it sits in. */
    bool isInPlay (const PluginLocation& loc) const noexcept;
    void resetUnitFault (const PluginLocation& loc) noexcept;
    bool hasEmbeddedEditor (int editorKey) const { return embeddedEditors.count (editorKey) != 0; }

    //==============================================================================
    // Hosted plug-in editors. The processor owns them, not its own editor: a hosted editor
    // outlives the cards that show it. One form per location at a time, embedded in its card
    // or in a window of its own. [message thread]

    /** The location's editor for embedding in its card, made on first request; null for an
        empty or isolated unit, or when the plug-in faulted while making it. Not owned. */
    juce::Component* getEmbeddedEditor (const PluginLocation& loc);
    void closeEmbeddedEditor (int editorKey);
    void closeAllEmbeddedEditors();
    /** Shows the location's editor in its own window, or brings that window to the front. */
    void openEditorWindow (const PluginLocation& loc);
    /** Closes both forms of the location's editor. */
    void closeEditorWindow (const PluginLocation& loc);
    void closeAllEditorWindows();
    HostedEditorWindow* getEditorWindow (int editorKey) const;
    /** How many editor components were made for embedding: a caller compares it around a
        request to tell a new component from the one it already holds. */
    int getEmbeddedEditorsCreated() const noexcept { return embeddedEditorsCreated; }
    int getActiveEmbeddedKey() const noexcept { return activeEmbeddedKey; }
    StageRecord* getStages() noexcept { return stages; }

    //==============================================================================
    // Parameters
    void syncParametersToChain() noexcept; // [audio thread]
    /** Starts or stops Learn as the "learn" parameter says, once per change of it. [any thread] */
    void followLearnParameter() noexcept;
    void syncChainToParameters();
    void pushAllToParameters();
    void resetAllGains();
    void setLearnActive (bool on);
    void setUnitLearn (const PluginLocation& loc, bool on);
    void beginEdit();
    void endEdit();
    /** Records the current chain as one undo step (identical snapshots are not recorded). */
    void pushUndoSnapshot();
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    const std::vector<std::unique_ptr<ParameterBinding>>& getParameterBindings() const noexcept { return bindings; }

    //==============================================================================
    // Settings and data folder
    bool getSpaceToHost() const;
    void setSpaceToHost (bool shouldSend);
    void setLearnRangeDb (int db);
    void setQuickLearn (bool on);
    void setSeqLearn (bool on);
    int getLatencyFix (const juce::PluginDescription& desc) const;
    int getEffectiveLatency (const UnitRecord& unit) const;
    const juce::File& getDataFolder() const noexcept { return dataFolder; }
    juce::PropertiesFile* getSettings() const noexcept;
    juce::KnownPluginList& getKnownPlugins() noexcept { return knownPlugins; }
    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }
    void applyLatencyFixToUnits (const juce::String& identifier, int samples);
    /** The latency every unit of that plug-in uses instead of the one it reports, kept in the
        settings for this computer; samples < 0 goes back to the reported latency. */
    void setLatencyFix (const juce::PluginDescription& desc, int samples);
    /** Measures the real latency of the plug-in at loc on a second instance, on a thread of
        its own; onResult (reported, measured or -1) comes on the message thread, at once for
        an empty, isolated or invalid place. A request while one runs is dropped uncalled. */
    void measureLatencyAt (const PluginLocation& loc, std::function<void (int, int)> onResult);
    bool isMeasuringLatency() const noexcept;

    //==============================================================================
    // Status line, incidents and timer
    void setStatusMessage (const juce::String& text);
    juce::String getStatusMessage() const;
    void pushIncident (int kind, int value) noexcept;   // [audio thread]
    void countSkippedBlock() noexcept;                   // [audio thread]
    juce::String formatIncident (const IncidentCopy& incident);
    /** Copies entry i of the incident stream; false when it was overwritten meanwhile. */
    bool readIncident (uint32_t index, IncidentCopy& out) const noexcept;
    uint32_t getIncidentCount() const noexcept { return incidentCount.load (std::memory_order_acquire); }
    void onTimerTick();

    //==============================================================================
    // Plug-in loading (hosting/PluginLoading.cpp, hosting/PluginInstallation.cpp)
    /** The user's load into a location (file drop, search panel): one undo step; the unit's
        latency correction is dropped. [message thread] */
    void loadPlugin (const PluginLocation& loc, const juce::PluginDescription& desc);

    /** Starts a load; the outcome arrives later on the message thread. keepSettings makes an
        empty unit a placeholder holding desc and state for the whole load; replacesInstalled
        says the load replaces the plug-in installed there. Suspects are refused with a
        placeholder. [message thread] */
    void loadPluginAt (const PluginLocation& loc, const juce::PluginDescription& desc, const juce::MemoryBlock& state,
        bool keepSettings, bool replacesInstalled);

    /** Puts a created instance into its unit: layout adapted, state restored and prepared
        inside the crash guard, swapped in under the unit's busy word, the replaced instance
        deleted afterwards. False when the instance was refused or faulted (a faulty one is
        abandoned, never deleted). [message thread] */
    bool installPluginInstance (const PluginLocation& loc, std::unique_ptr<juce::AudioPluginInstance> plugin,
        const juce::PluginDescription& desc, const juce::MemoryBlock& state);

    /** The same with the instance's own description and no state. [message thread] */
    bool installPluginInstance (const PluginLocation& loc, std::unique_ptr<juce::AudioPluginInstance> plugin);

    /** Identifier string + "|" + name: a loading marker's content and a "suspects" entry. */
    static juce::String makeSuspectKey (const juce::PluginDescription& desc);

    /** What one load remembers until its outcome arrives (hosting/PluginLoadCompletion.h). */
    class PluginLoadCompletion;

    /** Markers of loads still under way (their completion has not run). [message thread] */
    int getNumPendingMarkers() const noexcept { return (int) pendingMarkers.size(); }

    //==============================================================================
    // Crash markers and suspects (hosting/CrashMarkers.cpp). [message thread]
    /** Consumes the markers that dead processes left: their plug-ins become suspects and are
        auto-isolated. Called once by the constructor. */
    void scanCrashMarkers();
    juce::StringArray getSuspects() const;
    void setSuspects (const juce::StringArray& entries);
    juce::StringArray getSuspectNames() const;
    int getNumSuspects() const;
    //==============================================================================
    // Isolation switching and supervision (hosting/IsolationSwitching.cpp). [message thread]
    /** Reloads the unit's plug-in with its current state in its own process (or back in the
        host's); force relaunches an isolated one. One undo step. */
    void setIsolated (const PluginLocation& loc, bool shouldIsolate, bool force);
    /** -1 not isolated (or invalid); 0 running or nothing yet; 1 crashed; 2 not responding. */
    int getIsolationState (const PluginLocation& loc) const;
    juce::String getIsolationStatusText (const PluginLocation& loc) const;
    bool canIsolateAt (const PluginLocation& loc) const;
    /** The timer's watch: faults in process lead to auto-isolation, a crash or hang of an
        isolated plug-in is reported once. */
    void checkIsolatedPlugins();

    bool isAutoIsolated (const juce::PluginDescription& desc) const;
    void addToAutoIsolate (const juce::PluginDescription& desc);
    void removeFromAutoIsolate (const juce::PluginDescription& desc);
    void retryPlaceholderAt (const PluginLocation& loc);
    void retrySuspects();
    void retryAllPlaceholders();

    //==============================================================================
    // Rack and slot editing (processor/PluginProcessorChainEditing.cpp, ...RackSettings.cpp,
    // ...SlotMoves.cpp). Each edit keeps the pool's invariants, takes busy words only around
    // pointer swaps, and is one undo step when a user starts it; a refusal changes nothing.
    // [message thread]

    /** Gives top-level slot 0..15 the rack type 1..4, emptying it first. Without a free
        parallel pool the slot stays cleared, with a message. */
    void setStageType (int slot, int type);
    /** Empties any stage of the pool: plug-ins, nested racks, parallel branches, splitters.
        Its inUse, parent and depth are left to the caller that frees it. */
    void clearStage (int stageIndex);
    void prepareStageMeters (int stageIndex);

    /** The crossover setters store the value and mark the splitter dirty; the timer then
        rebuilds it with a crossfade, so any number of calls between two ticks cost one
        rebuild. setCrossoverFrequency opens no transaction: a dragging view pushes the undo
        step when the drag starts. */
    void setCrossoverFrequency (int stageIndex, int crossover, float hz);
    void setPhaseMode (int stageIndex, int mode);
    void setSlopeIndex (int stageIndex, int index);
    void setFirIndex (int stageIndex, int index);
    /** 2..5 bands; the plug-ins of the bands that go are removed (nested racks and
        placeholders stay). */
    void setBandCount (int stageIndex, int count);
    /** The plug-ins that setBandCount (count) would remove. */
    int countPluginsAboveBands (int stageIndex, int count) const;
    /** Builds the stage's splitter from its settings and swaps it in. With crossfade, a
        multiband rack that the audio thread has been running fades from the old bands to
        the new ones over 40 ms and the timer frees the old splitter afterwards. A splitter
        already built with the same settings is kept, so re-applying a chain does not
        restart its filters. */
    void rebuildRackSplitter (int stageIndex, bool crossfade);

    /** A new rack of type 1..4 in a rack position: its stage index, or -1 (a fourth level,
        all 24 nested stages or all 4 parallel pools in use give a message). allowOutOfPlay:
        also at a branch the rack does not have, for a saved chain kept as it came. */
    int addNestedRack (const PluginLocation& loc, int type, bool allowOutOfPlay = false);
    /** Turns a nested-rack position back into an empty position, freeing its stage. */
    void removeNestedRack (const PluginLocation& loc);

    bool allocateParallelPool (int stageIndex, bool addFirstBranch);
    /** The first inactive branch made an empty simple rack: its index, or -1. */
    int addParallelBranch (int stageIndex);
    int addParallelBranchAt (int stageIndex, int branch);
    void removeParallelBranch (int stageIndex, int branch);
    int countParallelBranches (int stageIndex) const;
    /** Exchanges two active branches with their settings, names and sub-chains. */
    bool swapParallelBranches (int stageIndex, int branchA, int branchB);

    bool canHoldPlugin (const PluginLocation& loc) const;
    /** Empties a position (a nested rack there goes with its whole content). */
    void removePlugin (const PluginLocation& loc);
    /** Exchanges two plug-in positions, or two top-level slots when one holds a rack. Whatever
        describes a plug-in (fault state, isolation, latency fix) moves with it. Refused while
        a load is under way at either position. */
    bool swapLocations (const PluginLocation& a, const PluginLocation& b);
    /** Exchanges two top-level slots with their racks and slot bypasses, through the chain
        document. Refused while anything in either slot is loading. */
    bool swapTopLevelSlots (int slotA, int slotB);
    /** One transaction: swapLocations, then, for two top-level slots, closing the gaps. */
    bool swapLocationsAndCompact (const PluginLocation& a, const PluginLocation& b);
    /** Moves the non-empty slots from firstSlot on forward in their order. */
    void compactTopLevelStages (int firstSlot);
    /** One transaction: clearStage (slot), then compactTopLevelStages (slot). */
    void clearAndCompactFrom (int slot);
    bool isTopLevelSlotEmpty (int slot) const;
    /** A rack position's bypass flag; for a top-level slot, its "slot" + n + "_bypass" parameter. */
    bool getUnitBypass (const PluginLocation& loc) const;
    void setUnitBypass (const PluginLocation& loc, bool bypassed);

    //==============================================================================
    // Chain-state document (processor/PluginProcessorChainWriter.cpp, ...ChainReader.cpp,
    // ...Apply.cpp)
    struct StageEntry;

    /** A saved "Unit": a hosted plug-in, or a nested rack when nested is set. */
    struct UnitEntry
    {
        int branch = -1;
        int pos = 0;
        float gainDb = 0.0f;
        bool bypass = false, learn = true, isolated = false;
        int latFix = -1;
        juce::PluginDescription description;
        juce::MemoryBlock state;
        bool stateUnreadable = false; // the "state" text was damaged or oversized: state holds that text exactly as read, undecoded
        std::shared_ptr<StageEntry> nested;
    };

    /** A saved "PBranch" of a parallel rack. */
    struct BranchEntry
    {
        int b = 0;
        float vol = 0.0f, pan = 0.0f;
        bool mute = false, solo = false, invert = false, learn = true;
        juce::String name;
        std::shared_ptr<StageEntry> stage;
    };

    /** A saved "Stage". */
    struct StageEntry
    {
        float outGain = 0.0f;
        std::vector<BranchEntry> branches;
        int index = -1;
        int type = 0, bands = 3, fir = 1, slope = 3, phase = 0;
        bool learn = true;
        float x[4] { 200.0f, 2000.0f, 8000.0f, 14000.0f };
        std::vector<UnitEntry> units;
    };

    /** Builds the document from the live chain into dest (binary XML). includeReferences gives
        the full form of the host state. [message thread, or the host's thread] */
    void writeChainState (juce::MemoryBlock& dest, bool includeReferences);

    /** Reads a document whose root is "VELMORQUIL"; deferred posts the chain to the message
        thread, chainOnly skips the editor settings, references and explicit parameter pass. */
    void readChainState (const juce::XmlElement& root, bool deferred, bool chainOnly);

    /** Makes the 16 top-level slots match the entries, then recomputes the latency. [message thread] */
    void applyStageEntries (const std::vector<StageEntry>& entries);
    void applyStageEntry (int stageIndex, const StageEntry* entry);

    /** Raised by a full reading; the editor consumes it and re-applies the view mode. */
    std::atomic<bool> viewModeReapply { false };

    //==============================================================================
    // Host state, undo, redo and A/B (processor/PluginProcessorState.cpp). [message thread]
    /** One edit transaction for a scope: beginEdit now, endEdit on every way out. */
    class ScopedEdit
    {
    public:
        explicit ScopedEdit (PluginProcessor& p) : processor (p) { processor.beginEdit(); }
        ~ScopedEdit() { processor.endEdit(); }

    private:
        PluginProcessor& processor;
        JUCE_DECLARE_NON_COPYABLE (ScopedEdit)
    };

    juce::MemoryBlock createSnapshot();
    bool restoreSnapshot (const juce::MemoryBlock& snapshot);
    bool undo();
    bool redo();
    bool switchAB();
    int getActiveAbSlot() const noexcept { return activeAbSlot; }
    bool isAbSlotFilled (int slot) const noexcept { return slot >= 0 && slot < 2 && abSlotFilled[slot]; }
    int getNumUndoSteps() const noexcept { return (int) undoStack.size(); }
    int getNumRedoSteps() const noexcept { return (int) redoStack.size(); }

    //==============================================================================
    // Preset files (processor/PluginProcessorPresets.cpp). [message thread]
    /** Writes the chain as a "*.vlr" document through a temporary file; false (and the old
        file untouched) when any write failed. */
    bool savePresetFile (const juce::File& target);

    /** Applies the chain of a preset file as one undo step; false, with nothing changed, when
        the file holds no chain-state document. */
    bool loadChainXml (const juce::File& file);

    //==============================================================================
    // Lifecycle helpers
    int getUnitLatency (const UnitRecord& unit) const;
    void updateLatency();
    void prepareUnits (double sr, int n);
    void destroyHostedPlugins();
    void resizeDryDelays();
    /** Makes the unit's learner when it has none, prepared for the current rate, and gives its
        gates room for the block size, so that the audio thread meets a complete one the
        moment a plug-in plays there. Call it before an instance is swapped in. [message thread; allocates] */
    void prepareUnitLearner (UnitRecord& u);
    /** Gives the learners of a parallel pool's group room for the block size; done when a rack
        takes the pool, before the audio thread can feed them. [message thread; allocates] */
    void reserveBranchLearners (int pool);
    const AutoGainLearner& getBranchLearner (int index) const noexcept { return branchLearners[(size_t) index]; }
    double getPreparedSampleRate() const noexcept { return sampleRateValue.load(); }
    int getPreparedBlockSize() const noexcept { return blockSizeValue.load(); }
    std::weak_ptr<bool> getAliveToken() const noexcept { return aliveToken; }

    /** Called with the editor key just before an embedded plug-in editor is deleted. */
    std::function<void (int)> onEmbeddedEditorClosing;

    std::atomic<float> learnRangeDb { 24.0f };
    std::atomic<bool> quickLearn { false }, seqLearn { false };

    AnalysisEngine analysisEngine;
    AnalysisResult analysisReferences[3];
    bool analysisReferenceFilled[3] { false, false, false };
    int refSlot = 0;
    bool refDelta = false;

    // Test-signal settings, written by the analysis panel.
    std::atomic<bool> testRequested { false };
    std::atomic<int> testKind { 3 };
    std::atomic<float> testFrequencyHz { 1000.0f }, testLevelDb { -18.0f }, testSweepSeconds { 10.0f };

    // Editor view settings kept with the chain.
    int viewMode = 0;
    bool hideHeader = false, cols2 = false, anOpen = false, anFull = false, anLong = true;
    int anTab = 0, anRange2 = 2, anChan = 0, anSmooth = 2, anPhaseView = 0;
    int uiW = 1180, uiH = 860;

    LoudnessMeter inputMeter, outputMeter;
    /** The chain output's programme loudness, for the editor's readouts. */
    const ProgramLoudnessMeter* getProgramMeter() const noexcept { return programMeter.get(); }
    std::atomic<bool> learnOn { false }, learnConverged { false };
    std::atomic<int> learnGeneration { 0 };
    std::atomic<int> chainLatency { 0 };
    std::atomic<int64_t> skippedBlocks { 0 };
    std::atomic<float> cpuLoad { 0.0f };
    std::atomic<int> pluginResetCounter { 0 };
    int resetsSeenByTimer = 0; // message thread: the resets the timer has carried out
    std::atomic<bool> transportPlaying { false }, testStoppedByTransport { false };
    std::atomic<bool> programmeResetRequested { false };

    static constexpr int incidentRingSize = 64;

private:
    class LinkTimer;
    class KnownListSaver;
    class LatencyJob;
    friend class LinkTimer;
    friend class KnownListSaver;

    void handleAsyncUpdate() override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void buildParameterBindings();
    void readSettings();
    void readKnownPlugins();
    void runTimerHousekeeping();
    void pollIsolatedLatencies();
    void drainIncidents();
    int updateStageLatency (int stageIndex);
    int updateBandDelays (StageRecord& st, RackSplitter& splitter);
    int alignParallelBranches (int stageIndex);
    int branchLatency (const StageRecord& st, int branch, int numPositions) const;
    void bypassFaultyPlugin (UnitRecord& unit);
    /** Gives up an instance without deleting it, keeping its code mapped. It is detached from
        this processor first: a change it reports later must not reach a processor that may be
        gone by then. [message thread] */
    void abandonInstance (juce::AudioPluginInstance& instance, const juce::PluginDescription& description);
    /** Deletes an instance inside the crash guard; a fault in its destructor only leaks it. */
    static void deleteInstanceGuarded (std::unique_ptr<juce::AudioPluginInstance> plugin) noexcept;
    void bypassFaultyPluginFromAudio (UnitRecord& unit) noexcept;
    void processChain (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void runTestSignal (float* const* channels, int n, BlockContext& ctx, bool haveTestDry) noexcept;
    void runTestTail (float* const* channels, int n, bool haveTestDry) noexcept;
    void processStage (int stageIndex, bool bypass, float* const* channels, int n, BlockContext& ctx) noexcept;
    void processStageJoined (int stageIndex, bool bypass, float* const* channels, int n, BlockContext& ctx) noexcept;
    void processNestedStage (int stageIndex, bool bypass, bool positionLearns, float* const* channels, int n, BlockContext& ctx) noexcept;
    void processRack (StageRecord& st, RackSplitter& splitter, float* const* channels, int n, BlockContext& ctx) noexcept;
    void processParallelRack (StageRecord& st, RackSplitter& splitter, const float* const* reference, float* const* channels, int n, BlockContext& ctx) noexcept;
    void processPositions (StageRecord& st, int branch, int numPositions, float* const* channels, int n, BlockContext& ctx) noexcept;
    void processUnitJoined (UnitRecord& unit, bool bypass, float* const* channels, int n, BlockContext& ctx) noexcept;
    void processUnit (UnitRecord& unit, bool bypass, float* const* channels, int n, BlockContext& ctx) noexcept;
    void callHostedProcess (UnitRecord& unit, float* const* channels, int n) noexcept;

    /** One guarded call into a unit's instance; a hardware fault marks the instance wedged.
        True when the call neither faulted nor threw. [any thread] No allocation. */
    template <typename Body>
    static bool guardUnitCall (UnitRecord& unit, Body&& body) noexcept
    {
        uint32_t code = 0;
        if (callGuarded (std::forward<Body> (body), &code))
            return true;
        if (code != thrownExceptionCode)
            unit.wedged.store (true);
        return false;
    }
    static constexpr uint32_t thrownExceptionCode = 0xE06D7363u;

    juce::AudioProcessorValueTreeState parameters;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    std::unique_ptr<ProgramLoudnessMeter> programMeter;

    CrossfadeDelay bypassDryDelay, testDryDelay;
    juce::AudioBuffer<float> bypassDryBuffer, testDryBuffer;
    float globalWet = 1.0f;
    TestSignalGenerator testGenerator;
    static constexpr int testRenderSize = 2048;
    float testRender[testRenderSize] {};
    int activeTestKind = 0;
    float testFade = 0.0f, outputToDry = 0.0f;
    int tailCountdown = 0;
    bool tailCheck = false;
    int samplesSinceStop = 0, resetsHandled = 0;
    bool wasPlaying = false;
    int learnGenerationSeen = 0;

    std::vector<std::unique_ptr<ParameterBinding>> bindings;
    // Made once by the constructor: a state names all 1027 parameters, so each is found by
    // its ID in one step rather than by searching.
    std::vector<juce::RangedAudioParameter*> rangedParameters;      // in the host's order
    std::unordered_map<juce::String, int, ParameterIdHash> parameterIndexById;
    std::vector<int> bindingParameterIndex;                         // binding -> rangedParameters
    // The tree's child order, which a saved "STATE" keeps: first index, then each one's next.
    int savedOrderFirst = -1;
    std::vector<int> savedOrderNext;
    std::atomic<float>* slotBypassRaw[numTopLevelSlots] {};
    std::atomic<float>* measureRaw = nullptr;
    std::atomic<float>* learnRaw = nullptr;
    std::atomic<float>* globalBypassRaw = nullptr;
    juce::RangedAudioParameter* learnParam = nullptr;
    std::atomic<bool> learnParamState { false };
    bool learnSeenBySync = false;
    std::atomic<bool> applyingState { false };
    // Host states parsed but not applied yet: while one is on its way, neither side may move
    // its older values over the parameters or the chain.
    std::atomic<int> pendingHostStates { 0 };
    int editDepth = 0;
    bool restoringState = false;

    std::unique_ptr<LinkTimer> linkTimer;

    juce::File dataFolder;
    std::shared_ptr<SharedSettings> sharedSettings;
    std::unique_ptr<KnownListSaver> knownListSaver;
    std::unique_ptr<LatencyJob> latencyJob; // at most one; a finished one waits for the next request

    StageRecord* stages = nullptr; // numStages records, 32-byte aligned, never moved
    struct EmbeddedEditor
    {
        std::unique_ptr<juce::Component> component;
        juce::AudioPluginInstance* instance = nullptr; // the one installed when it was made
    };
    std::map<int, EmbeddedEditor> embeddedEditors;
    int activeEmbeddedKey = -1;
    int embeddedEditorsCreated = 0;
    std::vector<std::unique_ptr<HostedEditorWindow>> editorWindows; // numEditorKeys, by editor key
    /** The instance's editor, or a generic one for a plug-in without; null when the unit is
        empty or the plug-in faulted, which bypasses it. */
    juce::Component* createHostedEditor (UnitRecord& unit);
    juce::Rectangle<int> editorWindowTarget() const;
    /** Deletes an editor or its window; a fault in it bypasses the plug-in that made it when
        that one is still installed at the key. */
    template <typename Owned>
    void deleteEditorGuarded (int key, const juce::AudioPluginInstance* madeBy, std::unique_ptr<Owned>& holder);

    juce::AudioBuffer<float> monoScratch;
    bool monoBlock = false; // audio thread: the host's block has one channel, copied to both
    juce::AudioBuffer<float> depthScratch[3];
    juce::AudioBuffer<float> unitScratch;
    juce::MidiBuffer midiScratch;
    std::unique_ptr<AutoGainLearner[]> branchLearners;

    std::atomic<double> sampleRateValue { 44100.0 };
    std::atomic<int> blockSizeValue { 512 };

    // Status line and incident ring.
    juce::String statusText;
    mutable juce::SpinLock statusLock; // message thread only; guards the string's copy
    std::atomic<int64_t> statusTimeMs { 0 };
    Incident incidents[incidentRingSize];
    std::atomic<uint32_t> incidentCount { 0 };
    uint32_t incidentReadIndex = 0;
    int64_t lastSkipReportMs = 0;
    std::atomic<int64_t> skipsAtLastReport { 0 };
    uint32_t tickCount = 0;
    uint32_t settledSinceMs = 0;

    std::shared_ptr<bool> aliveToken;
    std::map<juce::String, int> latFixes;

    //==============================================================================
    // Plug-in loading and crash markers
    void finishPluginLoad (PluginLoadCompletion& request, std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::String& error);
    void startIsolatedLoad (std::shared_ptr<PluginLoadCompletion> completion, double sr, int n);
    void finishIsolatedLoad (const std::shared_ptr<PluginLoadCompletion>& completion, std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::String& error);
    /** Calls off every isolated load still running and joins its thread, within a bound well
        under a second, so that no thread of ours outlives the processor (the host may unload
        the module at once). [message thread] */
    void cancelIsolatedLoads() noexcept;
    void markInstallFailure (UnitRecord& unit);
    /** discardLoads makes the loads under way there stale (a user or state removal). */
    void removePluginAt (const PluginLocation& loc, bool discardLoads);
    void deletePendingMarkers();
    bool anyUnitLoading() const noexcept;
    juce::File makeLoadingMarkerFile();

    std::atomic<int> markerCounter { 0 };
    std::vector<juce::File> pendingMarkers;
    /** One isolated load's thread and the means to call it off (hosting/IsolatedLoad.cpp). */
    struct IsolatedLoadThread;
    std::vector<std::shared_ptr<IsolatedLoadThread>> isolatedLoadThreads; // message thread
    std::array<uint32_t, numEditorKeys> loadEpochs {};  // bumped when a position is emptied or a newer load starts there
    std::array<int, numEditorKeys> loadsInFlight {};     // 1 while the position's newest load runs

    //==============================================================================
    // Rack and slot editing helpers
    enum class SwapRoute
    {
        refused,
        refusedRack,  // a rack position is involved: the user is told
        positions,
        topLevelSlots
    };
    SwapRoute routeSwap (const PluginLocation& a, const PluginLocation& b) const;
    void exchangeUnits (const PluginLocation& a, const PluginLocation& b);
    bool applyEditedDocument (juce::XmlElement& root);
    std::unique_ptr<RackSplitter> buildRackSplitter (int stageIndex);
    /** The swap of rebuildRackSplitter without the latency pass; forceNew also replaces a
        splitter built with the same settings. False when nothing was swapped. */
    bool installRackSplitter (int stageIndex, bool crossfade, bool forceNew);
    int findFreeParallelPool() const noexcept;
    /** True when a unit of the stage or of anything nested in it has a load under way. */
    bool isLoadingWithin (int stageIndex, int depth = 0) const noexcept;

    //==============================================================================
    // Chain-state document, host state and history
    struct PostedState;
    void applyPostedState (PostedState& posted);
    void writeStage (juce::XmlElement& parent, int stageIndex, bool topLevel, int depth, bool forHost);
    /** The newest state of the installed plug-in short of asking it: the one last saved for
        the host (savedForHost then true), else the one it was loaded with; nullopt when
        neither belongs to it. */
    static std::optional<juce::MemoryBlock> lastKnownState (const UnitRecord& unit, bool* savedForHost = nullptr);
    /** forHost: the host's copy; a state the plug-in gives is then kept as its last saved one. */
    void writeUnit (juce::XmlElement& parent, const PluginLocation& loc, UnitRecord& unit, bool forHost);
    void readStage (const juce::XmlElement& element, StageEntry& entry, int depth);
    void readEditorSettings (const juce::XmlElement& root);
    struct ParsedReferences
    {
        AnalysisResult results[3];
        bool filled[3] { false, false, false };
        int slot = 0;
        bool delta = false;
    };
    std::unique_ptr<ParsedReferences> readReferences (const juce::XmlElement& root);
    void applyReferences (ParsedReferences& parsed);
    void postChainEntries (std::vector<StageEntry> entries, std::unique_ptr<ParsedReferences> references,
        std::unique_ptr<juce::XmlElement> editorSettings, std::vector<float> savedBindingValues);
    /** Moves the parameters to the document's "STATE" and returns the value it gives each
        binding (plain, on the parameter's grid), in binding order; empty when the document
        has no "STATE". */
    std::vector<float> readParameterTree (const juce::XmlElement& root);
    /** Units that the saved chain does not hold (empty slots and rack positions, a rack's own
        unit, a nested rack's gain) take their gain and bypass from the saved parameters, so
        that pushing the chain to the host gives back every parameter as it was saved. */
    void takeUnheldValuesFromState (const std::vector<StageEntry>& entries, const std::vector<float>& savedBindingValues);
    void applyUnitEntry (const PluginLocation& loc, const UnitEntry* entry);
    void applyStageEntry (int stageIndex, const StageEntry* entry, bool isBranchStage);
    void releaseDroppedRacks (int stageIndex, const StageEntry* entry, bool isBranchStage);
    bool chainHoldsPlugins() const noexcept;

    /** A chain with the A/B slot it was live in: undo and redo bring back both, so that the
        next switch stores the chain into the slot it belongs to. */
    struct UndoStep
    {
        juce::MemoryBlock chain;
        int abSlot = 0;
    };
    std::vector<UndoStep> undoStack, redoStack;
    juce::MemoryBlock abSlots[2];
    bool abSlotFilled[2] { false, false };
    int activeAbSlot = 0;
    bool applyingHostState = false; // a posted host state is being applied: nothing is recorded

    juce::CriticalSection keptHostStateLock; // the host may save and restore on its own threads
    juce::MemoryBlock keptHostState;
    bool hasKeptHostState = false, keptHostStateApplied = false;
    std::atomic<int> hostStateGeneration { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
