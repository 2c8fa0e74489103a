/*
 * Drives a processor through plug-in loads that finish later, on the message loop. A load call
 * leaves the unit marked as loading and a marker file on disk; the tests then pump messages until
 * the instance is installed, refused or discarded. Results are read from the unit, the status
 * message, the marker files and the documents the processor writes. Several tests step in between
 * call and arrival, by removing, overwriting, switching A/B, loading again or destroying the
 * processor, so there the order of calls is what is being tested.
 */
#include "processor/ChainTestSupport.h"
#include "hosting/IsolationTestSupport.h"
#include "support/ScratchFolder.h"

#include <optional>

using namespace chaintest;
using testsupport::pumpMessages;
using testsupport::pumpUntil;

namespace
{
// Installed instances are expected to report this rate and block size, and the audio test feeds
// blocks of this length.
constexpr double rate = 48000.0;
constexpr int block = 256;

class PluginLoading : public FreshProcessor
{
protected:

    // The pattern ignores the process id in the name, so a marker left in this folder by another
    // process would be counted too.
    static juce::Array<juce::File> markers()
    {
        return getAppDataFolder().findChildFiles (juce::File::findFiles, false, "loading_*.pedal");
    }

    /** What a document records for the own unit of slot 0. */
    struct Recorded
    {
        // Set as soon as a matching unit is found, before its PLUGIN child is looked up, so a unit
        // without a description still differs from an empty slot.
        bool present = false;
        juce::String name;
        juce::MemoryBlock state;
        bool isolated = false;
    };

    // Parses a document and walks from Chain through the stage with index 0 to its unit with
    // branch -1. A document without a Chain gives a default record, with present false.
    static Recorded recordedAtSlot0 (const juce::MemoryBlock& bytes)
    {
        Recorded r;
        const auto root = chaindoc::parseBinary (bytes.getData(), bytes.getSize());
        // ASSERT_NE can't be used in a function that returns a value, so the failure is recorded
        // here and a null root is handled by the next line.
        EXPECT_NE (root, nullptr);
        const auto* chain = root != nullptr ? root->getChildByName ("Chain") : nullptr;
        if (chain == nullptr)
            return r;
        for (const auto* stage : chain->getChildWithTagNameIterator ("Stage"))
        {
            // The default of -1 keeps a stage without an index from passing for slot 0.
            if (stage->getIntAttribute ("index", -1) != 0)
                continue;
            for (const auto* u : stage->getChildWithTagNameIterator ("Unit"))
            {
                // A missing branch attribute reads as 0 and is skipped; the stage's own unit has
                // to say -1 explicitly.
                if (u->getIntAttribute ("branch") != -1)
                    continue;
                r.present = true;
                if (const auto* plugin = u->getChildByName ("PLUGIN"))
                    r.name = plugin->getStringAttribute ("name");
                r.state.fromBase64Encoding (u->getStringAttribute ("state"));
                r.isolated = u->getIntAttribute ("isolated") != 0;
            }
        }
        return r;
    }

    Recorded snapshotAtSlot0() { return recordedAtSlot0 (processor->createSnapshot()); }

    // Takes the route a plug-in host uses to save a project, whereas snapshotAtSlot0 asks for the
    // processor's internal snapshot. Both must describe the same unit in the same format.
    Recorded savedAtSlot0()
    {
        juce::MemoryBlock bytes;
        processor->getStateInformation (bytes);
        return recordedAtSlot0 (bytes);
    }
};
} // namespace

TEST_F (PluginLoading, InstallsAtTheProcessorsRateWithItsStateAndDeletesItsMarker)
{
    const auto desc = describe (QVTESTGAIN_BUNDLE);
    const auto state = makePluginState (QVTESTGAIN_BUNDLE, {{"gain", 0.25f}}, "kept");
    // Slot, branch and position within the branch; -1 as the branch names the stage's own unit.
    const PluginLocation loc{0, -1, 0};

    processor->loadPluginAt (loc, desc, state, true, false);

    // The marker exists before the instance does, and holds the suspect key alone.
    ASSERT_EQ (markers().size(), 1);
    EXPECT_EQ (markers()[0].loadFileAsString(), PluginProcessor::makeSuspectKey (desc));
    EXPECT_EQ (processor->getNumPendingMarkers(), 1);
    EXPECT_TRUE (unit (loc).loading.load());
    EXPECT_TRUE (unit (loc).placeholder);
    EXPECT_EQ (unit (loc).instance, nullptr);

    // Nothing has pumped messages up to here, so the checks above see the unit as the call left
    // it. The instance arrives during this wait.
    ASSERT_TRUE (waitForLoads (*processor));
    auto& u = unit (loc);
    ASSERT_NE (u.instance, nullptr);
    EXPECT_TRUE (u.hasPlugin.load());
    EXPECT_FALSE (u.placeholder);
    EXPECT_EQ (u.instance->getSampleRate(), rate);
    EXPECT_EQ (u.instance->getBlockSize(), block);
    EXPECT_EQ (tagOf (*u.instance), "kept");
    EXPECT_NEAR (testsupport::PluginHost::findParameter (*u.instance, "gain")->getValue(), 0.25f, 1e-6f);
    EXPECT_TRUE (u.layoutNote.isEmpty());
    EXPECT_TRUE (markers().isEmpty());
    EXPECT_EQ (processor->getNumPendingMarkers(), 0);
}

TEST_F (PluginLoading, TwoLoadsWriteTwoMarkersAndEachDeletesItsOwn)
{
    const auto desc = describe (QVTESTGAIN_BUNDLE);
    processor->loadPlugin ({0, -1, 0}, desc);
    processor->loadPlugin ({1, -1, 0}, desc);

    juce::StringArray names;
    for (const auto& f : markers())
        names.add (f.getFileName());
    // Both names share the process id and address, so sorting leaves the counter to decide: _0
    // comes before _1, whatever order the folder listing had.
    names.sort (false);
    ASSERT_EQ (names.size(), 2);
    EXPECT_TRUE (names[0].endsWith ("_0.pedal")) << names[0];
    EXPECT_TRUE (names[1].endsWith ("_1.pedal")) << names[1];
    EXPECT_TRUE (names[0].startsWith ("loading_" + juce::String ((int) ::getpid()) + "_"));

    ASSERT_TRUE (waitForLoads (*processor));
    EXPECT_NE (unit ({0, -1, 0}).instance, nullptr);
    EXPECT_NE (unit ({1, -1, 0}).instance, nullptr);
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (PluginLoading, AUserLoadIsOneUndoStepAndDropsTheLatencyCorrection)
{
    auto& u = unit ({0, -1, 0});
    // Any value other than -1 would do: a load by the user must put the field back to -1, since a
    // correction belongs to the plug-in it was set for.
    u.latFix = 77;
    const int before = processor->getNumUndoSteps();
    processor->loadPlugin ({0, -1, 0}, describe (QVTESTGAIN_BUNDLE));
    EXPECT_EQ (processor->getNumUndoSteps(), before + 1);
    ASSERT_TRUE (waitForLoads (*processor));
    EXPECT_EQ (u.latFix, -1);
}

TEST_F (PluginLoading, SuspectsAreRefusedWithAPlaceholderAndNoMarker)
{
    const auto desc = describe (QVTESTGAIN_BUNDLE);
    const auto state = makePluginState (QVTESTGAIN_BUNDLE, {}, "suspect");
    // The same key is what a marker file contains, so this stands for a session that follows one
    // which died while loading this plug-in.
    processor->setSuspects ({PluginProcessor::makeSuspectKey (desc)});

    // The fourth argument is false, so a failed load would leave no placeholder here. A refused
    // suspect must leave one all the same, with its description and state.
    processor->loadPluginAt ({2, -1, 0}, desc, state, false, false);
    EXPECT_TRUE (markers().isEmpty());
    // No load should be running, so there is nothing to wait for; the fixed time gives one that
    // was started wrongly the chance to show itself.
    pumpMessages (200);

    auto& u = unit ({2, -1, 0});
    EXPECT_EQ (u.instance, nullptr);
    EXPECT_FALSE (u.loading.load());
    EXPECT_TRUE (u.placeholder);
    // Tells a refusal from a failure: the plug-in was not tried, so no error is recorded on the
    // unit.
    EXPECT_FALSE (u.placeholderAfterError);
    EXPECT_TRUE (u.keptDescription.isDuplicateOf (desc));
    EXPECT_EQ (u.keptState, state);
    EXPECT_TRUE (processor->getStatusMessage().contains (juce::String::fromUTF8 ("a interrompu un chargement précédent : il n'est pas rechargé.")));
}

TEST_F (PluginLoading, FailedLoadsKeepAPlaceholderOnlyWhenAskedTo)
{
    const auto absent = missingPlugin ("Absent");
    juce::MemoryBlock state ("abc", 3);
    const juce::String suffix = juce::String::fromUTF8 (" — réglages conservés dans le projet.");

    for (const bool keepSettings : {false, true})
    {
        SCOPED_TRACE (keepSettings);
        // Each case gets a slot of its own, 3 without settings and 4 with them, so the second one
        // can't inherit anything from the first.
        const PluginLocation loc{keepSettings ? 4 : 3, -1, 0};
        processor->loadPluginAt (loc, absent, state, keepSettings, false);
        ASSERT_TRUE (waitForLoads (*processor));

        auto& u = unit (loc);
        EXPECT_EQ (u.instance, nullptr);
        EXPECT_EQ (u.placeholder, keepSettings);
        EXPECT_EQ (u.placeholderAfterError, keepSettings);
        const auto status = processor->getStatusMessage();
        EXPECT_TRUE (status.startsWith (juce::String::fromUTF8 ("Échec du chargement de Absent : "))) << status;
        // The suffix promises that the settings are kept, so it must be missing when no
        // placeholder holds them.
        EXPECT_EQ (status.endsWith (suffix), keepSettings) << status;
        if (keepSettings)
            EXPECT_EQ (u.keptState, state);
    }
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (PluginLoading, ARemovalDuringTheLoadDiscardsTheLateInstance)
{
    const auto desc = describe (QVTESTGAIN_BUNDLE);
    const PluginLocation loc{0, -1, 0};

    processor->loadPlugin (loc, desc);
    // Runs before any message is pumped, so the instance can't have been installed yet. It turns
    // up during the pumping below and must find that its load no longer counts.
    processor->removePlugin (loc);
    // A fixed time rather than waitForLoads, which can return while a load that no longer matters
    // to its unit is still running.
    pumpMessages (500);

    auto& u = unit (loc);
    EXPECT_EQ (u.instance, nullptr);
    EXPECT_FALSE (u.hasPlugin.load());
    EXPECT_FALSE (u.loading.load());
    EXPECT_TRUE (markers().isEmpty());
    EXPECT_EQ (processor->getNumPendingMarkers(), 0);

    // A load started after the removal is not affected.
    processor->loadPlugin (loc, desc);
    ASSERT_TRUE (waitForLoads (*processor));
    EXPECT_NE (u.instance, nullptr);
}

TEST_F (PluginLoading, AMonoOnlyPluginIsAdaptedAndTheNoticeGoesWithIt)
{
    const PluginLocation loc{0, -1, 0};
    processor->loadPlugin (loc, describe (QVTESTMONO_BUNDLE));
    ASSERT_TRUE (waitForLoads (*processor));

    auto& u = unit (loc);
    ASSERT_NE (u.instance, nullptr);
    // One input and one output, where a stereo plug-in has two of each. The notice is chosen by
    // the input count first, hence the text about a mono plug-in.
    EXPECT_EQ (u.numInputs, 1);
    EXPECT_EQ (u.numOutputs, 1);
    EXPECT_TRUE (u.layoutNote.startsWith ("QvTestMono" + juce::String::fromUTF8 (" est mono : traité sur la somme L+R")));
    EXPECT_EQ (processor->getStatusMessage(), u.layoutNote);

    // A stereo plug-in in its place clears the notice.
    processor->loadPlugin (loc, describe (QVTESTGAIN_BUNDLE));
    ASSERT_TRUE (waitForLoads (*processor));
    EXPECT_EQ (u.numInputs, 2);
    EXPECT_TRUE (u.layoutNote.isEmpty());
}

TEST_F (PluginLoading, InstancesForPositionsThatCannotHoldThemAreDeletedQuietly)
{
    auto& rack = processor->getStages()[5];
    rack.type = (int) StageType::midSide; // two branches
    const auto desc = describe (QVTESTGAIN_BUNDLE);
    processor->setStatusMessage ("avant");

    // Branch 3 lies beyond the two branches, 0 and 1, and -1 is the unit of an undivided stage.
    // The plug-in itself loads without trouble in both cases; it is the position that turns it
    // away.
    for (const PluginLocation loc : {PluginLocation{5, 3, 0}, PluginLocation{5, -1, 0}})
    {
        processor->loadPluginAt (loc, desc, {}, false, false);
        ASSERT_TRUE (waitForLoads (*processor));
        EXPECT_EQ (unit (loc).instance, nullptr);
        EXPECT_FALSE (unit (loc).hasPlugin.load());
    }
    // The text set before the loop must survive, as a refused position is not reported to the
    // user.
    EXPECT_EQ (processor->getStatusMessage(), "avant");
    EXPECT_TRUE (markers().isEmpty());

    // Branch 1 is within range, so the same stage takes the same plug-in, which shows that the
    // position alone decided above.
    processor->loadPluginAt ({5, 1, 2}, desc, {}, false, false);
    ASSERT_TRUE (waitForLoads (*processor));
    EXPECT_NE (unit ({5, 1, 2}).instance, nullptr);
}

TEST_F (PluginLoading, APluginThatFaultsWhileBeingPreparedIsAbandoned)
{
    const auto desc = describe (QVTESTCRASH_BUNDLE);
    struct Case
    {
        const char* where;
        float whereValue;
        const char* misdeed;
    };
    // The saved state carries both settings: where picks the call that misbehaves, 0.25 for
    // prepareToPlay and 0.75 for setState, and the second one picks a crash or an exception. The
    // fault therefore strikes after construction, once the state has reached the plug-in.
    const Case cases[] = {
        {"setState", 0.75f, "crash"},
        {"prepareToPlay", 0.25f, "crash"},
        {"setState", 0.75f, "throw"},
    };

    int slot = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.where) + " " + c.misdeed);
        // A new slot for each case, so that a placeholder from the previous one can't satisfy the
        // checks.
        const PluginLocation loc{slot++, -1, 0};
        const auto state = makePluginState (QVTESTCRASH_BUNDLE, {{"where", c.whereValue}, {c.misdeed, 1.0f}}, {});
        processor->loadPluginAt (loc, desc, state, true, false);
        ASSERT_TRUE (waitForLoads (*processor));

        auto& u = unit (loc);
        EXPECT_EQ (u.instance, nullptr);
        EXPECT_FALSE (u.hasPlugin.load());
        EXPECT_TRUE (u.placeholder);
        EXPECT_TRUE (u.placeholderAfterError);
        EXPECT_EQ (u.keptState, state); // saving the project keeps what it had
        // A crash and an exception end in the same message, and the test program has to outlive
        // both to get here.
        EXPECT_EQ (processor->getStatusMessage(), "QvTestCrash" + juce::String::fromUTF8 (" a provoqué une erreur au chargement : ignoré"));
    }
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (PluginLoading, AFailedReplacingLoadGivesWayToAPlaceholderOfTheNewPlugin)
{
    const PluginLocation loc{0, -1, 0};
    processor->loadPlugin (loc, describe (QVTESTGAIN_BUNDLE));
    ASSERT_TRUE (waitForLoads (*processor));
    auto& u = unit (loc);
    // Values that must outlast the failed replacement. A plain loadPlugin would set latFix to -1;
    // this load is made with the last argument true and leaves 12 in place.
    u.gainDb.store (-4.0f);
    u.latFix = 12;

    const auto absent = missingPlugin ("Remplacant");
    const juce::MemoryBlock state ("xyz", 3);
    processor->loadPluginAt (loc, absent, state, true, true);
    EXPECT_NE (u.instance, nullptr); // still playing while the new one loads
    ASSERT_TRUE (waitForLoads (*processor));

    EXPECT_EQ (u.instance, nullptr);
    EXPECT_FALSE (u.hasPlugin.load());
    EXPECT_TRUE (u.placeholder);
    // The placeholder stands for the plug-in that was asked for, not the one that was playing, so
    // that a save keeps the newer choice.
    EXPECT_TRUE (u.keptDescription.isDuplicateOf (absent));
    EXPECT_EQ (u.keptState, state);
    EXPECT_EQ (u.gainDb.load(), -4.0f);
    EXPECT_EQ (u.latFix, 12);
}

TEST_F (PluginLoading, IsolatedLoadsRunInTheirOwnHostOrLeaveAPlaceholder)
{
    const auto desc = describe (QVTESTGAIN_BUNDLE);

    {
        // With the host program: the instance lives in its own process and plays.
        const isotest::ScopedHostOverride host;
        const PluginLocation loc{0, -1, 0};
        unit (loc).isolated = true;
        processor->loadPlugin (loc, desc);
        // Allows a minute, because a separate host process has to start and load the plug-in
        // first.
        ASSERT_TRUE (waitForLoads (*processor, 60000));

        auto& u = unit (loc);
        ASSERT_NE (u.instance, nullptr);
        EXPECT_NE (dynamic_cast<hx::RemotePluginInstance*> (u.instance.get()), nullptr);
        EXPECT_FALSE (u.placeholder);

        auto signal = testsupport::PluginHost::makeSine (2, block * 4, 440.0, rate);
        // A copy of its own, since processing overwrites the signal in place.
        const auto input = signal;
        juce::MidiBuffer midi;
        for (int start = 0; start < signal.getNumSamples(); start += block)
        {
            // The view shares the signal's memory from start onwards, so each processed block
            // lands back in it without copying.
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, block);
            processor->processBlock (view, midi);
        }
        // The last of 4 * 256 samples, index 1023, must equal its input: at its default the
        // isolated gain plug-in neither changes nor delays the sound.
        EXPECT_NEAR (signal.getSample (0, block * 4 - 1), input.getSample (0, block * 4 - 1), 1e-6f);
    }

    for (const bool viaList : {false, true})
    {
        // Without it (a host that cannot start): a placeholder that keeps everything.
        SCOPED_TRACE (viaList);
        const isotest::ScopedHostOverride missingHost ("/nonexistent/VelmorQuil_isohost");
        // False takes slot 1 and isolates through the unit's own flag; true takes slot 2 and
        // relies on the list of plug-ins to isolate.
        const PluginLocation loc{viaList ? 2 : 1, -1, 0};
        if (viaList)
            processor->addToAutoIsolate (desc);
        else
            unit (loc).isolated = true;

        processor->loadPlugin (loc, desc);
        ASSERT_TRUE (waitForLoads (*processor));

        auto& u = unit (loc);
        // For the list case this is the proof that the load itself marked the unit; nothing in the
        // test set the flag there.
        EXPECT_TRUE (u.isolated);
        EXPECT_EQ (u.instance, nullptr);
        EXPECT_TRUE (u.placeholder);
        EXPECT_TRUE (u.keptDescription.isDuplicateOf (desc));
        const auto status = processor->getStatusMessage();
        EXPECT_TRUE (status.contains ("isolation impossible (")) << status;
        EXPECT_TRUE (status.endsWith (juce::String::fromUTF8 (" — réglages conservés dans le projet."))) << status;
    }
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (PluginLoading, DestroyingTheProcessorDuringALoadLeavesNoMarkerAndNoInstance)
{
    processor->loadPlugin ({0, -1, 0}, describe (QVTESTGAIN_BUNDLE));
    EXPECT_EQ (markers().size(), 1);
    // Destroyed with the load still open and no message pumped, so the destructor has to delete
    // the marker itself instead of leaving it to the load's completion. A marker left behind would
    // name a plug-in that did nothing wrong.
    processor.reset();
    EXPECT_TRUE (markers().isEmpty());
    pumpMessages (300); // the creation message finds nothing to complete
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (PluginLoading, WhileAReplacingLoadRunsSnapshotsAndSavesRecordWhatItBrings)
{
    const PluginLocation loc{0, -1, 0};
    const auto gain = describe (QVTESTGAIN_BUNDLE);
    const auto pending = makePluginState (QVTESTGAIN_BUNDLE, {{"gain", 0.75f}}, "pending");

    enum class Then { completes, failsIsolated, isRemoved, isOverwritten };
    for (const auto then : {Then::completes, Then::failsIsolated, Then::isRemoved, Then::isOverwritten})
    {
        SCOPED_TRACE ((int) then);
        // Each round begins with the latency plug-in in the slot, so there is an old instance to
        // replace whatever the previous round left.
        processor->removePlugin (loc);
        processor->loadPlugin (loc, describe (QVTESTLATENCY_BUNDLE));
        ASSERT_TRUE (waitForLoads (*processor));
        auto& u = unit (loc);
        ASSERT_NE (u.instance, nullptr);

        // Optional, so that a single case gets the missing host; the override ends with the round.
        std::optional<isotest::ScopedHostOverride> missingHost;
        if (then == Then::failsIsolated)
        {
            missingHost.emplace ("/nonexistent/VelmorQuil_isohost");
            u.isolated = true;
        }

        processor->loadPluginAt (loc, gain, pending, true, true);
        ASSERT_NE (u.instance, nullptr); // the old plug-in still plays

        // Snapshot and save are taken while the unit still holds the latency plug-in. Both must
        // describe the gain plug-in and its pending state; recording the installed instance would
        // lose the load that is under way.
        for (const auto& r : {snapshotAtSlot0(), savedAtSlot0()})
        {
            EXPECT_EQ (r.name, "QvTestGain");
            EXPECT_EQ (r.state, pending);
            EXPECT_EQ (r.isolated, then == Then::failsIsolated);
        }

        if (then == Then::isRemoved)
        {
            processor->removePlugin (loc);
            // Removing the unit has to drop the pending record as well, or the snapshot would
            // bring back a plug-in the user has taken out.
            EXPECT_FALSE (snapshotAtSlot0().present);
        }
        else if (then == Then::isOverwritten)
        {
            juce::String error;
            auto other = testsupport::PluginHost::load (QVTESTMONO_BUNDLE, error, rate, block, false);
            ASSERT_NE (other, nullptr) << error;
            // Installing directly overtakes the running load, so from here on the snapshot must
            // describe the mono plug-in and no longer the pending one.
            ASSERT_TRUE (processor->installPluginInstance (loc, std::move (other)));
            EXPECT_EQ (snapshotAtSlot0().name, "QvTestMono");
        }

        ASSERT_TRUE (waitForLoads (*processor));

        if (then == Then::completes)
        {
            EXPECT_FALSE (u.replacing);
            ASSERT_NE (u.instance, nullptr);
            EXPECT_EQ (tagOf (*u.instance), "pending");
            EXPECT_EQ (snapshotAtSlot0().name, "QvTestGain");
        }
        else if (then == Then::failsIsolated)
        {
            // The replaced plug-in gave way to a placeholder that still holds everything.
            EXPECT_FALSE (u.replacing);
            EXPECT_EQ (u.instance, nullptr);
            EXPECT_TRUE (u.placeholder);
            const auto r = snapshotAtSlot0();
            EXPECT_EQ (r.name, "QvTestGain");
            EXPECT_EQ (r.state, pending);
            EXPECT_TRUE (r.isolated);
        }
        // The failing case set this flag, and the next round's loads are meant to run in process.
        u.isolated = false;
    }
    EXPECT_TRUE (markers().isEmpty());
}

TEST_F (PluginLoading, SwitchingABBackBeforeTheLoadEndsKeepsBothSides)
{
    const PluginLocation loc{0, -1, 0};
    auto& u = unit (loc);
    processor->loadPlugin (loc, describe (QVTESTLATENCY_BUNDLE));
    ASSERT_TRUE (waitForLoads (*processor));

    // B: the gain plug-in with settings of its own.
    ASSERT_TRUE (processor->switchAB());
    ASSERT_TRUE (waitForLoads (*processor));
    processor->loadPlugin (loc, describe (QVTESTGAIN_BUNDLE));
    ASSERT_TRUE (waitForLoads (*processor));
    ASSERT_NE (u.instance, nullptr);
    // Changed on the live instance, so this value exists nowhere else until the next switch stores
    // side B.
    ASSERT_TRUE (testsupport::PluginHost::setParameter (*u.instance, "gain", 0.125f));

    ASSERT_TRUE (processor->switchAB()); // to A
    ASSERT_TRUE (waitForLoads (*processor));
    ASSERT_EQ (u.description.name, "QvTestLatency");

    // To B and straight back, before B's plug-in has arrived, then to B at leisure.
    ASSERT_TRUE (processor->switchAB());
    // Without this the test would prove nothing: the switch back has to meet a load that is still
    // running.
    ASSERT_TRUE (u.loading.load());
    // Side B is stored here while the latency plug-in of side A still sits in the unit. What has
    // to be recorded is the pending gain plug-in with 0.125; taking the installed instance would
    // overwrite B with A.
    ASSERT_TRUE (processor->switchAB());
    ASSERT_TRUE (waitForLoads (*processor));
    EXPECT_EQ (u.description.name, "QvTestLatency");

    ASSERT_TRUE (processor->switchAB());
    ASSERT_TRUE (waitForLoads (*processor));
    ASSERT_NE (u.instance, nullptr);
    EXPECT_EQ (u.description.name, "QvTestGain");
    // The setting has passed through a load that was never completed, so it can have come only
    // from the pending record.
    EXPECT_NEAR (testsupport::PluginHost::findParameter (*u.instance, "gain")->getValue(), 0.125f, 1e-6f);
}

TEST_F (PluginLoading, LoadOutcomesRecordNoHistory)
{
    const PluginLocation loc{0, -1, 0};
    struct Case
    {
        const char* name;
        juce::PluginDescription replacement;
        bool installs;
    };
    const Case cases[] = {
        {"fails", missingPlugin ("Remplacant"), false},
        {"installs", describe (QVTESTLATENCY_BUNDLE), true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->loadPlugin (loc, describe (QVTESTGAIN_BUNDLE));
        ASSERT_TRUE (waitForLoads (*processor));
        processor->loadPlugin ({1, -1, 0}, describe (QVTESTMONO_BUNDLE));
        ASSERT_TRUE (waitForLoads (*processor));
        ASSERT_TRUE (processor->undo()); // slot 1 goes and waits on the redo stack
        ASSERT_NE (unit (loc).instance, nullptr);
        ASSERT_TRUE (waitForLoads (*processor));
        // Counted once all loads have settled, so that a later difference can come only from the
        // load under test.
        const int undoSteps = processor->getNumUndoSteps();
        ASSERT_EQ (processor->getNumRedoSteps(), 1);

        // What a restore does to a position that holds another plug-in.
        processor->loadPluginAt (loc, c.replacement, juce::MemoryBlock ("xyz", 3), true, true);
        ASSERT_TRUE (waitForLoads (*processor));
        EXPECT_EQ (unit (loc).instance != nullptr, c.installs);
        EXPECT_EQ (unit (loc).placeholder, ! c.installs);
        // Neither outcome may add a step, and the redo step must stay: an outcome recorded as an
        // edit would throw away what the user can still redo.
        EXPECT_EQ (processor->getNumUndoSteps(), undoSteps);
        EXPECT_EQ (processor->getNumRedoSteps(), 1);

        ASSERT_TRUE (processor->redo());
        ASSERT_TRUE (waitForLoads (*processor));
        EXPECT_NE (unit ({1, -1, 0}).instance, nullptr);
        // Empties both slots, so that the second case builds its history from the same starting
        // point.
        processor->clearStage (0);
        processor->clearStage (1);
    }
}

TEST_F (PluginLoading, OnlyTheNewestLoadOfAPositionInstalls)
{
    // The older load is isolated and slow to arrive (its host starts 2 s late, so that the
    // order never rests on the machine's speed); the newer one, in process, wins and stays,
    // whether the older brings an instance or fails (the isolated host refuses a mono
    // plug-in, once it has loaded it).
    const auto folder = testsupport::scratchFolder().getNonexistentChildFile ("qv-lateisohost", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto lateHost = folder.getChildFile ("late-host.sh");
    // The real host program, which the script starts after its delay.
    const juce::File builtHost (juce::File (QUORVANE_BUNDLE).getChildFile ("Contents/x86_64-linux/VelmorQuil_isohost"));
    // exec puts the real host in the shell's place under the same process id, and "$@" hands on
    // its arguments unchanged. The line feed is given explicitly because JUCE writes \r\n by
    // default, and a carriage return after /bin/sh would name an interpreter that doesn't exist.
    ASSERT_TRUE (lateHost.replaceWithText ("#!/bin/sh\nsleep 2\nexec '" + builtHost.getFullPathName() + "' \"$@\"\n", false, false, "\n"));
    ASSERT_TRUE (lateHost.setExecutePermission (true));
    const isotest::ScopedHostOverride host (lateHost.getFullPathName());
    const PluginLocation loc{0, -1, 0};
    const auto gain = describe (QVTESTGAIN_BUNDLE);
    const auto newer = makePluginState (QVTESTGAIN_BUNDLE, {}, "newer");

    for (const auto& older : {gain, describe (QVTESTMONO_BUNDLE)})
    {
        SCOPED_TRACE (older.name);
        auto& u = unit (loc);
        // The flag counts at the moment of the call: set for the older load, taken back before the
        // newer one, so the two run by different routes at the same position.
        u.isolated = true;
        processor->loadPluginAt (loc, older, makePluginState (QVTESTGAIN_BUNDLE, {}, "older"), true, false);
        u.isolated = false;
        processor->loadPluginAt (loc, gain, newer, true, false);
        // Each load holds a marker of its own, even though both aim at the same unit.
        ASSERT_EQ (processor->getNumPendingMarkers(), 2);

        // Returns when the unit has its newest plug-in, not when all loads have ended, so the
        // older one is waited for below by counting markers.
        ASSERT_TRUE (waitForLoads (*processor));
        ASSERT_NE (u.instance, nullptr);
        ASSERT_EQ (processor->getNumPendingMarkers(), 1); // the older one still runs

        ASSERT_TRUE (testsupport::pumpUntil ([&] { return processor->getNumPendingMarkers() == 0; }, 60000));
        ASSERT_NE (u.instance, nullptr);
        // A null result means the instance runs in this process, as the newer load asked; the
        // older one would have brought a RemotePluginInstance.
        EXPECT_EQ (dynamic_cast<hx::RemotePluginInstance*> (u.instance.get()), nullptr);
        EXPECT_EQ (tagOf (*u.instance), "newer");
        EXPECT_FALSE (u.isolated);
        EXPECT_FALSE (u.placeholder);
        // When the older load fails, its error must not mark a unit that another load has since
        // filled.
        EXPECT_FALSE (u.placeholderAfterError);
        EXPECT_FALSE (u.loading.load());
        EXPECT_TRUE (markers().isEmpty());
        processor->removePlugin (loc);
    }
    folder.deleteRecursively();
}

namespace
{
// Linux lists each thread of a process as a directory here. The number includes the test's own
// threads, so it is useful for comparison and not as an absolute count.
int countOwnThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

/** An isolated host that starts and never says it is ready. */
juce::File writeSilentHost (const juce::File& folder)
{
    const auto script = folder.getChildFile ("silent-host.sh");
    // exec lets sleep take over the shell's process, so ending the host ends the sleep too and no
    // child is left behind.
    EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\nexec sleep 120\n", false, false, "\n"));
    EXPECT_TRUE (script.setExecutePermission (true));
    return script;
}
} // namespace

TEST_F (PluginLoading, AProcessorDestroyedDuringAnIsolatedLoadCallsItOffAndLeavesNoThread)
{
    const auto folder = testsupport::scratchFolder().getNonexistentChildFile ("qv-isoload", "");
    ASSERT_TRUE (folder.createDirectory());
    const juce::File builtHost (juce::File (QUORVANE_BUNDLE).getChildFile ("Contents/x86_64-linux/VelmorQuil_isohost"));
    const auto hang = isotest::describe (QVTESTHANG_BUNDLE); // instantiates it here, before it is slowed down

    struct Case
    {
        const char* what;
        juce::File host;
        const char* constructorHangMs; // in the hosted plug-in, or null
    };
    const Case cases[] = {
        {"the host never gets ready", writeSilentHost (folder), nullptr},
        {"the plug-in takes long to load", builtHost, "60000"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        isotest::ScopedHostOverride host (c.host.getFullPathName());
        // Set before the load so that the host process inherits it. The first case leaves it
        // unset, as its host never gets as far as a plug-in.
        if (c.constructorHangMs != nullptr)
            setenv ("QVTEST_HANG_IN_CONSTRUCTOR_MS", c.constructorHangMs, 1);

        processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (rate, block);
        // Counted after preparation, so that threads the processor starts for itself are already
        // included and a later rise belongs to the load.
        const int threadsBefore = countOwnThreads();

        const PluginLocation loc { 0, -1, 0 };
        processor->getUnit (loc).isolated = true;
        processor->loadPluginAt (loc, hang, {}, true, false);
        juce::Thread::sleep (1500); // the host has started; the load command is out for the second case
        ASSERT_GT (countOwnThreads(), threadsBefore); // the load's thread still waits

        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.reset();
        // The silent host would sleep for 120 s and the slow constructor for 60 s, so finishing
        // within a second shows that the destructor calls the load off instead of waiting for it.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
        // At most the earlier number rather than exactly that, since threads owned by the
        // processor may have ended with it.
        EXPECT_LE (countOwnThreads(), threadsBefore);

        unsetenv ("QVTEST_HANG_IN_CONSTRUCTOR_MS");
        pumpMessages (50); // the called-off loads' results find the processor gone
    }

    processor = std::make_unique<PluginProcessor>(); // for TearDown
    folder.deleteRecursively();
}
