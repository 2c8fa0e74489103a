/*
 * Drives audio through the plug-in processor with racks written straight into its stage records,
 * and checks the samples and the reported latency. The fixture's helpers fill in a record, give it
 * a configured splitter and, for a parallel rack, link the branch records. A test then installs
 * any plug-ins it needs, lets the latency settle, and runs a buffer that is processed in place.
 * That is why tests comparing output with input copy the signal first.
 */
#include "processor/PluginProcessor.h"
#include "support/MessagePump.h"
#include "support/PluginHost.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

using testsupport::PluginHost;

namespace
{
/** Racks set up directly in the pool, as the rack editing does, with test plug-ins in them. */
class RackProcessing : public testsupport::ProcessorRig
{
protected:
    StageRecord& stage (int index) { return processor.getStages()[index]; }

    // Sets only the type, depth, band count and splitter. A nested rack or branch also needs
    // inUse, parent and the link from its parent, which the caller must set.
    void makeRack (int index, StageType type, int depth = 0, FirCrossover::Configuration config = {})
    {
        auto& st = stage (index);
        st.type = (int) type;
        st.depth = depth;
        st.bands = config.bandCount;
        auto splitter = std::make_unique<RackSplitter>();
        // The splitter is configured before the record takes ownership of it, for blocks of at
        // least 64 samples even when the test block is smaller.
        splitter->configure ((int) type, rate, juce::jmax (block, 64), config);
        st.splitter = std::move (splitter);
    }

    /** A parallel rack at a top-level slot using pool 0, with the given active branches. */
    void makeParallelRack (int index, int numBranches)
    {
        makeRack (index, StageType::parallel);
        auto& st = stage (index);
        // Pool 0 goes with the records starting at firstBranchStage: branch j lives at
        // firstBranchStage + j. Another pool number would not match the records filled in below.
        st.parallelPool = 0;
        for (int j = 0; j < numBranches; ++j)
        {
            st.branches[j].active = true;
            auto& branch = stage (firstBranchStage + j);
            branch.inUse = true;
            branch.parent = index;
            makeRack (firstBranchStage + j, StageType::simple);
        }
    }

    // Maps -60..+24 dB linearly onto the 0..1 parameter range: -60 dB gives 0, and 0 dB gives 60 /
    // 84, about 0.714.
    void setGainDb (juce::AudioPluginInstance* plugin, float db) { PluginHost::setParameter (*plugin, "gain", (db + 60.0f) / 84.0f); }

    // The right channel is 0.3 rad ahead of the left, so the channels differ in shape as well as
    // level and both mid and side carry signal.
    static juce::AudioBuffer<float> stereo (int numSamples, float left, float right)
    {
        juce::AudioBuffer<float> b (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            b.setSample (0, i, left * std::sin (0.05f * (float) i));
            b.setSample (1, i, right * std::sin (0.05f * (float) i + 0.3f));
        }
        return b;
    }

    // Largest absolute difference over the first two channels, starting at sample from. b must be
    // at least as long as a.
    static float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
    {
        float d = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < a.getNumSamples(); ++i)
                d = std::max (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return d;
    }
};
} // namespace

TEST_F (RackProcessing, EmptyMidSideAndSimpleRacksReturnTheirInput)
{
    makeRack (0, StageType::midSide);
    makeRack (1, StageType::simple);
    processor.updateLatency();

    auto signal = stereo (block * 4, 0.6f, 0.2f);
    const auto input = signal;
    run (signal);
    EXPECT_LT (maxDifference (signal, input, 0), 1e-6f);
}

TEST_F (RackProcessing, AGainOnTheSideChangesOnlyTheSide)
{
    makeRack (0, StageType::midSide);
    // The middle index, 1, selects the side. With these levels the side peaks below 0.4, so at -60
    // dB about 0.0004 remains, inside the 1e-3 tolerance.
    setGainDb (install (QVTESTGAIN_BUNDLE, { 0, 1, 0 }), -60.0f); // the side nearly removed
    processor.updateLatency();

    auto signal = stereo (block * 8, 0.5f, 0.3f);
    const auto input = signal;
    run (signal);

    // What is left is the mid: both channels equal (L + R) / 2.
    const int i = block * 8 - 1;
    const float mid = (input.getSample (0, i) + input.getSample (1, i)) * 0.5f;
    EXPECT_NEAR (signal.getSample (0, i), mid, 1e-3f);
    EXPECT_NEAR (signal.getSample (1, i), mid, 1e-3f);
}

TEST_F (RackProcessing, ParallelBranchesMixWithVolumePanPolarityMuteAndSolo)
{
    makeParallelRack (0, 2);
    processor.updateLatency();
    auto& st = stage (0);

    struct Case
    {
        const char* what;
        bool invertSecond, muteFirst, soloSecond;
        float panFirst;
        float expectLeft, expectRight; // output per unit of input
    };
    // Panning the first branch fully left keeps its left channel at unity instead of boosting it:
    // left is 1 + 1 = 2, right is 0 + 1 = 1.
    const Case cases[] = {
        { "two identical branches add", false, false, false, 0.0f, 2.0f, 2.0f },
        { "one inverted: they cancel", true, false, false, 0.0f, 0.0f, 0.0f },
        { "first muted", false, true, false, 0.0f, 1.0f, 1.0f },
        { "second soloed", false, false, true, 0.0f, 1.0f, 1.0f },
        { "first fully left: nothing of it on the right", false, false, false, -1.0f, 2.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The cases share one rack, so all four varied settings are written each time and nothing
        // carries over from the case before.
        st.branches[1].invert = c.invertSecond;
        st.branches[0].mute = c.muteFirst;
        st.branches[1].solo = c.soloSecond;
        st.branches[0].pan = c.panFirst;

        juce::AudioBuffer<float> dc (2, block * 3);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 0.25f, dc.getNumSamples());
        run (dc);
        // Only the final sample is checked, so earlier output may still be changing after the
        // switch of settings. Two adding branches give 0.25 * 2 = 0.5 there.
        const int last = dc.getNumSamples() - 1;
        EXPECT_NEAR (dc.getSample (0, last), 0.25f * c.expectLeft, 1e-5f);
        EXPECT_NEAR (dc.getSample (1, last), 0.25f * c.expectRight, 1e-5f);
    }
}

TEST_F (RackProcessing, ParallelRackWithoutAValidPoolPassesUnchanged)
{
    makeParallelRack (0, 2);
    stage (0).parallelPool = 7; // never index past the pool
    auto signal = stereo (block * 2, 0.4f, 0.4f);
    const auto input = signal;
    // Both branches are active, so mixing them would double the signal from a peak of 0.4 to 0.8.
    // Equality with the input shows that they were bypassed.
    run (signal);
    EXPECT_LT (maxDifference (signal, input, 0), 1e-7f);
}

TEST_F (RackProcessing, BranchesAreAlignedAndTheRackReportsTheLongest)
{
    makeParallelRack (0, 2);
    auto* latent = install (QVTESTLATENCY_BUNDLE, { firstBranchStage + 1, 0, 0 });
    PluginHost::setParameter (*latent, "latency", 512.0f / 65536.0f);
    // The new latency arrives through the message loop, so it must be pumped. The assertion ends
    // the test on a timeout, since the sample positions below depend on this value.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return processor.getLatencySamples() == 512; }, 5000));
    EXPECT_EQ (stage (0).latency.load(), 512);

    // The undelayed branch is delayed to match: an impulse comes out once, at 512, at twice its size.
    auto impulse = PluginHost::makeImpulse (2, block * 8, 10, 0.25f);
    run (impulse);
    // The impulse enters at 10 and leaves at 10 + 512 = 522, where the two branches add to 2 *
    // 0.25 = 0.5. Output at 10 would mean the plain branch was not delayed.
    EXPECT_NEAR (impulse.getSample (0, 522), 0.5f, 1e-5f);
    EXPECT_NEAR (impulse.getSample (0, 10), 0.0f, 1e-6f);
}

TEST_F (RackProcessing, NestedRacksThreeLevelsDeepProcessAndAddTheirLatency)
{
    // Slot 0 is a simple rack; its first position holds a nested simple rack, whose first
    // position holds another one with a latent plug-in.
    makeRack (0, StageType::simple, 0);
    makeRack (16, StageType::simple, 1);
    makeRack (17, StageType::simple, 2);
    // Links go both ways: the parent's unit names the nested stage, and the nested record names
    // its parent and is marked in use.
    stage (0).units[0][0].nestedStage = 16;
    stage (16).inUse = true;
    stage (16).parent = 0;
    stage (16).units[0][0].nestedStage = 17;
    stage (17).inUse = true;
    stage (17).parent = 16;

    auto* latent = install (QVTESTLATENCY_BUNDLE, { 17, 0, 0 });
    PluginHost::setParameter (*latent, "latency", 100.0f / 65536.0f);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return processor.getLatencySamples() == 100; }, 5000));
    // The middle rack has no plug-in of its own, so its 100 samples can only come from stage 17
    // below it.
    EXPECT_EQ (stage (16).latency.load(), 100);

    auto impulse = PluginHost::makeImpulse (2, block * 4, 5);
    run (impulse);
    EXPECT_NEAR (impulse.getSample (1, 105), 1.0f, 1e-6f);
}

TEST_F (RackProcessing, AMultibandRackReportsCrossoverAndBandLatency)
{
    FirCrossover::Configuration config;
    config.bandCount = 3;
    config.taps = 2047;
    config.phaseMode = FirCrossover::linearPhase;
    makeRack (0, StageType::multiband, 0, config);
    auto* latent = install (QVTESTLATENCY_BUNDLE, { 0, 0, 0 });
    PluginHost::setParameter (*latent, "latency", 100.0f / 65536.0f);
    // A linear-phase filter of 2047 taps delays by (2047 - 1) / 2 = 1023 samples. With the other
    // two terms the total is 1379.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return processor.getLatencySamples() == 100 + 256 + 1023; }, 5000));

    // The bands sum back to the input, delayed by exactly the rack's latency.
    auto impulse = PluginHost::makeImpulse (2, block * 12, 20);
    run (impulse);
    // The latent plug-in sits in the first band only, so the other two must be held back by 100
    // samples too, or the bands would not add up to a single impulse at 1399.
    EXPECT_NEAR (impulse.getSample (0, 20 + 1379), 1.0f, 1e-3f);
}
