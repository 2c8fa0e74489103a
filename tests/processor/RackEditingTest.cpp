/*
 * Edits racks through the processor's public operations and checks three things: the pool's links,
 * the undo history and the sound that comes out. Edits run on the test's thread; plug-in loads
 * finish once waitForLoads has run, and crossover changes take effect in onTimerTick, so most
 * tests call these between an edit and a check. Audio is pushed through processBlock in blocks of
 * 256 samples at 48 kHz, with signals simple enough to predict by hand. The last test plays from a
 * second thread while racks are being edited.
 */
#include "processor/ChainTestSupport.h"
#include "processor/PoolInvariants.h"

#include <cmath>
#include <functional>
#include <map>
#include <thread>

using namespace chaintest;
using testsupport::PluginHost;

// Rack editing through the processor's own operations: every edit keeps the pool's links
// sound, is one undo step and is undone exactly; racks built this way process audio.

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

const juce::PluginDescription& gainPlugin()
{
    return describeOnce (QVTESTGAIN_BUNDLE);
}

const juce::PluginDescription& latencyPlugin()
{
    return describeOnce (QVTESTLATENCY_BUNDLE);
}

/** A plug-in loaded the way a chain is restored, outside any transaction. */
juce::AudioPluginInstance* load (PluginProcessor& p, PluginLocation loc, const juce::PluginDescription& desc = gainPlugin())
{
    p.loadPluginAt (loc, desc, {}, false, false);
    EXPECT_TRUE (waitForLoads (p));
    // The checks here do not stop the test, because gtest's ASSERT macros need a function
    // returning void. After a failed load the caller gets a null pointer.
    auto* instance = p.getUnit (loc).instance.get();
    EXPECT_NE (instance, nullptr);
    return instance;
}

void setPluginGainDb (juce::AudioPluginInstance* plugin, float db)
{
    ASSERT_NE (plugin, nullptr);
    // Turns decibels into the plug-in's 0..1 parameter over -60..+24 dB: 0 dB gives 60 / 84, about
    // 0.714, and -6.0206 dB gives about 0.643.
    PluginHost::setParameter (*plugin, "gain", (db + 60.0f) / 84.0f);
}

/** The document as the chain stands, once the host parameters carry the units' values. */
juce::MemoryBlock settledDocument (PluginProcessor& p)
{
    // Loads must be finished first, or an instance still on its way would be missing from the
    // chain being described.
    EXPECT_TRUE (waitForLoads (p));
    p.pushAllToParameters();
    return p.createSnapshot();
}

// Finds the stage behind a branch of a parallel rack: each pool owns a run of branchesPerPool
// stages. The rack must hold a pool, since an index of -1 would give a stage below the first
// branch stage.
int branchStage (PluginProcessor& p, int rack, int branch)
{
    return firstBranchStage + branchesPerPool * p.getStages()[rack].parallelPool + branch;
}

void process (PluginProcessor& p, juce::AudioBuffer<float>& signal)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, signal.getNumSamples() - start);
        // The view shares the signal's memory, so the result replaces the input in place. The last
        // block may be shorter than 256.
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 2, start, n);
        p.processBlock (view, midi);
    }
}

juce::AudioBuffer<float> constant (int numSamples, float value)
{
    juce::AudioBuffer<float> b (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, numSamples);
    return b;
}

/** Plays a steady stereo sine through a processor in blocks, keeping channel 0 of the output
    and ticking the processor's timer about every 33 ms, as the editor's host would. */
struct SinePlayer
{
    PluginProcessor& p;
    double hz;
    float amplitude;
    // Kept between calls to play, so the sine runs on without a jump of its own when a test pauses
    // to make a change.
    double phase = 0.0;
    std::vector<float> output;

    void play (int numBlocks, bool tick = true)
    {
        for (int k = 0; k < numBlocks; ++k)
        {
            juce::AudioBuffer<float> b (2, block);
            for (int i = 0; i < block; ++i)
            {
                const auto x = amplitude * (float) std::sin (phase);
                b.setSample (0, i, x);
                b.setSample (1, i, x);
                phase += juce::MathConstants<double>::twoPi * hz / rate;
            }
            juce::MidiBuffer midi;
            p.processBlock (b, midi);
            output.insert (output.end(), b.getReadPointer (0), b.getReadPointer (0) + block);
            // Six blocks of 256 samples at 48 kHz last 32 ms. The count restarts with each call,
            // so fewer than six blocks bring no tick.
            if (tick && k % 6 == 5)
                p.onTimerTick();
        }
    }
};

class RackEditing : public FreshProcessor
{
};

struct EditCase
{
    const char* what;
    // The setup may be empty and its undo steps are not counted; the edit must make exactly one
    // step.
    std::function<void (PluginProcessor&)> setup, edit;
};
} // namespace

TEST_F (RackEditing, EveryEditKeepsThePoolSoundIsOneStepAndIsUndoneExactly)
{
    const EditCase cases[] = {
        {"a rack type over a plug-in",
            [] (PluginProcessor& p)
            { load (p, { 0, -1, 0 }); p.getUnit ({ 0, -1, 0 }).gainDb = -3.0f; },
            [] (PluginProcessor& p)
            { p.setStageType (0, (int) StageType::midSide); }},
        {"a parallel rack", nullptr, [] (PluginProcessor& p)
            { p.setStageType (1, (int) StageType::parallel); }},
        {"fewer bands",
            [] (PluginProcessor& p)
            {
                p.setStageType (0, (int) StageType::multiband);
                p.setBandCount (0, 5);
                // Lets the timer build the five-band crossover before plug-ins go into the upper
                // bands.
                p.onTimerTick();
                for (auto loc : {PluginLocation{0, 1, 0}, PluginLocation{0, 3, 0}, PluginLocation{0, 4, 2}})
                    load (p, loc);
                // A nested rack in a band that goes, with a plug-in of its own, goes too.
                const int nested = p.addNestedRack ({0, 3, 1}, (int) StageType::simple);
                ASSERT_GE (nested, 0);
                load (p, {nested, 0, 0});
                // The three are the plug-in in band index 3, the one in band index 4 and the one
                // inside the nested rack. The plug-in in band index 1 stays.
                EXPECT_EQ (p.countPluginsAboveBands (0, 3), 3);
            },
            [] (PluginProcessor& p)
            {
                p.setBandCount (0, 3);
                EXPECT_EQ (p.getUnit ({0, 3, 1}).nestedStage, -1);
            }},
        {"a phase mode", [] (PluginProcessor& p)
            { p.setStageType (0, (int) StageType::multiband); },
            [] (PluginProcessor& p)
            { p.setPhaseMode (0, 2); }},
        {"a nested rack", [] (PluginProcessor& p)
            { p.setStageType (0, (int) StageType::simple); },
            [] (PluginProcessor& p)
            { EXPECT_GE (p.addNestedRack ({0, 0, 2}, (int) StageType::midSide), 0); }},
        {"a nested rack removed with its plug-in",
            [] (PluginProcessor& p)
            {
                p.setStageType (0, (int) StageType::simple);
                // The nested rack's stage number becomes the location for the load, so the plug-in
                // sits inside the new rack.
                load (p, {p.addNestedRack ({0, 0, 0}, (int) StageType::simple), 0, 0});
            },
            [] (PluginProcessor& p)
            { p.removePlugin ({0, 0, 0}); }},
        {"a branch added", [] (PluginProcessor& p)
            { p.setStageType (0, (int) StageType::parallel); },
            [] (PluginProcessor& p)
            { EXPECT_EQ (p.addParallelBranch (0), 1); }},
        {"a branch removed with its plug-in",
            [] (PluginProcessor& p)
            {
                p.setStageType (0, (int) StageType::parallel);
                p.addParallelBranch (0);
                load (p, {branchStage (p, 0, 1), 0, 0});
            },
            [] (PluginProcessor& p)
            { p.removeParallelBranch (0, 1); }},
        {"two branches exchanged",
            [] (PluginProcessor& p)
            {
                p.setStageType (0, (int) StageType::parallel);
                p.addParallelBranch (0);
                load (p, {branchStage (p, 0, 0), 0, 0});
                // Name and volume differ from the other branch's, so undo has more than the
                // plug-in to put back.
                p.getStages()[0].branchNames[0] = "grave";
                p.getStages()[0].branches[0].vol = -4.0f;
            },
            [] (PluginProcessor& p)
            { EXPECT_TRUE (p.swapParallelBranches (0, 0, 1)); }},
        {"a plug-in swapped into a rack",
            [] (PluginProcessor& p)
            {
                load (p, {0, -1, 0});
                // A bypass and, further down, a gain are set so that the exchange covers unit
                // settings as well as instances.
                p.setUnitBypass ({0, -1, 0}, true);
                p.setStageType (1, (int) StageType::simple);
                load (p, {1, 0, 3});
                p.getUnit ({1, 0, 3}).gainDb = 2.0f;
            },
            [] (PluginProcessor& p)
            { EXPECT_TRUE (p.swapLocations ({0, -1, 0}, {1, 0, 3})); }},
        {"a plug-in slot swapped with a rack slot",
            [] (PluginProcessor& p)
            {
                load (p, {0, -1, 0});
                p.setStageType (1, (int) StageType::midSide);
                load (p, {1, 1, 0});
                p.setUnitBypass ({1, -1, 0}, true);
            },
            [] (PluginProcessor& p)
            { EXPECT_TRUE (p.swapLocations ({0, -1, 0}, {1, -1, 0})); }},
        {"a slot cleared and the gap closed",
            [] (PluginProcessor& p)
            {
                load (p, {0, -1, 0});
                load (p, {1, -1, 0});
                // A rack behind the gap, so closing it has to move a rack as well as a plug-in.
                p.setStageType (2, (int) StageType::simple);
            },
            [] (PluginProcessor& p)
            { p.clearAndCompactFrom (0); }},
        {"a card dropped onto another, gaps closed",
            [] (PluginProcessor& p)
            {
                load (p, {0, -1, 0});
                p.setStageType (3, (int) StageType::simple);
                load (p, {3, 0, 0});
            },
            [] (PluginProcessor& p)
            { EXPECT_TRUE (p.swapLocationsAndCompact ({3, -1, 0}, {0, -1, 0})); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        clearDataFolder();
        // A new processor per case, so no undo step or pool link is left over from the case
        // before.
        PluginProcessor p;
        p.prepareToPlay (rate, block);
        if (c.setup)
            c.setup (p);
        EXPECT_POOL_SOUND (p);

        const auto before = settledDocument (p);
        // Counted after the setup, whose own edits add steps too.
        const int steps = p.getNumUndoSteps();
        c.edit (p);
        const auto after = settledDocument (p);
        EXPECT_POOL_SOUND (p);
        EXPECT_EQ (p.getNumUndoSteps(), steps + 1);
        // Without this, an edit that did nothing would pass the undo comparison below.
        EXPECT_NE (before, after);

        ASSERT_TRUE (p.undo());
        EXPECT_EQ (settledDocument (p), before);
        EXPECT_POOL_SOUND (p);

        ASSERT_TRUE (p.redo());
        // Redo has to give the very same document, so plug-ins and links must survive both
        // directions.
        EXPECT_EQ (settledDocument (p), after);
        EXPECT_POOL_SOUND (p);
    }
}

// Builds racks at depths 0, 1 and 2, then checks that a further level is refused without a trace
// and that the deepest level still processes audio with its latency reported at the top.
TEST_F (RackEditing, RacksNestThreeLevelsAndTheFourthIsRefused)
{
    auto& p = *processor;
    p.setStageType (0, (int) StageType::simple);
    const int second = p.addNestedRack ({0, 0, 1}, (int) StageType::simple);
    ASSERT_GE (second, firstNestedStage);
    const int third = p.addNestedRack ({second, 0, 0}, (int) StageType::parallel);
    ASSERT_GE (third, firstNestedStage);
    EXPECT_EQ (stage (third).depth, 2);
    // A branch stage shares the depth of its parallel rack, so it counts as third level as well.
    EXPECT_EQ (stage (branchStage (p, third, 0)).depth, 2);
    EXPECT_POOL_SOUND (p);

    // Neither a rack position of the third level nor a parallel branch there takes a fourth.
    const int sibling = p.addNestedRack ({second, 0, 5}, (int) StageType::simple);
    ASSERT_GE (sibling, firstNestedStage);
    EXPECT_EQ (stage (sibling).depth, 2);

    for (auto loc : {PluginLocation{sibling, 0, 0}, PluginLocation{branchStage (p, third, 0), 0, 0}})
    {
        const auto document = p.createSnapshot();
        const int steps = p.getNumUndoSteps();
        // A refusal returns -1 and sets a message, while the document and the undo history stay as
        // they were.
        EXPECT_EQ (p.addNestedRack (loc, (int) StageType::simple), -1);
        EXPECT_EQ (p.getStatusMessage(), juce::String::fromUTF8 ("Imbrication limitée à 3 niveaux de racks."));
        EXPECT_EQ (p.createSnapshot(), document);
        EXPECT_EQ (p.getNumUndoSteps(), steps);
    }

    // A position that holds a plug-in takes no rack, silently.
    load (p, { second, 0, 3 });
    const auto withPlugin = p.createSnapshot();
    const int steps = p.getNumUndoSteps();
    // Clears the message left by the refusals above; otherwise the check for silence could not
    // work.
    p.setStatusMessage ({});
    EXPECT_EQ (p.addNestedRack ({ second, 0, 3 }, (int) StageType::simple), -1);
    EXPECT_TRUE (p.getStatusMessage().isEmpty());
    EXPECT_EQ (p.createSnapshot(), withPlugin);
    EXPECT_EQ (p.getNumUndoSteps(), steps);

    // Three levels process and report their latency: a latent plug-in in the innermost branch.
    auto* latent = load (p, {branchStage (p, third, 0), 0, 0}, latencyPlugin());
    // The parameter is a fraction of 65536 samples, so this asks for 100.
    PluginHost::setParameter (*latent, "latency", 100.0f / 65536.0f);
    // The new latency does not reach the processor within the call above, so the test waits for
    // it.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return p.getLatencySamples() == 100; },
        5000));
    // The delay of the innermost branch has been passed up to the rack around it.
    EXPECT_EQ (stage (second).latency.load(), 100);

    // After the new branch's fade-in block, the impulse comes out once, at the latency.
    const int at = block + 7;
    auto impulse = PluginHost::makeImpulse (2, block * 4, at, 0.5f);
    process (p, impulse);
    EXPECT_NEAR (impulse.getSample (0, at + 100), 0.5f, 1e-5f);
    EXPECT_NEAR (impulse.getSample (1, at + 100), 0.5f, 1e-5f);
    // Covers samples 0 to 362, everything ahead of the expected impulse, so an undelayed copy
    // would show.
    EXPECT_NEAR (impulse.getMagnitude (0, 0, at + 100), 0.0f, 1e-6f);
    EXPECT_POOL_SOUND (p);
}

// Uses up the nested stages first and the parallel pools second, and checks the message and undo
// steps of each refusal.
TEST_F (RackEditing, FullPoolsAreRefusedWithTheirMessage)
{
    auto& p = *processor;

    // Three simple racks of eight positions hold all 24 nested stages.
    for (int slot = 0; slot < 3; ++slot)
    {
        p.setStageType (slot, (int) StageType::simple);
        for (int pos = 0; pos < maxRackPositions; ++pos)
            ASSERT_GE (p.addNestedRack ({slot, 0, pos}, (int) StageType::simple), 0);
    }
    // A fourth rack with free positions: the refusal comes from the used-up stages, not from a
    // full rack.
    p.setStageType (3, (int) StageType::simple);
    EXPECT_EQ (p.addNestedRack ({3, 0, 0}, (int) StageType::simple), -1);
    EXPECT_EQ (p.getStatusMessage(), juce::String::fromUTF8 ("Nombre maximal de racks imbriqués atteint."));
    EXPECT_POOL_SOUND (p);

    // Four parallel racks take the four pools; a fifth, top-level or nested, is refused.
    for (int slot = 4; slot < 8; ++slot)
        p.setStageType (slot, (int) StageType::parallel);
    // Frees the eight nested stages of slot 0, so the next refusal is due to the parallel pools
    // and not to a lack of stages.
    p.clearStage (0);
    for (int s = firstNestedStage; s < firstNestedStage + 8; ++s)
        EXPECT_FALSE (stage (s).inUse) << s;

    p.setStageType (0, (int) StageType::simple);
    const int steps = p.getNumUndoSteps();
    EXPECT_EQ (p.addNestedRack ({0, 0, 0}, (int) StageType::parallel), -1);
    EXPECT_EQ (p.getStatusMessage(), juce::String::fromUTF8 ("Nombre maximal de racks parallèles atteint."));
    // A nested request is refused before anything changes, so it adds no step.
    EXPECT_EQ (p.getNumUndoSteps(), steps);

    p.setStageType (8, (int) StageType::parallel);
    EXPECT_EQ (p.getStatusMessage(), juce::String::fromUTF8 ("Nombre maximal de racks parallèles atteint."));
    // At the top level the slot is set back to a plain one even though the new type is refused,
    // which is why this path does add a step.
    EXPECT_EQ (stage (8).type, (int) StageType::single);
    EXPECT_EQ (p.getNumUndoSteps(), steps + 1); // the clearing is the step
    EXPECT_POOL_SOUND (p);
}

TEST_F (RackEditing, AMidSideRackWithAGainOnTheSideChangesOnlyTheSide)
{
    auto& p = *processor;
    p.setStageType (0, (int) StageType::midSide);
    // Branch 1 of the rack carries the side, and -6.0206 dB is a factor of 0.5.
    setPluginGainDb (load (p, {0, 1, 0}), -6.0206f); // side halved

    juce::AudioBuffer<float> signal (2, block * 6);
    // The channels differ in level and frequency, so there is a side signal to change.
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        signal.setSample (0, i, 0.6f * std::sin (0.031f * (float) i));
        signal.setSample (1, i, 0.2f * std::sin (0.017f * (float) i + 0.4f));
    }
    const auto input = signal;
    process (p, signal);

    // Leaves out the first two blocks, where the rack may still be fading in.
    for (int i = block * 2; i < signal.getNumSamples(); ++i)
    {
        const float l = input.getSample (0, i), r = input.getSample (1, i);
        const float outL = signal.getSample (0, i), outR = signal.getSample (1, i);
        // With 0.6 on the left and 0.2 on the right, the sum stays 0.8 and the difference drops
        // from 0.4 to 0.2.
        ASSERT_NEAR (outL + outR, l + r, 1e-4f) << i;
        ASSERT_NEAR (outL - outR, 0.5f * (l - r), 1e-4f) << i;
    }
}

// Two branches with the same gain cancel when one is inverted. Then one branch is removed and
// added again, to show that no setting, name or plug-in of the old one comes back.
TEST_F (RackEditing, ParallelBranchesBuiltByEditsCancelAndComeBackClean)
{
    auto& p = *processor;
    p.setStageType (0, (int) StageType::parallel);
    ASSERT_EQ (p.addParallelBranch (0), 1);
    EXPECT_EQ (p.countParallelBranches (0), 2);
    for (int j = 0; j < 2; ++j)
        setPluginGainDb (load (p, {branchStage (p, 0, j), 0, 0}), -6.0206f);

    auto& rack = stage (0);
    rack.branches[1].invert = true;
    auto dc = constant (block * 3, 0.25f);
    process (p, dc);
    // Both branches give 0.125 and one is inverted, so they sum to 0. The last sample is read,
    // well after any fade.
    EXPECT_NEAR (dc.getSample (0, dc.getNumSamples() - 1), 0.0f, 1e-5f);

    // A branch removed and added again is an empty simple rack with the default settings.
    rack.branches[1].vol = -12.0f;
    rack.branchNames[1] = "aigu";
    p.removeParallelBranch (0, 1);
    // The rack keeps its pool when a branch goes, so the branch's stage number can still be worked
    // out.
    EXPECT_FALSE (stage (branchStage (p, 0, 1)).inUse);
    ASSERT_EQ (p.addParallelBranch (0), 1);
    EXPECT_FALSE (rack.branches[1].invert);
    EXPECT_EQ (rack.branches[1].vol.load(), 0.0f);
    EXPECT_TRUE (rack.branchNames[1].isEmpty());
    EXPECT_EQ (p.getUnit ({branchStage (p, 0, 1), 0, 0}).instance, nullptr);
    EXPECT_POOL_SOUND (p);

    dc = constant (block * 3, 0.25f);
    process (p, dc);
    // Branch 0 still halves the signal and the new branch passes it whole: 0.125 + 0.25 = 0.375.
    // Branches are summed without scaling.
    EXPECT_NEAR (dc.getSample (1, dc.getNumSamples() - 1), 0.25f * 0.5f + 0.25f, 1e-4f);
}

// Guards against old audio in a branch's alignment delay. The delay is filled with a loud signal,
// the branch is taken out during silence, and once it is back the output must stay silent.
TEST_F (RackEditing, AReAddedBranchDoesNotReplayWhatItsDelayHeldBefore)
{
    auto& p = *processor;
    p.setStageType (0, (int) StageType::parallel);
    auto* latent = load (p, {branchStage (p, 0, 0), 0, 0}, latencyPlugin());
    PluginHost::setParameter (*latent, "latency", 512.0f / 65536.0f);
    ASSERT_EQ (p.addParallelBranch (0), 1); // empty: delayed by 512 to match branch 0
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return p.getLatencySamples() == 512; },
        5000));

    // 8 blocks are 2048 samples, four times the 512-sample delay, so the delay is full of signal.
    auto loud = constant (block * 8, 0.5f);
    process (p, loud);
    p.removeParallelBranch (0, 1);
    auto silence = constant (block * 8, 0.0f);
    // Also empties the latent plug-in in branch 0, so sound heard later could come only from the
    // branch that was added again.
    process (p, silence);

    ASSERT_EQ (p.addParallelBranch (0), 1);
    silence = constant (block * 8, 0.0f);
    process (p, silence);
    EXPECT_LT (silence.getMagnitude (0, silence.getNumSamples()), 1e-6f);
}

namespace
{
struct CrossoverChange
{
    const char* what;
    std::function<void (PluginProcessor&)> change;
    // False marks the control case, which is expected to fail the continuity test.
    bool smooth; // through the timer's crossfaded rebuild
    std::function<void (PluginProcessor&)> setup = {}; // before the audio starts
};

/** Largest step between two output samples, and the quietest 256-sample window. */
struct Continuity
{
    float largestStep = 0.0f;
    // Starts above the sine's peak of 0.5, so the first window replaces it.
    float quietestPeak = 1.0f;
};
} // namespace

// Plays a 1 kHz sine across each kind of crossover change and looks for steps that are too large
// and for drop-outs. The control case cuts over without a fade and has to be caught, which shows
// that the measurement can hear a click.
TEST_F (RackEditing, CrossoverChangesWhileAudioRunsDoNotClick)
{
    const CrossoverChange changes[] = {
        {"crossovers moved", [] (PluginProcessor& p)
            { p.setCrossoverFrequency (0, 0, 350.0f); p.setCrossoverFrequency (0, 1, 3500.0f); },
            true},
        {"phase mode", [] (PluginProcessor& p)
            { p.setPhaseMode (0, 1); },
            true},
        {"FIR length", [] (PluginProcessor& p)
            { p.setFirIndex (0, 3); },
            true},
        {"band count", [] (PluginProcessor& p)
            { p.setBandCount (0, 4); },
            true},
        {"undo while the edit still fades in", [] (PluginProcessor& p)
            {
                // The step is pushed by hand here, so the undo below has a state from before the
                // move to return to.
                p.pushUndoSnapshot();
                p.setCrossoverFrequency (0, 0, 350.0f);
                p.onTimerTick();
                EXPECT_TRUE (p.undo());
            },
            true},
        {"undo of a crossover move", [] (PluginProcessor& p)
            { EXPECT_TRUE (p.undo()); },
            true,
            [] (PluginProcessor& p)
            {
                p.pushUndoSnapshot();
                p.setCrossoverFrequency (0, 0, 350.0f);
                p.onTimerTick();
            }},
        {"control: a cut-over without the crossfade",
            [] (PluginProcessor& p)
            {
                p.setCrossoverFrequency (0, 0, 350.0f);
                // Replaces the splitter at once instead of leaving it to the timer.
                p.rebuildRackSplitter (0, false);
            },
            false},
    };

    constexpr float amplitude = 0.5f;
    constexpr double hz = 1000.0;
    // The steepest step of the sine itself: 0.5 x 2 pi x 1000 / 48000, about 0.065 per sample. The
    // check below allows a quarter more, about 0.082.
    const float sineStep = amplitude * (float) (juce::MathConstants<double>::twoPi * hz / rate);

    // With a latent plug-in in the lowest band the other bands run through alignment delays,
    // which the new splitter must take over as they stand.
    for (const bool latentBand : {false, true})
    for (const auto& c : changes)
    {
        SCOPED_TRACE (juce::String (c.what) + (latentBand ? ", latent lowest band" : ""));
        PluginProcessor p;
        p.prepareToPlay (rate, block);
        p.setStageType (0, (int) StageType::multiband);
        if (latentBand)
        {
            load (p, {0, 0, 0}, latencyPlugin());
            // Confirms the premise: band 1 does wait for the latent plug-in in band 0.
            ASSERT_GT (p.getStages()[0].splitter->getBandDelay (1).getTargetDelay(), 0);
        }
        if (c.setup)
            c.setup (p);

        SinePlayer player{p, hz, amplitude};
        auto& output = player.output;
        const auto runBlocks = [&player] (int numBlocks, bool tick)
        { player.play (numBlocks, tick); };

        runBlocks (30, true);
        // 30 blocks of 256 samples put the change at sample 7680, well after the 4096 samples left
        // out of the measurement as start-up.
        const size_t changedAt = output.size();
        c.change (p);
        p.onTimerTick();
        // The old splitter is held as retired while the fade runs, so a missing one means a hard
        // cut.
        EXPECT_EQ (p.getStages()[0].retiredSplitter == nullptr, ! c.smooth);
        runBlocks (60, true);

        Continuity measured;
        for (size_t i = 4096; i < output.size(); ++i)
            measured.largestStep = std::max (measured.largestStep, std::abs (output[i] - output[i - 1]));
        // A window of 256 samples holds over five periods of 48 samples, so its peak stays near
        // 0.5 unless the sound drops out.
        for (size_t start = 4096; start + block <= output.size(); start += block)
        {
            float peak = 0.0f;
            for (size_t i = start; i < start + block; ++i)
                peak = std::max (peak, std::abs (output[i]));
            measured.quietestPeak = std::min (measured.quietestPeak, peak);
        }

        const bool clean = measured.largestStep < sineStep * 1.25f && measured.quietestPeak > 0.2f;
        // Compares with c.smooth instead of asking for true, so the control case fails the test
        // when it sounds clean.
        EXPECT_EQ (clean, c.smooth) << "largest step " << measured.largestStep << " (a sine moves " << sineStep
                                    << "), quietest window peak " << measured.quietestPeak << ", change at " << changedAt;
        if (c.smooth)
        {
            EXPECT_EQ (p.getStages()[0].retiredSplitter, nullptr); // freed once the fade was done
            EXPECT_FALSE (p.getStages()[0].splitterDirty.load());
        }
    }
}

TEST_F (RackEditing, FewerBandsPlayOutWhatTheRemovedBandsHeld)
{
    // A 10 kHz tone lives in band 4 of 5 (8 to 14 kHz); a latent plug-in in the lowest band
    // makes every other band wait in its alignment delay. Going to 3 bands, the top band takes
    // the tone over, and what band 4's delay held must still be heard: no gap in the tone.
    PluginProcessor p;
    p.prepareToPlay (rate, block);
    p.setStageType (0, (int) StageType::multiband);
    p.setBandCount (0, 5);
    p.onTimerTick();
    load (p, {0, 0, 0}, latencyPlugin());
    // Band 4 has index 3 here.
    ASSERT_GT (p.getStages()[0].splitter->getBandDelay (3).getTargetDelay(), 0);

    SinePlayer player{p, 10000.0, 0.5f};
    player.play (40);
    p.setBandCount (0, 3);
    p.onTimerTick();
    // The fade must have begun, or the rest of the test would not cover the hand-over.
    ASSERT_NE (p.getStages()[0].retiredSplitter, nullptr);
    player.play (60);
    const auto& output = player.output;

    // The tone's envelope: the loudest sample of every 32 (a period is under 5 samples).
    float quietest = 1.0f;
    // The window moves on by one sample at a time, so a short gap cannot hide between two windows.
    // Sample 8192 lies before the change, which comes after 40 x 256 = 10240 samples.
    for (size_t start = 8192; start + 32 <= output.size(); ++start)
    {
        float peak = 0.0f;
        for (size_t i = start; i < start + 32; ++i)
            peak = std::max (peak, std::abs (output[i]));
        quietest = std::min (quietest, peak);
    }
    EXPECT_GT (quietest, 0.3f);
}

// Sets up racks of four types plus a nested one and a branch, prepares with a larger block size
// and checks that the splitters were replaced and can run the new blocks.
TEST_F (RackEditing, PreparingAgainGivesEveryRackANewSplitterForTheNewBlockSize)
{
    auto& p = *processor;
    // Type 1 goes to slot 0 and type 4 to slot 3, which is the parallel rack whose branch is
    // looked up below.
    for (int type = 1; type <= 4; ++type)
        p.setStageType (type - 1, type);
    const int nested = p.addNestedRack ({2, 0, 0}, (int) StageType::multiband);
    const int branch = branchStage (p, 3, 0);

    std::map<int, RackSplitter*> before;
    for (int s : {0, 1, 2, 3, nested, branch})
        before[s] = stage (s).splitter.get();

    p.prepareToPlay (96000.0, 2048);
    for (const auto& [s, old] : before)
    {
        SCOPED_TRACE (s);
        ASSERT_NE (stage (s).splitter, nullptr);
        EXPECT_NE (stage (s).splitter.get(), old);
        EXPECT_EQ (stage (s).splitter->getCapacity(), 2048);
        EXPECT_EQ (stage (s).splitter->getStageType(), stage (s).type);
    }
    EXPECT_POOL_SOUND (p);

    // The new splitters run blocks of the new size: a multiband rack returns its input delayed.
    p.clearStage (1);
    p.clearStage (2);
    p.clearStage (3);
    const int latency = p.getLatencySamples();
    // Slot 0 is the one rack left, so the whole chain's latency must be that of its splitter.
    EXPECT_EQ (latency, stage (0).splitter->getLatency());
    juce::MidiBuffer midi;
    auto impulse = PluginHost::makeImpulse (2, 2048 * 4, 5);
    for (int start = 0; start < impulse.getNumSamples(); start += 2048)
    {
        juce::AudioBuffer<float> view (impulse.getArrayOfWritePointers(), 2, start, 2048);
        p.processBlock (view, midi);
    }
    // The impulse went in at sample 5, so it is expected at 5 plus the latency, at full height.
    EXPECT_NEAR (impulse.getSample (0, 5 + latency), 1.0f, 1e-3f);
}

// Follows one splitter by its address. It must survive an unrelated undo and a rebuild request
// that changes nothing, and be replaced when its settings really change.
TEST_F (RackEditing, ReapplyingTheChainKeepsARunningCrossover)
{
    auto& p = *processor;
    p.setStageType (0, (int) StageType::multiband);
    load (p, {1, -1, 0});
    auto* running = stage (0).splitter.get();

    // An unrelated edit undone: the chain is read again, the crossover does not restart.
    p.beginEdit();
    p.getUnit ({1, -1, 0}).gainDb = -6.0f;
    p.endEdit();
    ASSERT_TRUE (p.undo());
    EXPECT_EQ (stage (0).splitter.get(), running);

    // The band count it already has: no step, only a rebuild request, which changes nothing.
    const int steps = p.getNumUndoSteps();
    p.setBandCount (0, 3);
    EXPECT_EQ (p.getNumUndoSteps(), steps);
    EXPECT_TRUE (stage (0).splitterDirty.load());
    // The timer compares the wanted settings with the running splitter, finds them equal and just
    // clears the flag.
    p.onTimerTick();
    EXPECT_FALSE (stage (0).splitterDirty.load());
    EXPECT_EQ (stage (0).splitter.get(), running);

    // A change of its settings, undone, gives it a splitter built from the restored settings.
    p.setPhaseMode (0, 1);
    p.onTimerTick();
    ASSERT_NE (stage (0).splitter.get(), running);
    ASSERT_TRUE (p.undo());
    EXPECT_EQ (stage (0).phaseMode, 0);
    // Read without a timer tick in between: the undo itself has already put the restored crossover
    // in place.
    EXPECT_EQ (stage (0).splitter->getCrossover().getPhaseMode(), 0);
}

TEST_F (RackEditing, GoingBackToMoreBandsWhileTheCrossoverFadesBringsBackAllTheyHeld)
{
    // The way back (undo, redo, A/B) is taken while the crossover still fades to fewer bands:
    // the bands that come back must get their plug-ins and nested racks, not placeholders.
    struct WayBack
    {
        const char* what;
        // leave must end with the crossover fading down to three bands; goBack then returns to
        // five in the middle of that fade.
        std::function<void (PluginProcessor&, SinePlayer&)> leave, goBack;
    };
    const auto fewerBands = [] (PluginProcessor& p)
    {
        p.setBandCount (0, 3);
        // The tick starts the fade and nothing is played after it, so the fade is still running on
        // return.
        p.onTimerTick();
    };
    const WayBack ways[] = {
        {"undo", [&] (PluginProcessor& p, SinePlayer&)
            { fewerBands (p); },
            [] (PluginProcessor& p, SinePlayer&)
            { EXPECT_TRUE (p.undo()); }},
        {"A/B", [&] (PluginProcessor& p, SinePlayer&)
            {
                // Switches first, so the five-band chain stays untouched on the side that is left.
                EXPECT_TRUE (p.switchAB());
                fewerBands (p);
            },
            [] (PluginProcessor& p, SinePlayer&)
            { EXPECT_TRUE (p.switchAB()); }},
        {"redo", [&] (PluginProcessor& p, SinePlayer& player)
            {
                // B has fewer bands; going from B to A is one step, undone while it fades.
                EXPECT_TRUE (p.switchAB());
                fewerBands (p);
                // Lets the first fade finish, so that the one running at the end is the fade
                // started by the undo.
                player.play (60);
                EXPECT_TRUE (p.switchAB());
                EXPECT_TRUE (waitForLoads (p));
                player.play (60);
                EXPECT_TRUE (p.undo());
                p.onTimerTick();
            },
            [] (PluginProcessor& p, SinePlayer&)
            { EXPECT_TRUE (p.redo()); }},
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.what);
        PluginProcessor p;
        p.prepareToPlay (rate, block);
        p.setStageType (0, (int) StageType::multiband);
        p.setBandCount (0, 5);
        p.onTimerTick();
        for (auto loc : {PluginLocation{0, 1, 0}, PluginLocation{0, 3, 0}, PluginLocation{0, 4, 2}})
            load (p, loc);
        const int nested = p.addNestedRack ({0, 3, 1}, (int) StageType::simple);
        ASSERT_GE (nested, 0);
        load (p, {nested, 0, 0});
        SinePlayer player{p, 1000.0, 0.5f};
        player.play (30);
        // The reference for the way back, taken with the five bands complete and the loads
        // finished.
        const auto full = settledDocument (p);

        way.leave (p, player);
        ASSERT_NE (p.getStages()[0].retiredSplitter, nullptr); // the crossover is fading
        ASSERT_EQ (p.getNumBranches (0), 3);
        way.goBack (p, player);
        EXPECT_TRUE (waitForLoads (p));
        player.play (90); // the fade ends and the timer builds the crossover of five bands

        EXPECT_EQ (settledDocument (p), full);
        EXPECT_EQ (p.getStages()[0].splitter->getBandCount(), 5);
        // Looked up again, because the nested rack may return in a different stage from the one it
        // had.
        const int back = p.getUnit ({0, 3, 1}).nestedStage;
        EXPECT_GE (back, 0);
        if (back >= 0)
            EXPECT_NE (p.getUnit ({back, 0, 0}).instance, nullptr);
        int placeholders = 0;
        auto* pool = p.getStages();
        // Visits the whole pool, so a placeholder inside a nested rack counts as well.
        forEachUnit (pool, [&] (UnitRecord& u, PluginLocation)
            { placeholders += u.placeholder ? 1 : 0; });
        EXPECT_EQ (placeholders, 0);
        EXPECT_POOL_SOUND (p);
    }
}

TEST_F (RackEditing, RacksEditedWhileTheAudioThreadPlaysThemStayWhole)
{
    // The message thread builds, changes and tears down racks of every kind while an audio
    // thread plays them, as in a session. Whatever it reads mid-edit, the audio stays finite
    // and bounded, and the pool is sound afterwards. Run under ThreadSanitizer, this is the
    // check that the audio thread reads nothing the message thread writes unguarded.
    auto& p = *processor;
    std::atomic<bool> stop{false}, wild{false};
    std::atomic<int> blocksPlayed{0};
    std::thread audio ([&]
        {
            juce::AudioBuffer<float> b (2, 64);
            juce::MidiBuffer midi;
            double phase = 0.0;
            while (! stop.load())
            {
                for (int i = 0; i < 64; ++i, phase += 0.0654)
                    for (int c = 0; c < 2; ++c)
                        b.setSample (c, i, 0.25f * (float) std::sin (phase));
                p.processBlock (b, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 64; ++i)
                        if (! std::isfinite (b.getSample (c, i)) || std::abs (b.getSample (c, i)) > 4.0f)
                            wild = true;
                ++blocksPlayed;
            }
        });
    // Waits until the audio thread has finished this many more blocks, then ticks the timer on the
    // editing thread. This makes sure that edits and playback really overlap instead of one
    // finishing before the other starts.
    const auto letAudioRun = [&] (int blocks)
    {
        const int until = blocksPlayed.load() + blocks;
        while (blocksPlayed.load() < until)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        p.onTimerTick();
    };

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        p.setStageType (0, (int) StageType::parallel);
        ASSERT_EQ (p.addParallelBranch (0), 1);
        ASSERT_EQ (p.addParallelBranch (0), 2);
        load (p, {branchStage (p, 0, 1), 0, 0});
        letAudioRun (4);
        // Changes the flags one branch at a time with a block in between, so the audio thread
        // meets mixed states: branch 0 muted, branch 1 soloed, branch 2 inverted.
        for (int j = 0; j < 3; ++j)
        {
            auto& branch = stage (0).branches[j];
            branch.mute = j == 0;
            branch.solo = j == 1;
            branch.invert = j == 2;
            branch.learn = j != 1;
            letAudioRun (1);
        }
        // Takes out the middle branch, which holds the plug-in and is the soloed one.
        p.removeParallelBranch (0, 1);

        p.setStageType (1, (int) StageType::multiband);
        p.setBandCount (1, 5);
        letAudioRun (4);
        // Sits in band index 3 with a parallel rack inside it, so cutting to two bands has to take
        // down two levels.
        const int nested = p.addNestedRack ({1, 3, 0}, (int) StageType::midSide);
        ASSERT_GE (nested, 0);
        EXPECT_GE (p.addNestedRack ({nested, 1, 2}, (int) StageType::parallel), 0);
        letAudioRun (4);
        p.setCrossoverFrequency (1, 0, 300.0f + 50.0f * (float) round);
        letAudioRun (4);
        p.setBandCount (1, 2); // the nested racks go with their bands
        letAudioRun (4);

        p.setStageType (2, (int) StageType::simple);
        const int inner = p.addNestedRack ({2, 0, 1}, (int) StageType::multiband);
        ASSERT_GE (inner, 0);
        letAudioRun (4);
        p.removePlugin ({2, 0, 1});
        // Exchanges the parallel rack with the simple one while both are playing.
        p.swapTopLevelSlots (0, 2);
        letAudioRun (4);

        // Four steps back and two forward rebuild whole chains under the running audio, including
        // racks that were just removed.
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_TRUE (p.undo());
            letAudioRun (2);
        }
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_TRUE (p.redo());
            letAudioRun (2);
        }
        EXPECT_TRUE (waitForLoads (p));
        // Empties the three slots, so the next round finds their stages and pools free again.
        for (int slot = 0; slot < 3; ++slot)
            p.clearStage (slot);
        letAudioRun (4);
    }

    stop = true;
    // The audio thread uses the processor and the locals here by reference, so it has to end
    // before the results are read and these go out of scope.
    audio.join();
    EXPECT_FALSE (wild.load());
    EXPECT_POOL_SOUND (p);
}
