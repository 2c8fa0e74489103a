#include "common/platform/ThreadPriority.h"
#include "processor/CrashGuard.h"
#include "processor/PluginProcessor.h"
#include "support/MessagePump.h"
#include "support/PluginHost.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using testsupport::PluginHost;

namespace
{
class Engine : public testsupport::ProcessorRig
{
protected:
    static int peakIndex (const juce::AudioBuffer<float>& b, int channel)
    {
        int best = 0;
        for (int i = 1; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
                best = i;
        return best;
    }

    void setHostParameter (const juce::String& id, float plainValue)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }
};
} // namespace

TEST_F (Engine, SlotGainFromTheHostChangesTheOutput)
{
    install (QVTESTGAIN_BUNDLE, { 0, -1, 0 });
    setHostParameter ("slot1_gain", -6.0f);

    auto signal = PluginHost::makeSine (2, block * 8, 1000.0, rate, 0.5f);
    const auto input = signal;
    run (signal);

    // After the one-block ramp the output is the input 6 dB down.
    const int last = signal.getNumSamples() - 1;
    EXPECT_NEAR (signal.getSample (0, last), input.getSample (0, last) * std::pow (10.0f, -6.0f / 20.0f), 1e-4f);
    EXPECT_NEAR (processor.getUnit ({ 0, -1, 0 }).gainDb.load(), -6.0f, 1e-4f);
}

TEST_F (Engine, ChainLatencyIsTheSumAndBypassKeepsTiming)
{
    auto* first = install (QVTESTLATENCY_BUNDLE, { 0, -1, 0 });
    auto* second = install (QVTESTLATENCY_BUNDLE, { 1, -1, 0 });
    PluginHost::setParameter (*first, "latency", 64.0f / 65536.0f);
    PluginHost::setParameter (*second, "latency", 128.0f / 65536.0f);
    // The hosted plug-ins announce their new latency; the processor recomputes on the message thread.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return processor.getLatencySamples() == 192; }, 5000));
    EXPECT_EQ (first->getLatencySamples(), 64);
    EXPECT_EQ (processor.getLatencySamples(), 192);

    auto impulse = PluginHost::makeImpulse (2, block * 8, 100);
    run (impulse);
    EXPECT_EQ (peakIndex (impulse, 0), 292);

    // Bypassing the first keeps the output where it was: its dry side carries its latency.
    setHostParameter ("slot1_bypass", 1.0f);
    auto silence = juce::AudioBuffer<float> (2, block * 4);
    silence.clear();
    run (silence); // let the 10 ms fade finish
    auto again = PluginHost::makeImpulse (2, block * 8, 100);
    run (again);
    EXPECT_EQ (peakIndex (again, 0), 292);
    EXPECT_NEAR (again.getSample (0, 292), 1.0f, 1e-5f);
}

TEST_F (Engine, DeclaredLatenciesAreBoundedBeforeTheyAreSummed)
{
    // What each plug-in declares (through its state), and what the chain counts for it.
    const struct
    {
        juce::int64 declared;
        int counted;
    } cases[] = {
        {2147483647, 1048576},
        {2147483647, 1048576},
        {1048577, 1048576},
        {-5, 0},
        {100, 100},
    };

    int expected = 0;
    for (int slot = 0; slot < (int) std::size (cases); ++slot)
    {
        auto* plugin = install (QVTESTLATENCY_BUNDLE, {slot, -1, 0});
        auto state = PluginHost::getStateXml (*plugin);
        ASSERT_NE (state, nullptr);
        state->setAttribute ("tag", "declare=" + juce::String (cases[slot].declared));
        PluginHost::setStateXml (*plugin, *state);
        // JUCE's VST3 hosting turns a negative latency into 0 itself.
        const int declared = (int) juce::jmax ((juce::int64) 0, cases[slot].declared);
        EXPECT_TRUE (testsupport::pumpUntil ([&]
            { return plugin->getLatencySamples() == declared; },
            5000))
            << plugin->getLatencySamples();
        expected += cases[slot].counted;
    }

    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return processor.getLatencySamples() == expected; },
        5000))
        << processor.getLatencySamples();
    EXPECT_EQ (processor.getEffectiveLatency (processor.getUnit ({0, -1, 0})), 1048576);
    EXPECT_EQ (processor.getUnit ({0, -1, 0}).dryDelay.getTargetDelay(), processor.getUnit ({0, -1, 0}).dryDelay.getMaxDelay());
}

TEST_F (Engine, NonFiniteSamplesNeverLeaveTheChain)
{
    install (QVTESTNAN_BUNDLE, { 0, -1, 0 });
    auto signal = PluginHost::makeSine (2, block * 4, 440.0, rate);
    signal.setSample (0, 3, std::numeric_limits<float>::quiet_NaN()); // and at the input too
    run (signal);

    int nonFinite = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            nonFinite += ! std::isfinite (signal.getSample (c, i));
    EXPECT_EQ (nonFinite, 0);
}

TEST_F (Engine, ACrashingPluginIsBypassedAndReportedOnce)
{
    auto* crasher = install (QVTESTCRASH_BUNDLE, { 2, -1, 0 });
    ASSERT_TRUE (PluginHost::setParameter (*crasher, "crash", 1.0f));

    auto signal = PluginHost::makeSine (2, block * 6, 440.0, rate);
    const auto input = signal;
    run (signal);

    auto& unit = processor.getUnit ({ 2, -1, 0 });
    EXPECT_TRUE (unit.faulted.load());
    EXPECT_TRUE (unit.autoBypassed.load());
    EXPECT_EQ (processor.getIncidentCount(), 1u);

    processor.onTimerTick();
    EXPECT_TRUE (processor.getStatusMessage().contains (juce::String::fromUTF8 ("erreur interne du plug-in : contourné automatiquement")));

    // Once bypassed the chain's output is the dry signal again.
    const int last = signal.getNumSamples() - 1;
    EXPECT_NEAR (signal.getSample (0, last), input.getSample (0, last), 1e-5f);

    // The fault left the instance's own locks held: it stays out of the chain for good.
    processor.resetUnitFault ({ 2, -1, 0 });
    EXPECT_TRUE (unit.faulted.load());
    EXPECT_TRUE (unit.wedged.load());
}

TEST_F (Engine, AThrowingPluginResumesOnceItsFaultIsCleared)
{
    auto* thrower = install (QVTESTCRASH_BUNDLE, { 0, -1, 0 });
    ASSERT_TRUE (PluginHost::setParameter (*thrower, "throw", 1.0f));

    auto signal = PluginHost::makeSine (2, block * 4, 440.0, rate);
    run (signal);
    auto& unit = processor.getUnit ({ 0, -1, 0 });
    EXPECT_TRUE (unit.faulted.load());
    EXPECT_FALSE (unit.wedged.load());

    PluginHost::setParameter (*thrower, "throw", 0.0f);
    processor.resetUnitFault ({ 0, -1, 0 });
    run (signal);
    EXPECT_FALSE (unit.faulted.load());
    EXPECT_EQ (processor.getIncidentCount(), 1u);
}

TEST_F (Engine, APluginTooSlowForRealTimeIsBypassed)
{
    auto* hang = install (QVTESTHANG_BUNDLE, { 0, -1, 0 });
    PluginHost::setParameter (*hang, "hangMs", 15.0f / 2000.0f); // 15 ms for a 5.3 ms block

    auto signal = PluginHost::makeSine (2, block * 10, 440.0, rate);
    run (signal);

    auto& unit = processor.getUnit ({ 0, -1, 0 });
    EXPECT_TRUE (unit.autoBypassed.load());
    EXPECT_FALSE (unit.faulted.load());
    IncidentCopy incident;
    ASSERT_TRUE (processor.readIncident (0, incident));
    EXPECT_EQ (incident.kind, 2);
    EXPECT_EQ (incident.value, makeUnitId ({ 0, -1, 0 }));
}

// Too slow is more than twice the real time of the blocks, eight times in a row, at any block
// size; blocks the host cuts short at automation points are judged together, over the block
// size it prepared, so that a plug-in's fixed cost per call does not make a sliver look slow.
TEST (EngineOverruns, TooSlowIsTwiceTheRealTimeAtEveryBlockSize)
{
    struct OverrunCase
    {
        const char* name;
        double rate;
        int preparedBlock;
        std::vector<int> hostBlocks; // one period of the host's calls
        int burnUs;                  // the plug-in's cost per call
        bool bypassed;
    };
    const OverrunCase cases[] = {
        {"2.5 x 32 samples at 48 kHz", 48000.0, 32, {32}, 1667, true},
        {"2.5 x 64 samples at 96 kHz", 96000.0, 64, {64}, 1667, true},
        {"3 x 256 samples at 48 kHz", 48000.0, 256, {256}, 16000, true},
        {"1 ms a call, 512 cut at an automation point", 48000.0, 512, {500, 12}, 1000, false},
        {"1 ms a call, 512 cut into quarters", 48000.0, 512, {128, 128, 128, 128}, 1000, false},
        {"0.5 ms a call, eight slivers of 8 before the rest", 48000.0, 512, {8, 8, 8, 8, 8, 8, 8, 8, 448}, 500, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor processor;
        processor.prepareToPlay (c.rate, c.preparedBlock);
        juce::String error;
        auto plugin = PluginHost::load (QVTESTHANG_BUNDLE, error, c.rate, c.preparedBlock, false);
        ASSERT_NE (plugin, nullptr) << error;
        auto* hang = plugin.get();
        ASSERT_TRUE (processor.installPluginInstance ({0, -1, 0}, std::move (plugin)));
        ASSERT_TRUE (PluginHost::setParameter (*hang, "burnUs", (float) c.burnUs / 20000.0f));

        // The blocks play on a thread of real-time class where the machine allows it, as a
        // DAW's audio thread does: on a machine loaded many times over, a thread of the normal
        // class waits long enough between its runs to be too slow in earnest.
        std::thread audio ([&]
        {
            platform::raiseCallingThread ({platform::ThreadPriority::fifo, 10, 0});
            juce::MidiBuffer midi;
            for (int period = 0; period < 12; ++period)
            {
                for (const int n : c.hostBlocks)
                {
                    juce::AudioBuffer<float> b (2, n);
                    b.clear();
                    processor.processBlock (b, midi);
                }
            }
        });
        audio.join();

        EXPECT_EQ (processor.getUnit ({0, -1, 0}).autoBypassed.load(), c.bypassed);
        EXPECT_EQ (processor.getIncidentCount(), c.bypassed ? 1u : 0u);
        processor.releaseResources();
    }
}

TEST_F (Engine, AMonoPluginGetsTheSumAndFeedsBothChannels)
{
    install (QVTESTMONO_BUNDLE, { 0, -1, 0 });
    juce::AudioBuffer<float> signal (2, block * 2);
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        signal.setSample (0, i, 0.25f);
        signal.setSample (1, i, 0.75f);
    }
    run (signal);
    EXPECT_NEAR (signal.getSample (0, block), 0.5f, 1e-6f);
    EXPECT_NEAR (signal.getSample (1, block), 0.5f, 1e-6f);
}

TEST_F (Engine, MonoHostBlocksComeBackAsTheAverage)
{
    install (QVTESTGAIN_BUNDLE, { 0, -1, 0 });
    juce::AudioBuffer<float> mono (1, block);
    for (int i = 0; i < block; ++i)
        mono.setSample (0, i, 0.3f);
    juce::MidiBuffer midi;
    processor.processBlock (mono, midi);
    EXPECT_NEAR (mono.getSample (0, block - 1), 0.3f, 1e-6f);
}

namespace
{
float largestStep (const juce::AudioBuffer<float>& b, int channel)
{
    float worst = 0.0f;
    for (int i = 1; i < b.getNumSamples(); ++i)
        worst = std::max (worst, std::abs (b.getSample (channel, i) - b.getSample (channel, i - 1)));
    return worst;
}

juce::AudioBuffer<float> constant (int numSamples, float value)
{
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, numSamples);
    return b;
}
} // namespace

TEST_F (Engine, GainAndBypassChangesAreRampsNotSteps)
{
    auto* gain = install (QVTESTGAIN_BUNDLE, { 0, -1, 0 });
    PluginHost::setParameter (*gain, "gain", 48.0f / 84.0f); // -12 dB
    auto settle = constant (block * 4, 0.5f);
    run (settle);
    EXPECT_NEAR (settle.getSample (0, block * 4 - 1), 0.5f * std::pow (10.0f, -12.0f / 20.0f), 1e-4f);

    // A unit gain change ramps over one block.
    setHostParameter ("slot1_gain", -6.0f);
    auto ramp = constant (block * 2, 0.5f);
    run (ramp);
    const float before = 0.5f * std::pow (10.0f, -12.0f / 20.0f);
    EXPECT_LE (largestStep (ramp, 0), before * (1.0f - std::pow (10.0f, -6.0f / 20.0f)) / block + 1e-6f);

    // Bypass fades to the dry signal in 10 ms (480 samples at 48 kHz).
    setHostParameter ("slot1_bypass", 1.0f);
    auto fade = constant (block * 4, 0.5f);
    run (fade);
    const float wetLevel = before * std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_LE (largestStep (fade, 0), (0.5f - wetLevel) / 480.0f * 1.05f);
    EXPECT_NEAR (fade.getSample (0, block * 4 - 1), 0.5f, 1e-6f);
}

TEST_F (Engine, LearnFindsTheGainThatCompensatesAPlugin)
{
    auto* gain = install (QVTESTGAIN_BUNDLE, { 0, -1, 0 });
    PluginHost::setParameter (*gain, "gain", 52.0f / 84.0f); // -8 dB
    processor.setQuickLearn (true);
    processor.setLearnActive (true);

    juce::Random random (42);
    juce::AudioBuffer<float> noise (2, block);
    bool converged = false;
    for (int i = 0; i < (int) (12.0 * rate / block) && ! converged; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < block; ++s)
                noise.setSample (c, s, (random.nextFloat() - 0.5f) * 0.4f);
        run (noise);
        converged = processor.learnConverged.load();
    }

    EXPECT_TRUE (converged);
    EXPECT_NEAR (processor.getUnit ({ 0, -1, 0 }).gainDb.load(), 8.0f, 0.3f);

    // The timer stops Learn once it has stayed settled for 1.2 s.
    processor.onTimerTick();
    juce::Thread::sleep (1300);
    processor.onTimerTick();
    EXPECT_FALSE (processor.learnOn.load());
}

TEST_F (Engine, TheHostKeepsHearingItsOwnSignalWhileATestSignalPlays)
{
    install (QVTESTGAIN_BUNDLE, { 0, -1, 0 });
    processor.analysisEngine.prepare();
    processor.analysisEngine.active = true;
    processor.testKind = 1; // fixed sine
    processor.testRequested = true;

    auto worst = [] (const juce::AudioBuffer<float>& b, float expected) {
        float d = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                d = std::max (d, std::abs (b.getSample (c, i) - expected));
        return d;
    };

    auto playing = constant (block * 20, 0.25f);
    run (playing);
    EXPECT_LT (worst (playing, 0.25f), 1e-5f);
    EXPECT_GT (processor.analysisEngine.testSineStep.load(), 0);

    const int resets = processor.pluginResetCounter.load();
    processor.testRequested = false;
    auto stopping = constant (block * 40, 0.25f);
    run (stopping);
    EXPECT_LT (worst (stopping, 0.25f), 1e-5f);
    EXPECT_EQ (processor.pluginResetCounter.load(), resets + 1); // every plug-in is reset once
    EXPECT_EQ (processor.analysisEngine.testSineStep.load(), 0);

    // The reset itself is the timer's, on the message thread, not the audio thread's.
    auto& unit = processor.getUnit ({ 0, -1, 0 });
    EXPECT_NE (unit.seenResetCount, resets + 1);
    processor.onTimerTick();
    EXPECT_EQ (unit.seenResetCount, resets + 1);
    EXPECT_FALSE (unit.faulted.load());
}

TEST_F (Engine, AnOfflineRenderIsOfflineForTheHostedPlugins)
{
    auto* plugin = install (QVTESTGAIN_BUNDLE, { 0, -1, 0 });
    ASSERT_NE (plugin, nullptr);
    auto signal = PluginHost::makeSine (2, block, 1000.0, rate, 0.5f);

    for (const bool offline : { true, false })
    {
        processor.setNonRealtime (offline);
        run (signal);
        EXPECT_EQ (plugin->isNonRealtime(), offline);
    }
}

TEST_F (Engine, GlobalBypassCrossfadesToTheDrySignalAndBack)
{
    auto* gain = install (QVTESTGAIN_BUNDLE, {0, -1, 0});
    PluginHost::setParameter (*gain, "gain", 48.0f / 84.0f); // -12 dB
    const float wetLevel = 0.5f * std::pow (10.0f, -12.0f / 20.0f);
    auto settle = constant (block * 4, 0.5f);
    run (settle);
    ASSERT_NEAR (settle.getSample (0, block * 4 - 1), wetLevel, 1e-4f);

    // Each way a fade of 10 ms (480 samples at 48 kHz), sample by sample, then the other side.
    const float fadeStep = (0.5f - wetLevel) / 480.0f * 1.05f;
    for (const auto& [bypassed, level] : {std::pair{1.0f, 0.5f}, std::pair{0.0f, wetLevel}})
    {
        setHostParameter ("global_bypass", bypassed);
        auto fade = constant (block * 4, 0.5f);
        run (fade);
        EXPECT_LE (largestStep (fade, 0), fadeStep) << "bypass " << bypassed;
        EXPECT_GT (std::abs (fade.getSample (0, block / 2) - level), 0.01f) << "bypass " << bypassed; // no jump
        EXPECT_NEAR (fade.getSample (0, block * 4 - 1), level, 1e-5f) << "bypass " << bypassed;
    }
}

TEST_F (Engine, ASkippedBlockJoinsWithoutAStep)
{
    auto* gain = install (QVTESTGAIN_BUNDLE, {0, -1, 0});
    PluginHost::setParameter (*gain, "gain", 48.0f / 84.0f); // -12 dB
    const float wetLevel = 0.5f * std::pow (10.0f, -12.0f / 20.0f);
    auto settle = constant (block * 4, 0.5f);
    run (settle);

    // The block before, the one skipped while the message thread holds the unit, the one after.
    auto signal = constant (block * 3, 0.5f);
    juce::MidiBuffer midi;
    auto& unit = processor.getUnit ({0, -1, 0});
    for (int b = 0; b < 3; ++b)
    {
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, b * block, block);
        if (b == 1)
            acquireBusyWord (unit.busy);
        processor.processBlock (view, midi);
        if (b == 1)
            releaseBusyWord (unit.busy);
    }

    ASSERT_EQ (processor.skippedBlocks.load(), 1);
    EXPECT_NEAR (signal.getSample (0, block + block / 2), 0.5f, 1e-6f); // the skip passes the input
    // Both edges of the skip are ramped over 64 samples instead of jumping.
    EXPECT_LE (largestStep (signal, 0), (0.5f - wetLevel) / 64.0f * 1.01f);
    EXPECT_NEAR (signal.getSample (0, block * 3 - 1), wetLevel, 1e-5f);
}

// In sequential mode a unit learns only while every learning unit before it has settled.
TEST_F (Engine, SequentialLearnWaitsForTheUnitsBefore)
{
    auto* first = install (QVTESTGAIN_BUNDLE, {0, -1, 0});
    auto* second = install (QVTESTGAIN_BUNDLE, {1, -1, 0});
    PluginHost::setParameter (*first, "gain", 52.0f / 84.0f);  // -8 dB
    PluginHost::setParameter (*second, "gain", 66.0f / 84.0f); // +6 dB
    processor.setQuickLearn (true);

    for (const bool sequential : {true, false})
    {
        SCOPED_TRACE (sequential ? "sequential" : "together");
        processor.setSeqLearn (sequential);
        processor.getUnit ({0, -1, 0}).gainDb.store (0.0f);
        processor.getUnit ({1, -1, 0}).gainDb.store (0.0f);
        processor.setLearnActive (true);

        juce::Random random (7);
        juce::AudioBuffer<float> noise (2, block);
        for (int i = 0; i < (int) (3.0 * rate / block); ++i)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    noise.setSample (c, s, (random.nextFloat() - 0.5f) * 0.4f);
            run (noise);
        }

        const auto& a = processor.getUnit ({0, -1, 0});
        const auto& b = processor.getUnit ({1, -1, 0});
        ASSERT_FALSE (a.learnSettled.load());
        EXPECT_GT (a.gainDb.load(), 1.0f);
        if (sequential)
            EXPECT_EQ (b.gainDb.load(), 0.0f);
        else
            EXPECT_LT (b.gainDb.load(), -1.0f);

        processor.setLearnActive (false);
    }
}

// A fault while the chain is prepared or released bypasses that plug-in, says so, and the
// rest of the chain is prepared and plays as before.
TEST_F (Engine, APluginThatFaultsInPrepareOrReleaseIsBypassed)
{
    struct LifecycleCase
    {
        const char* where;
        float whereValue; // normalised choice
        const char* fault;
    };
    const LifecycleCase cases[] = {
        {"prepareToPlay", 0.25f, "crash"},
        {"prepareToPlay", 0.25f, "throw"},
        {"releaseResources", 1.0f, "crash"},
        {"releaseResources", 1.0f, "divzero"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fault) + " in " + c.where);
        processor.removePlugin ({0, -1, 0});
        processor.removePlugin ({1, -1, 0});
        auto* crasher = install (QVTESTCRASH_BUNDLE, {0, -1, 0});
        auto* gain = install (QVTESTGAIN_BUNDLE, {1, -1, 0});
        PluginHost::setParameter (*gain, "gain", 48.0f / 84.0f); // -12 dB
        ASSERT_TRUE (PluginHost::setParameter (*crasher, "where", c.whereValue));
        ASSERT_TRUE (PluginHost::setParameter (*crasher, c.fault, 1.0f));
        auto carrier = constant (block, 0.5f); // the parameters reach a VST3 plug-in with a block
        run (carrier);
        processor.setStatusMessage ({});

        // A host stops and starts again (a plug-in already prepared alike is not prepared again).
        processor.releaseResources();
        processor.prepareToPlay (rate, block);

        const auto& unit = processor.getUnit ({0, -1, 0});
        EXPECT_TRUE (unit.faulted.load());
        EXPECT_TRUE (unit.autoBypassed.load());
        EXPECT_TRUE (processor.getStatusMessage().contains (juce::String::fromUTF8 (" : erreur interne du plug-in, contourné automatiquement")));

        auto signal = constant (block * 4, 0.5f);
        run (signal);
        EXPECT_NEAR (signal.getSample (0, block * 4 - 1), 0.5f * std::pow (10.0f, -12.0f / 20.0f), 1e-4f);
    }
}

namespace
{
/** A processor in storage of its own, so that a test can see what reaches it after its end. */
struct ProcessorStorage
{
    ProcessorStorage()
        : memory (::operator new (sizeof (PluginProcessor), std::align_val_t{alignof (PluginProcessor)}))
    {
    }
    ~ProcessorStorage() { ::operator delete (memory, std::align_val_t{alignof (PluginProcessor)}); }

    PluginProcessor& make() { return *new (memory) PluginProcessor(); }
    void destroyAndWipe (PluginProcessor& p)
    {
        p.~PluginProcessor();
        std::memset (memory, 0, sizeof (PluginProcessor));
    }

    void* memory;
};
} // namespace

// A plug-in that a hardware fault left wedged is abandoned, never deleted; whatever it reports
// afterwards must not reach the processor it was taken from, once that one is gone.
TEST (EngineAbandoned, AWedgedPluginIsDetachedFromItsProcessorBeforeItIsAbandoned)
{
    enum class Road
    {
        removed,
        replaced,
        processorDestroyed
    };
    for (const auto road : {Road::removed, Road::replaced, Road::processorDestroyed})
    {
        SCOPED_TRACE ((int) road);
        ProcessorStorage storage;
        auto& processor = storage.make();
        processor.prepareToPlay (48000.0, 256);

        juce::String error;
        auto plugin = PluginHost::load (QVTESTCRASH_BUNDLE, error, 48000.0, 256, false);
        ASSERT_NE (plugin, nullptr) << error;
        auto* crasher = plugin.get();
        ASSERT_TRUE (processor.installPluginInstance ({0, -1, 0}, std::move (plugin)));
        ASSERT_TRUE (PluginHost::setParameter (*crasher, "crash", 1.0f));
        auto signal = PluginHost::makeSine (2, 256, 440.0, 48000.0);
        juce::MidiBuffer midi;
        processor.processBlock (signal, midi);
        ASSERT_TRUE (processor.getUnit ({0, -1, 0}).wedged.load());

        if (road == Road::removed)
            processor.removePlugin ({0, -1, 0});
        if (road == Road::replaced)
        {
            auto next = PluginHost::load (QVTESTGAIN_BUNDLE, error, 48000.0, 256, false);
            ASSERT_NE (next, nullptr) << error;
            ASSERT_TRUE (processor.installPluginInstance ({0, -1, 0}, std::move (next)));
        }
        processor.releaseResources();
        storage.destroyAndWipe (processor);
        // What the abandoned plug-in's wrapper reports when its latency changes. A call into
        // the wiped processor would jump through a null table: the guard would catch it.
        EXPECT_TRUE (callGuarded ([crasher]
            { crasher->setLatencySamples (1234); }));
    }
}

// Destroying a processor whose plug-in faults in its destructor completes, and the other
// plug-ins are still destroyed.
TEST (EngineAbandoned, APluginThatFaultsInItsDestructorLeavesTheOthersDestroyed)
{
    const auto log = juce::File::createTempFile (".destroyed");
    ASSERT_EQ (setenv ("QVTEST_DESTROYED_LOG", log.getFullPathName().toRawUTF8(), 1), 0);
    const auto destroyedSoFar = [&log]
    {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString().trim());
        lines.removeEmptyStrings();
        return lines.size();
    };

    int before = 0;
    {
        PluginProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        for (int slot : {0, 1, 2})
        {
            juce::String error;
            auto plugin = PluginHost::load (QVTESTCRASH_BUNDLE, error, 48000.0, 256, false);
            ASSERT_NE (plugin, nullptr) << error;
            if (slot == 1)
                ASSERT_TRUE (PluginHost::setParameter (*plugin, "crashInDestructor", 1.0f));
            ASSERT_TRUE (processor.installPluginInstance ({slot, -1, 0}, std::move (plugin)));
        }
        auto carrier = PluginHost::makeSine (2, 256, 440.0, 48000.0); // the parameter goes with a block
        juce::MidiBuffer midi;
        processor.processBlock (carrier, midi);
        processor.releaseResources();
        before = destroyedSoFar();
    }

    unsetenv ("QVTEST_DESTROYED_LOG");
    EXPECT_EQ (destroyedSoFar() - before, 2); // the ones before and after the faulty one
    log.deleteFile();
}

// A plug-in whose state cannot be had faults again on every save of the host's project: the
// fault is reported once, not at every save.
TEST_F (Engine, AStateThatCannotBeGivenIsReportedOnce)
{
    auto* crasher = install (QVTESTCRASH_BUNDLE, {0, -1, 0});
    ASSERT_TRUE (PluginHost::setParameter (*crasher, "where", 2.0f / 4.0f)); // getState
    ASSERT_TRUE (PluginHost::setParameter (*crasher, "throw", 1.0f));
    auto carrier = constant (block, 0.5f); // the parameters reach a VST3 plug-in with a block
    run (carrier);

    const auto message = juce::String::fromUTF8 (" : erreur interne du plug-in, contourné automatiquement");
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    EXPECT_TRUE (processor.getStatusMessage().contains (message));
    EXPECT_TRUE (processor.getUnit ({0, -1, 0}).faulted.load());

    processor.setStatusMessage ({});
    for (int save = 0; save < 3; ++save)
    {
        processor.getStateInformation (saved);
        EXPECT_EQ (processor.getStatusMessage(), juce::String()) << "save " << save;
    }
}
