#include "processor/ChainTestSupport.h"
#include "processor/PoolInvariants.h"

using namespace chaintest;

// Exchanging positions, slots and branches, and closing gaps: what moves with a plug-in, what
// is refused, and what a load under way does to a move.

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

const juce::PluginDescription& gainPlugin()
{
    return describeOnce (QVTESTGAIN_BUNDLE);
}

class SlotMoves : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearDataFolder();
        p.prepareToPlay (rate, block);
    }
    void TearDown() override { clearDataFolder(); }

    juce::AudioPluginInstance* load (PluginLocation loc, float gainDb = 0.0f)
    {
        p.loadPluginAt (loc, gainPlugin(), {}, false, false);
        EXPECT_TRUE (waitForLoads (p));
        p.getUnit (loc).gainDb = gainDb;
        return p.getUnit (loc).instance.get();
    }

    StageRecord& stage (int index) { return p.getStages()[index]; }
    int branchStage (int rack, int branch) { return firstBranchStage + branchesPerPool * stage (rack).parallelPool + branch; }

    PluginProcessor p;
};
} // namespace

TEST_F (SlotMoves, ExchangedPositionsTakeEverythingThatDescribesTheirPlugins)
{
    const PluginLocation a{0, -1, 0}, b{1, -1, 0};
    auto* plugin = load (a, -3.0f);
    ASSERT_NE (plugin, nullptr);

    auto& ua = p.getUnit (a);
    ua.learn = false;
    ua.latFix = 100;
    ua.isolated = true; // as the isolation watch and the document read it
    ua.notifiedIsolationState = 2;
    ua.autoIsolateNoted = true;
    ua.layoutNote = "mono";
    ua.wedged = true; // a fault left the instance unusable: it must stay out of the audio path
    ua.faulted = true;
    ua.autoBypassed = true;
    p.setUnitBypass (a, true);

    auto& ub = p.getUnit (b);
    ub.placeholder = true;
    ub.keptDescription = missingPlugin ("Absent");
    ub.keptState.replaceAll ("kept", 4);
    ub.gainDb = 5.0f;
    ub.faulted = true; // a placeholder's stale fault is cleared by the move
    p.updateLatency();
    ASSERT_EQ (p.getLatencySamples(), 100);

    ASSERT_TRUE (p.swapLocations (a, b));

    // The plug-in and all that belongs to it are at b now.
    EXPECT_EQ (ub.instance.get(), plugin);
    EXPECT_TRUE (ub.hasPlugin.load());
    EXPECT_EQ (ub.gainDb.load(), -3.0f);
    EXPECT_FALSE (ub.learn.load());
    EXPECT_EQ (ub.latFix, 100);
    EXPECT_TRUE (ub.isolated);
    EXPECT_EQ (ub.notifiedIsolationState, 2);
    EXPECT_TRUE (ub.autoIsolateNoted);
    EXPECT_EQ (ub.layoutNote, "mono");
    EXPECT_TRUE (ub.wedged.load() && ub.faulted.load() && ub.autoBypassed.load());
    EXPECT_TRUE (p.getUnitBypass (b));
    EXPECT_EQ (ub.dryDelay.getTargetDelay(), 100);
    EXPECT_EQ (p.getLatencySamples(), 100);

    // The placeholder went to a, kept plug-in and state included, without its old fault.
    EXPECT_TRUE (ua.placeholder);
    EXPECT_EQ (ua.instance, nullptr);
    EXPECT_FALSE (ua.hasPlugin.load());
    EXPECT_EQ (ua.keptDescription.name, "Absent");
    EXPECT_EQ (ua.keptState, juce::MemoryBlock ("kept", 4));
    EXPECT_EQ (ua.gainDb.load(), 5.0f);
    EXPECT_EQ (ua.latFix, -1);
    EXPECT_FALSE (ua.isolated);
    EXPECT_FALSE (ua.wedged.load() || ua.faulted.load() || ua.autoBypassed.load());
    EXPECT_FALSE (p.getUnitBypass (a));

    // The document records each position's isolation and correction with the plug-in there.
    auto doc = documentOf (p);
    ASSERT_NE (doc, nullptr);
    auto* chain = doc->getChildByName ("Chain");
    ASSERT_NE (chain, nullptr);
    for (auto* st : chain->getChildWithTagNameIterator ("Stage"))
        if (st->getIntAttribute ("index") == 1)
            if (auto* unit = st->getChildByName ("Unit"))
            {
                EXPECT_EQ (unit->getIntAttribute ("isolated"), 1);
                EXPECT_EQ (unit->getIntAttribute ("latFix"), 100);
            }

    ub.wedged = false; // lets the processor delete it
    ub.isolated = false;
}

TEST_F (SlotMoves, RacksAndInvalidPositionsAreRefusedAndChangeNothing)
{
    load ({1, -1, 0});
    p.setStageType (0, (int) StageType::simple);
    const int nested = p.addNestedRack ({0, 0, 0}, (int) StageType::simple);
    ASSERT_GE (nested, 0);

    struct Refusal
    {
        const char* what;
        PluginLocation a, b;
        bool told;
    };
    const Refusal refusals[] = {
        {"a nested-rack position", {1, -1, 0}, {0, 0, 0}, true},
        {"the own unit of a nested rack", {0, 0, 1}, {nested, -1, 0}, true},
        {"a free stage", {0, 0, 1}, {30, 0, 0}, true},
        {"outside the pool", {0, 0, 1}, {numStages, 0, 0}, true},
        {"the same position", {0, 0, 1}, {0, 0, 1}, false},
        {"a nested rack's slot with itself", {0, -1, 0}, {0, -1, 0}, false},
    };

    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.what);
        p.setStatusMessage ({});
        const auto document = p.createSnapshot();
        const int steps = p.getNumUndoSteps();
        EXPECT_FALSE (p.swapLocations (r.a, r.b));
        EXPECT_FALSE (p.swapLocationsAndCompact (r.a, r.b));
        EXPECT_EQ (p.getStatusMessage().isNotEmpty(), r.told);
        if (r.told)
            EXPECT_EQ (p.getStatusMessage(), juce::String::fromUTF8 ("Permutation impossible : seuls les plug-ins peuvent être permutés (pas les racks)."));
        EXPECT_EQ (p.createSnapshot(), document);
        EXPECT_EQ (p.getNumUndoSteps(), steps);
    }
    EXPECT_POOL_SOUND (p);
}

TEST_F (SlotMoves, WhichPositionsCanHoldAPlugin)
{
    p.setStageType (0, (int) StageType::multiband);
    p.setStageType (1, (int) StageType::simple);
    const int nested = p.addNestedRack ({1, 0, 2}, (int) StageType::midSide);
    p.setStageType (2, (int) StageType::parallel);

    struct Case
    {
        PluginLocation loc;
        bool holds;
    };
    const Case cases[] = {
        {{0, -1, 0}, false},                 // a rack's own unit
        {{0, 0, 6}, true},                   // beyond band positions: not refused here
        {{0, 2, 0}, true},                   // third of three bands
        {{0, 3, 0}, false},                  // a fourth band that does not exist
        {{1, 0, 2}, false},                  // holds a nested rack
        {{nested, 1, 7}, true},              // the side of the nested mid-side rack
        {{nested, -1, 0}, false},            // a nested stage's own unit
        {{branchStage (2, 0), 0, 4}, true},  // a parallel branch
        {{branchStage (2, 1), 0, 0}, false}, // a branch not added
        {{2, 0, 0}, false},                  // a parallel rack has no positions itself
        {{3, -1, 0}, true},                  // an empty plain slot
        {{3, 0, 0}, false},                  // a plain slot has no rack positions
        {{numStages, -1, 0}, false},
        {{1, 5, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.canHoldPlugin (c.loc), c.holds) << c.loc.stage << " " << c.loc.branch << " " << c.loc.pos;
}

TEST_F (SlotMoves, APluginSlotAndARackSlotChangePlacesWithTheirBypasses)
{
    load ({0, -1, 0}, -2.0f);
    p.setUnitBypass ({0, -1, 0}, true);
    p.setStageType (1, (int) StageType::midSide);
    load ({1, 1, 0}, 4.0f);

    ASSERT_TRUE (p.swapLocations ({0, -1, 0}, {1, -1, 0}));
    ASSERT_TRUE (waitForLoads (p));

    EXPECT_EQ (stage (0).type, (int) StageType::midSide);
    EXPECT_NE (p.getUnit ({0, 1, 0}).instance, nullptr);
    EXPECT_EQ (p.getUnit ({0, 1, 0}).gainDb.load(), 4.0f);
    EXPECT_FALSE (p.getUnitBypass ({0, -1, 0}));

    EXPECT_EQ (stage (1).type, (int) StageType::single);
    EXPECT_NE (p.getUnit ({1, -1, 0}).instance, nullptr);
    EXPECT_EQ (p.getUnit ({1, -1, 0}).gainDb.load(), -2.0f);
    EXPECT_TRUE (p.getUnitBypass ({1, -1, 0}));
    EXPECT_POOL_SOUND (p);
}

TEST_F (SlotMoves, ALoadUnderWayIsNeverMovedAway)
{
    // A plug-in slot that is loading, and a rack with a position that is loading.
    p.setStageType (2, (int) StageType::parallel);
    p.addParallelBranch (2);
    p.loadPluginAt ({0, -1, 0}, gainPlugin(), {}, false, false);
    p.loadPluginAt ({branchStage (2, 1), 0, 3}, gainPlugin(), {}, false, false);
    ASSERT_TRUE (p.getUnit ({0, -1, 0}).loading.load());

    const int steps = p.getNumUndoSteps();
    EXPECT_FALSE (p.swapLocations ({0, -1, 0}, {1, -1, 0}));
    EXPECT_FALSE (p.swapLocations ({2, -1, 0}, {3, -1, 0}));
    EXPECT_FALSE (p.swapTopLevelSlots (2, 3));
    EXPECT_FALSE (p.swapParallelBranches (2, 0, 1));
    p.compactTopLevelStages (0); // slot 1 is empty, but the loading slot after it stays put
    EXPECT_EQ (p.getNumUndoSteps(), steps);

    // Each load lands where it was started.
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_NE (p.getUnit ({0, -1, 0}).instance, nullptr);
    EXPECT_NE (p.getUnit ({branchStage (2, 1), 0, 3}).instance, nullptr);

    // Once they are done, the same moves go through.
    EXPECT_TRUE (p.swapParallelBranches (2, 0, 1));
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_NE (p.getUnit ({branchStage (2, 0), 0, 3}).instance, nullptr);
    EXPECT_EQ (p.getUnit ({branchStage (2, 1), 0, 3}).instance, nullptr);
    EXPECT_TRUE (p.swapLocations ({0, -1, 0}, {1, -1, 0}));
    EXPECT_POOL_SOUND (p);
}

TEST_F (SlotMoves, CompactingClosesGapsAndKeepsTheOrder)
{
    // [A, empty, empty, B (a rack), empty, C]
    load ({0, -1, 0}, -1.0f);
    p.setStageType (3, (int) StageType::simple);
    load ({3, 0, 0}, -2.0f);
    load ({5, -1, 0}, -3.0f);

    const int steps = p.getNumUndoSteps();
    p.compactTopLevelStages (0);
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (p.getNumUndoSteps(), steps + 1);

    EXPECT_EQ (p.getUnit ({0, -1, 0}).gainDb.load(), -1.0f);
    EXPECT_EQ (stage (1).type, (int) StageType::simple);
    EXPECT_EQ (p.getUnit ({1, 0, 0}).gainDb.load(), -2.0f);
    EXPECT_NE (p.getUnit ({1, 0, 0}).instance, nullptr);
    EXPECT_EQ (p.getUnit ({2, -1, 0}).gainDb.load(), -3.0f);
    for (int slot = 3; slot < numTopLevelSlots; ++slot)
        EXPECT_TRUE (p.isTopLevelSlotEmpty (slot)) << slot;
    EXPECT_POOL_SOUND (p);

    // Nothing left to close: no transaction, no step.
    p.compactTopLevelStages (0);
    EXPECT_EQ (p.getNumUndoSteps(), steps + 1);
}

TEST_F (SlotMoves, BranchesOfARackNestedTwoDeepChangePlacesWithTheirSubChains)
{
    p.setStageType (0, (int) StageType::simple);
    const int middle = p.addNestedRack ({0, 0, 0}, (int) StageType::simple);
    const int rack = p.addNestedRack ({middle, 0, 4}, (int) StageType::parallel);
    ASSERT_GE (rack, 0);
    ASSERT_EQ (p.addParallelBranch (rack), 1);

    auto& branches = stage (rack).branches;
    stage (rack).branchNames[0] = "grave";
    branches[0].vol = -4.0f;
    load ({branchStage (rack, 0), 0, 1}, 3.0f);
    stage (rack).branchNames[1] = "aigu";
    branches[1].pan = 0.5f;
    branches[1].mute = true;

    p.pushAllToParameters();
    const auto before = p.createSnapshot();
    const int steps = p.getNumUndoSteps();
    ASSERT_TRUE (p.swapParallelBranches (rack, 0, 1));
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (p.getNumUndoSteps(), steps + 1);

    EXPECT_EQ (stage (rack).branchNames[0], "aigu");
    EXPECT_EQ (branches[0].pan.load(), 0.5f);
    EXPECT_TRUE (branches[0].mute);
    EXPECT_EQ (p.getUnit ({branchStage (rack, 0), 0, 1}).instance, nullptr);
    EXPECT_EQ (stage (rack).branchNames[1], "grave");
    EXPECT_EQ (branches[1].vol.load(), -4.0f);
    EXPECT_FALSE (branches[1].mute);
    EXPECT_NE (p.getUnit ({branchStage (rack, 1), 0, 1}).instance, nullptr);
    EXPECT_EQ (p.getUnit ({branchStage (rack, 1), 0, 1}).gainDb.load(), 3.0f);
    EXPECT_POOL_SOUND (p);

    // Refused: the same branch, an inactive one, a stage that is no parallel rack.
    EXPECT_FALSE (p.swapParallelBranches (rack, 1, 1));
    EXPECT_FALSE (p.swapParallelBranches (rack, 0, 2));
    EXPECT_FALSE (p.swapParallelBranches (middle, 0, 1));

    ASSERT_TRUE (p.undo());
    ASSERT_TRUE (waitForLoads (p));
    p.pushAllToParameters();
    EXPECT_EQ (p.createSnapshot(), before);
}

namespace
{
/** The top-level "Stage" elements of the chain a processor writes, by slot. */
std::map<int, std::unique_ptr<juce::XmlElement>> slotsOf (PluginProcessor& p)
{
    std::map<int, std::unique_ptr<juce::XmlElement>> slots;
    if (auto doc = documentOf (p, false))
        if (auto* chain = doc->getChildByName ("Chain"))
            for (auto* st : chain->getChildWithTagNameIterator ("Stage"))
                slots[st->getIntAttribute ("index")] = std::make_unique<juce::XmlElement> (*st);
    return slots;
}
} // namespace

TEST_F (SlotMoves, ARackMovedDownKeepsItsContentWhenEveryPoolOrNestedStageIsTaken)
{
    struct Case
    {
        const char* what;
        std::function<void()> fillSlot1, fillOthers;
    };
    const Case cases[] = {
        {"all four parallel pools",
            [this]
            {
                p.setStageType (1, (int) StageType::parallel);
                ASSERT_EQ (p.addParallelBranch (1), 1);
                stage (1).branchNames[1] = "aigu";
                stage (1).branches[1].vol = -4.0f;
                load ({branchStage (1, 1), 0, 2}, 3.0f);
            },
            [this]
            {
                for (int s = 2; s < 5; ++s)
                    p.setStageType (s, (int) StageType::parallel);
            }},
        {"all 24 nested stages",
            [this]
            {
                p.setStageType (1, (int) StageType::simple);
                for (int outer = 0; outer < 3; ++outer)
                {
                    const int middle = p.addNestedRack ({1, 0, outer}, (int) StageType::simple);
                    ASSERT_GE (middle, 0);
                    for (int inner = 0; inner < 7; ++inner)
                        ASSERT_GE (p.addNestedRack ({middle, 0, inner}, outer == 1 ? (int) StageType::midSide : (int) StageType::simple), 0);
                    if (outer == 2)
                        load ({middle, 0, 7}, -5.0f);
                }
            },
            [] {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (int s = 0; s < numTopLevelSlots; ++s)
            p.clearStage (s);
        load ({0, -1, 0});
        c.fillSlot1();
        c.fillOthers();
        p.setStatusMessage ({});
        const auto before = slotsOf (p);

        // The "×" on slot 0: every rack after it moves one slot down through the document.
        p.clearAndCompactFrom (0);
        ASSERT_TRUE (waitForLoads (p));

        const auto after = slotsOf (p);
        EXPECT_EQ (after.size(), before.size() - 1);
        for (const auto& [index, element] : before)
        {
            if (index == 0)
                continue;
            ASSERT_EQ (after.count (index - 1), 1u) << index;
            auto moved = std::make_unique<juce::XmlElement> (*after.at (index - 1));
            moved->setAttribute ("index", index);
            EXPECT_TRUE (moved->isEquivalentTo (element.get(), false)) << index << "\n"
                                                                       << element->toString() << "\n"
                                                                       << moved->toString();
        }
        EXPECT_TRUE (p.getStatusMessage().isEmpty()) << p.getStatusMessage();
        EXPECT_POOL_SOUND (p);
    }
}

TEST_F (SlotMoves, AWedgedTwinKeepsTheSettingsOfTheRackThatMovesOntoIt)
{
    // The same plug-in at the same position of two racks of one type: a slot swap keeps both
    // instances and exchanges only their settings.
    const auto& desc = gainPlugin();
    for (int s = 0; s < 2; ++s)
    {
        p.setStageType (s, (int) StageType::simple);
        p.loadPluginAt ({s, 0, 0}, desc, makePluginState (QVTESTGAIN_BUNDLE, {}, s == 0 ? "healthy" : "wedged"), false, false);
    }
    ASSERT_TRUE (waitForLoads (p));
    auto& healthy = p.getUnit ({0, 0, 0});
    auto& wedged = p.getUnit ({1, 0, 0});
    auto* healthyPlugin = healthy.instance.get();
    auto* wedgedPlugin = wedged.instance.get();
    wedged.wedged = true; // a fault left it unusable: it is never called again

    const auto stateAt = [] (const std::map<int, std::unique_ptr<juce::XmlElement>>& slots, int slot)
    {
        auto* unit = slots.count (slot) != 0 ? slots.at (slot)->getChildByName ("Unit") : nullptr;
        return unit != nullptr ? unit->getStringAttribute ("state") : juce::String();
    };
    const auto before = slotsOf (p);
    ASSERT_TRUE (stateAt (before, 0).isNotEmpty());
    ASSERT_NE (stateAt (before, 0), stateAt (before, 1));

    ASSERT_TRUE (p.swapTopLevelSlots (0, 1));
    ASSERT_TRUE (waitForLoads (p));

    EXPECT_EQ (healthy.instance.get(), healthyPlugin);
    EXPECT_EQ (wedged.instance.get(), wedgedPlugin);
    EXPECT_EQ (tagOf (*healthyPlugin), "wedged");
    const auto after = slotsOf (p);
    EXPECT_EQ (stateAt (after, 0), stateAt (before, 1));
    EXPECT_EQ (stateAt (after, 1), stateAt (before, 0)); // the healthy rack's settings, saved with the wedged instance

    wedged.wedged = false; // lets the processor delete it
}
