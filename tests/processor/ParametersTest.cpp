/*
 * Checks how host parameters and the chain's units keep each other up to date. Host values flow
 * into the units through syncParametersToChain, and unit values flow back through
 * syncChainToParameters, or in one go through pushAllToParameters. The tests change one side, call
 * the sync step by hand and read the other side. Parameter ids count slots, branches and positions
 * from 1, while a PluginLocation counts from 0 and uses branch -1 for a slot's own unit.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
float gainToNormalised (juce::RangedAudioParameter& p, float db)
{
    return p.getNormalisableRange().convertTo0to1 (db);
}
} // namespace

TEST (Parameters, LayoutHasTheExactIdsInHostOrder)
{
    PluginProcessor p;
    const auto& params = p.getParameters();
    // A wrong count ends the test here, before the indexed reads below could run past the array.
    ASSERT_EQ (params.size(), numParameters);

    auto idAt = [&] (int i) { return dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i])->paramID; };
    EXPECT_EQ (idAt (0), "measure");
    EXPECT_EQ (idAt (1), "slot1_bypass");
    EXPECT_EQ (idAt (16), "slot16_bypass");
    EXPECT_EQ (idAt (17), "learn");
    EXPECT_EQ (idAt (18), "global_bypass");
    EXPECT_EQ (idAt (19), "slot1_gain");
    // After the slot's own gain at 19, the positions follow as pairs: gain at 20, bypass at 21.
    EXPECT_EQ (idAt (20), "slot1_b1_p1_gain");
    EXPECT_EQ (idAt (21), "slot1_b1_p1_bypass");
    EXPECT_EQ (idAt (numParameters - 1), "slot16_b5_p5_bypass");

    auto& tree = p.getParameterTree();
    EXPECT_NE (tree.getParameter ("slot16_b5_p5_gain"), nullptr);
    // Branches differ in length: branch 2 has a position 8, while branch 3 has no position 6.
    EXPECT_EQ (tree.getParameter ("slot1_b3_p6_gain"), nullptr);
    EXPECT_NE (tree.getParameter ("slot1_b2_p8_bypass"), nullptr);

    auto* gain = tree.getParameter ("slot3_gain");
    EXPECT_EQ (gain->getName (64), "Slot 3 Gain");
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_FLOAT_EQ (gain->getNormalisableRange().start, -24.0f);
    EXPECT_FLOAT_EQ (gain->getNormalisableRange().end, 24.0f);
    EXPECT_FLOAT_EQ (gain->getNormalisableRange().interval, 0.1f);
    EXPECT_EQ (tree.getParameter ("measure")->getName (64), "Mesure");
    EXPECT_EQ (tree.getParameter ("slot2_b4_p3_bypass")->getName (64), "Slot 2 B4 P3 Bypass");
    EXPECT_EQ (p.getParameterBindings().size(), 1008u);
}

TEST (Parameters, HostValuesReachTheChainOnTheNextBlock)
{
    PluginProcessor p;
    auto& tree = p.getParameterTree();
    auto* gain = tree.getParameter ("slot2_b1_p3_gain");
    auto* bypass = tree.getParameter ("slot2_b1_p3_bypass");
    // The ids' slot2_b1_p3 is stage 1, branch 0, position 2 here.
    auto& unit = p.getUnit ({ 1, 0, 2 });

    gain->setValueNotifyingHost (gainToNormalised (*gain, 6.5f));
    bypass->setValueNotifyingHost (1.0f);
    p.syncParametersToChain();
    EXPECT_NEAR (unit.gainDb.load(), 6.5f, 1e-4f);
    EXPECT_TRUE (unit.bypass.load());

    // Exactly one half is not bypassed.
    *tree.getRawParameterValue ("slot2_b1_p3_bypass") = 0.5f;
    p.syncParametersToChain();
    // Bypass was true from the step before, so false shows that the sync wrote it again.
    EXPECT_FALSE (unit.bypass.load());

    // Out-of-range raw values are clamped to the gain range.
    *tree.getRawParameterValue ("slot2_b1_p3_gain") = 30.0f;
    p.syncParametersToChain();
    EXPECT_FLOAT_EQ (unit.gainDb.load(), 24.0f);
}

TEST (Parameters, ApplyingAStateHoldsParameterValuesBack)
{
    PluginProcessor p;
    auto& tree = p.getParameterTree();
    auto* gain = tree.getParameter ("slot1_gain");
    auto& unit = p.getUnit ({ 0, -1, 0 });

    unit.gainDb = 3.0f;
    p.pushAllToParameters(); // after a state was applied, the host learns the chain's values
    EXPECT_NEAR (gain->getNormalisableRange().convertFrom0to1 (gain->getValue()), 3.0f, 1e-4f);

    p.syncParametersToChain(); // the audio thread does not write the same value back
    // A sync that still carried the parameter's earlier value would overwrite the 3 dB here.
    EXPECT_FLOAT_EQ (unit.gainDb.load(), 3.0f);
}

TEST (Parameters, LearnedGainsReachTheHostOnceWhenLearnStops)
{
    PluginProcessor p;
    auto& tree = p.getParameterTree();
    auto* gain = tree.getParameter ("slot1_gain");
    auto& unit = p.getUnit ({ 0, -1, 0 });

    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int changes = 0, gestures = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        // Counts gesture starts alone, so one begin and end pair adds 1.
        void parameterGestureChanged (int, bool starting) override { gestures += starting ? 1 : 0; }
    } counter;
    gain->addListener (&counter);

    p.setLearnActive (true);
    p.syncChainToParameters();
    unit.gainDb = 3.14f; // Learn moves gains off the 0.1 dB grid
    p.syncChainToParameters();
    EXPECT_EQ (counter.changes, 0); // not while learning

    p.setLearnActive (false);
    p.syncChainToParameters();
    EXPECT_EQ (counter.changes, 1);
    EXPECT_EQ (counter.gestures, 1);
    // The host gets 3.14 snapped to its 0.1 dB step, which is 3.1.
    EXPECT_NEAR (gain->getNormalisableRange().convertFrom0to1 (gain->getValue()), 3.1f, 1e-4f);

    for (int tick = 0; tick < 10; ++tick)
        p.syncChainToParameters();
    EXPECT_EQ (counter.changes, 1); // reported once, not on every tick
    // The report does not round the chain itself. The unit stays at 3.14 while the parameter says
    // 3.1, and that lasting difference must not count as a new change on later ticks.
    EXPECT_FLOAT_EQ (unit.gainDb.load(), 3.14f);

    // The parameter holds a plain pointer to this local listener, so it has to go before the
    // counter leaves scope.
    gain->removeListener (&counter);
}

TEST (Parameters, LearnSwitchFromTheHostStartsAndStopsLearning)
{
    PluginProcessor p;
    auto* learn = p.getParameterTree().getParameter ("learn");
    // Taken before the switch, because a start is recognised by the counter moving on by one.
    const int generation = p.learnGeneration.load();

    learn->setValueNotifyingHost (1.0f);
    p.syncParametersToChain();
    EXPECT_TRUE (p.learnOn.load());
    EXPECT_EQ (p.learnGeneration.load(), generation + 1);

    learn->setValueNotifyingHost (0.0f);
    p.syncParametersToChain();
    EXPECT_FALSE (p.learnOn.load());

    // Learn switched from the editor is reported back to the host parameter.
    p.setLearnActive (true);
    p.syncChainToParameters();
    EXPECT_GT (learn->getValue(), 0.5f);
}

TEST (Parameters, ResetAllGainsAndUnitLearn)
{
    PluginProcessor p;
    p.getUnit ({ 0, -1, 0 }).gainDb = 5.0f;
    // Stage 40 lies beyond the 16 top-level slots and no rack uses it here, so the reset has to
    // reach units outside the visible chain too.
    p.getUnit ({ 40, 0, 7 }).gainDb = -3.0f;
    const int generation = p.learnGeneration.load();
    p.resetAllGains();
    EXPECT_EQ (p.getUnit ({ 0, -1, 0 }).gainDb.load(), 0.0f);
    EXPECT_EQ (p.getUnit ({ 40, 0, 7 }).gainDb.load(), 0.0f);
    EXPECT_EQ (p.learnGeneration.load(), generation + 1);

    p.setUnitLearn ({ 3, 1, 2 }, false);
    EXPECT_FALSE (p.getUnit ({ 3, 1, 2 }).learn.load());
    p.setUnitLearn ({ 3, 5, 2 }, false); // no such branch: ignored
    p.setUnitLearn ({ 104, -1, 0 }, false);
}
