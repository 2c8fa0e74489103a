/*
 * Moves plug-ins between the chain's process and their own, and checks that settings, sound and
 * messages survive the move or a failure. The tests drive the two sides by hand: processBlock
 * passes audio and notices a host that has ended or stopped answering, and onTimerTick turns that
 * into a status message. getIsolationState gives -1 in process, 0 for a running host, 1 after a
 * crash and 2 when the audio is no longer answered. Loads and switches finish later, so
 * waitForLoads comes before a look at the new instance.
 */
#include "hosting/IsolationTestSupport.h"
#include "processor/ChainTestSupport.h"

using namespace chaintest;

namespace
{
/** A chain whose plug-ins move between the host's process and their own. */
class IsolationSwitching : public FreshProcessor
{
protected:

    // A failed ASSERT returns from this helper alone, not from the test that called it. The unit's
    // isolated flag must be set beforehand if the plug-in is to start in its own process.
    void load (PluginLocation loc, const char* bundle, const juce::MemoryBlock& state = {})
    {
        processor->loadPluginAt (loc, describe (bundle), state, true, false);
        ASSERT_TRUE (waitForLoads (*processor, 60000));
        ASSERT_NE (unit (loc).instance, nullptr);
    }

    void run (int numBlocks)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < numBlocks; ++i)
        {
            // The phase runs on across blocks, as i * block + s counts samples from the start of
            // the call, so there is no jump at a block's edge. Both channels get the same sine,
            // with a peak of 0.1.
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    buffer.setSample (c, s, 0.1f * std::sin (0.01f * (float) (i * block + s)));
            processor->processBlock (buffer, midi);
        }
    }

    isotest::ScopedHostOverride host;
};
} // namespace

TEST_F (IsolationSwitching, APluginMovesIntoItsOwnProcessAndBackWithItsState)
{
    const PluginLocation loc { 0, -1, 0 };
    // The tag travels in the plug-in's state, so finding "kept" after a move shows that the state
    // went along.
    load (loc, QVTESTGAIN_BUNDLE, makePluginState (QVTESTGAIN_BUNDLE, { { "gain", 0.5f } }, "kept"));
    EXPECT_EQ (processor->getIsolationState (loc), -1);
    EXPECT_TRUE (processor->canIsolateAt (loc));

    processor->setIsolated (loc, true, false);
    ASSERT_TRUE (waitForLoads (*processor, 60000));
    // The unit's instance is fetched again after the wait, because a switch puts another object in
    // its place.
    ASSERT_NE (dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get()), nullptr);
    EXPECT_EQ (processor->getIsolationState (loc), 0);
    EXPECT_EQ (tagOf (*unit (loc).instance), "kept");

    processor->setIsolated (loc, false, false);
    ASSERT_TRUE (waitForLoads (*processor, 60000));
    EXPECT_EQ (dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get()), nullptr);
    EXPECT_EQ (tagOf (*unit (loc).instance), "kept");
    EXPECT_EQ (processor->getIsolationState (loc), -1);
}

TEST_F (IsolationSwitching, NoSwitchWithoutAChangeAndNoIsolationForOtherLayouts)
{
    const PluginLocation gain { 0, -1, 0 }, mono { 1, -1, 0 };
    load (gain, QVTESTGAIN_BUNDLE);
    load (mono, QVTESTMONO_BUNDLE);

    // Taken before the call and compared after undo, so a change made by either one would show in
    // the text.
    const auto before = documentOf (*processor)->toString();
    processor->setIsolated (gain, false, false); // already in process: nothing, no undo step
    processor->undo();
    EXPECT_EQ (documentOf (*processor)->toString(), before);

    EXPECT_FALSE (processor->canIsolateAt (mono));
    // Nothing was loaded at 5 in this test, so an empty place can be isolated too; the place with
    // 5 as its second number cannot.
    EXPECT_TRUE (processor->canIsolateAt ({ 5, -1, 0 }));
    EXPECT_FALSE (processor->canIsolateAt ({ 5, 5, 0 }));
}

TEST_F (IsolationSwitching, AnIsolatedCrashIsReportedOnceAndTheChainGoesOnDry)
{
    const PluginLocation loc { 0, -1, 0 };
    unit (loc).isolated = true;
    load (loc, QVTESTCRASH_BUNDLE);
    auto* remote = dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get());
    ASSERT_NE (remote, nullptr);

    // The isolated plug-in is reached through its state: one that asks it to crash in processBlock.
    const auto crashing = makePluginState (QVTESTCRASH_BUNDLE, { { "crash", 1.0f } }, {});
    // The state only arms the crash. The first block run below sets it off in the host, and the
    // block after the wait finds the process gone.
    remote->setStateInformation (crashing.getData(), (int) crashing.getSize());
    // Once its host has ended, not before: a host slow to end reads as a hang.
    run (1);
    ASSERT_TRUE (isotest::waitForExitUnreaped (remote->getHostProcessId(), 10000));
    run (1);
    ASSERT_EQ (processor->getIsolationState (loc), 1);

    processor->onTimerTick();
    const auto message = processor->getStatusMessage();
    EXPECT_TRUE (message.contains (juce::String::fromUTF8 ("a planté dans son processus isolé"))) << message;

    // Clearing the message lets a repeated report show up: if either tick reported the crash
    // again, the text would no longer be empty.
    processor->setStatusMessage ({});
    processor->onTimerTick();
    processor->onTimerTick();
    EXPECT_TRUE (processor->getStatusMessage().isEmpty()); // once only

    juce::AudioBuffer<float> buffer (2, block);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, block);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getSample (0, block - 1), 0.25f, 1e-6f); // the chunk stays dry
}

TEST_F (IsolationSwitching, ASlowReplyIsReportedOnceWhileThePluginPlaysOn)
{
    // Its host keeps a latency request for 2.5 s, while the audio is answered on time; the
    // slow-reply limit is shortened to 1 s.
    const isotest::ScopedSlowReplyLimit shortLimit (1000);
    const isotest::ScopedStandIn standIn ("slowCommand", 2500, IsoCommand::getLatency);
    const PluginLocation loc{0, -1, 0};
    unit (loc).isolated = true;
    processor->loadPluginAt (loc, isotest::selfTestDescription(), {}, true, false);
    ASSERT_TRUE (waitForLoads (*processor, 60000));
    auto* remote = dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get());
    ASSERT_NE (remote, nullptr);

    processor->setStatusMessage ({});
    EXPECT_FALSE (remote->pollLatency()); // its reply is owed from now on

    const auto slowNotice = juce::String::fromUTF8 ("tarde à répondre dans son processus isolé (lecture de la latence) : le son continue.");
    int notices = 0;
    const auto start = juce::Time::getMillisecondCounter();
    // The window lies between the two times: the limit passes about 1000 ms after the request and
    // the reply comes at about 2500 ms. Stopping at 2200 ms leaves over a second in which a second
    // notice would be counted.
    while (juce::Time::getMillisecondCounter() - start < 2200)
    {
        run (1);
        processor->onTimerTick();
        if (processor->getStatusMessage().contains (slowNotice))
        {
            ++notices;
            // Cleared once counted, or the same text would be counted again on the next round,
            // some 30 ms later.
            processor->setStatusMessage ({});
        }
        // A late reply is not a failure: the state must stay 0 in every round, before and after
        // the notice.
        EXPECT_EQ (processor->getIsolationState (loc), 0);
        juce::Thread::sleep (30);
    }

    EXPECT_EQ (notices, 1) << processor->getStatusMessage();
    EXPECT_EQ (processor->getIsolationState (loc), 0);
}

TEST_F (IsolationSwitching, APluginWhoseAudioStoppedIsRelaunchedInANewProcess)
{
    const PluginLocation loc { 0, -1, 0 };
    unit (loc).isolated = true;

    // Feeds a constant 0.25 and returns the last sample of the last block, so the result shows the
    // path taken: 0.25 is dry, 0.125 is the half gain. The buffer is filled anew for each block
    // because processBlock works in place; otherwise the gain would add up over the blocks.
    const auto levelAfter = [this] (int numBlocks) {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < numBlocks; ++i)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, block);
            processor->processBlock (buffer, midi);
        }
        return buffer.getSample (0, block - 1);
    };

    // Kept outside the scope because the relaunch replaces the instance that could tell it.
    int stoppedPid = 0;
    {
        // Its first host never answers a chunk; the relaunch gets the real host.
        const isotest::ScopedStandIn standIn ("silent", 0);
        processor->loadPluginAt (loc, isotest::selfTestDescription(), {}, true, false);
        ASSERT_TRUE (waitForLoads (*processor, 60000));
        auto* stopped = dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get());
        ASSERT_NE (stopped, nullptr);
        stoppedPid = stopped->getHostProcessId();

        // State 2 comes from unanswered chunks, so each pass must run a block; waiting alone would
        // not bring it about.
        ASSERT_TRUE (testsupport::pumpUntil ([&] {
            run (1);
            return processor->getIsolationState (loc) == 2;
        }, 20000));
    }

    processor->onTimerTick();
    EXPECT_TRUE (processor->getStatusMessage().contains (juce::String::fromUTF8 ("ne répond plus dans son processus isolé"))) << processor->getStatusMessage();
    EXPECT_NEAR (levelAfter (4), 0.25f, 1e-6f); // dry

    processor->setIsolated (loc, true, true);
    EXPECT_TRUE (processor->getStatusMessage().contains (juce::String::fromUTF8 (" : relance dans un processus isolé…"))) << processor->getStatusMessage();
    ASSERT_TRUE (waitForLoads (*processor, 60000));

    auto* relaunched = dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get());
    ASSERT_NE (relaunched, nullptr);
    EXPECT_NE (relaunched->getHostProcessId(), stoppedPid);
    // A process that has ended but is not reaped still accepts signal 0, so this passes only once
    // the old host has been reaped as well.
    EXPECT_TRUE (isotest::waitForPidToEnd (stoppedPid, 5000));
    EXPECT_EQ (processor->getIsolationState (loc), 0);
    // The self-test plug-in's half gain, once a chunk comes back in time (a loaded machine may
    // make the first ones late, and those stay dry).
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return std::abs (levelAfter (1) - 0.125f) < 1e-6f; }, 10000));

    processor->setStatusMessage ({});
    processor->onTimerTick();
    EXPECT_TRUE (processor->getStatusMessage().isEmpty()) << processor->getStatusMessage();
}

TEST_F (IsolationSwitching, AFaultInTheHostsProcessLeadsToIsolationNextTime)
{
    const PluginLocation loc { 0, -1, 0 };
    load (loc, QVTESTCRASH_BUNDLE);
    ASSERT_TRUE (testsupport::PluginHost::setParameter (*unit (loc).instance, "throw", 1.0f));
    run (2);
    ASSERT_TRUE (unit (loc).faulted.load());

    // The blocks only mark the unit as faulted; the entry for the next load is checked after the
    // timer has run.
    for (int tick = 0; tick < 5; ++tick)
        processor->onTimerTick();
    EXPECT_TRUE (processor->isAutoIsolated (unit (loc).description));
    EXPECT_TRUE (unit (loc).autoIsolateNoted);
}

TEST_F (IsolationSwitching, AFaultedPluginMovesWithTheNewestSettingsThatCanBeHad)
{
    struct Case
    {
        const char* misdeed;     // "throw" leaves it callable, "crash" does not
        bool savedBeforeFault;   // the host saved the project after the change
        const char* expectedTag;
        const char* statusSays;
    };
    // The rows go from the newest settings to the oldest. In the last one the plug-in can no
    // longer be asked and no save caught the change, so the tag falls back from "changed" to
    // "loaded".
    const Case cases[] = {
        {"throw", false, "changed", " (réglages actuels)"},
        {"crash", true, "changed", " (réglages du dernier enregistrement du projet : il ne répond plus)"},
        {"crash", false, "loaded", " (réglages de son chargement : il ne répond plus)"},
    };

    int slot = 0;
    for (const auto& c : cases)
    {
        // Each case takes its own slot, so a unit that faulted in an earlier case is not reused.
        SCOPED_TRACE (juce::String (c.misdeed) + (c.savedBeforeFault ? ", saved" : ""));
        const PluginLocation loc { slot++, -1, 0 };
        processor->removeFromAutoIsolate (describe (QVTESTCRASH_BUNDLE)); // the previous case's fault
        load (loc, QVTESTCRASH_BUNDLE, makePluginState (QVTESTCRASH_BUNDLE, {}, "loaded"));

        // Settings changed since the load, then the fault.
        const auto changed = makePluginState (QVTESTCRASH_BUNDLE, { { c.misdeed, 1.0f } }, "changed");
        // One state does both jobs: it changes the tag and arms the misdeed, which strikes in the
        // blocks run further down. The save, where there is one, must fall between the two, while
        // the plug-in still answers.
        unit (loc).instance->setStateInformation (changed.getData(), (int) changed.getSize());
        if (c.savedBeforeFault)
        {
            // The bytes are not used; what matters is that saving asked the plug-in for its
            // settings.
            juce::MemoryBlock project;
            processor->getStateInformation (project);
        }
        run (2);
        ASSERT_TRUE (unit (loc).faulted.load());
        ASSERT_EQ (unit (loc).wedged.load(), juce::String (c.misdeed) == "crash");

        processor->setIsolated (loc, true, false);
        // Read before the wait, as the message naming the source of the settings is set by the
        // call itself.
        EXPECT_TRUE (processor->getStatusMessage().endsWith (juce::String::fromUTF8 (c.statusSays))) << processor->getStatusMessage();
        ASSERT_TRUE (waitForLoads (*processor, 60000));
        auto* remote = dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get());
        ASSERT_NE (remote, nullptr);
        // No block is run after the move, since settings tagged "changed" still carry the armed
        // misdeed.
        EXPECT_EQ (tagOf (*remote), c.expectedTag);
    }
}
