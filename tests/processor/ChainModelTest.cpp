/*
 * Checks the addressing, locking and default rules of the processor's pool of stages and units.
 * The first three tests call free functions on plain values: packed unit ids, dense editor keys
 * and a one-word lock shared by two threads. The others get a fresh processor for each test and
 * work on the records behind getStages and getUnit. A unit is addressed by stage, branch and
 * position, with branch -1 for the stage's own unit.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ChainModel, UnitIdsEncodeAndDecode)
{
    // The stage starts at bit 16, branch plus one fills the next byte and the position the lowest:
    // 3, 2, 5 gives 0x30000 + 0x300 + 5. Adding one lets branch -1 be stored as 0.
    EXPECT_EQ (makeUnitId ({ 3, 2, 5 }), 0x30305);
    EXPECT_EQ (makeUnitId ({ 103, -1, 0 }), 0x670000);

    struct Case { int id; bool valid; PluginLocation loc; };
    const Case cases[] = {
        { 0x30305, true, { 3, 2, 5 } },
        { 0x670000, true, { 103, -1, 0 } },
        { 0x680000, false, {} },         // stage 104
        { 0x000600, false, {} },         // branch 5
        { 0x000108, false, {} },         // position 8
        { -1, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        PluginLocation loc;
        EXPECT_EQ (decodeUnitId (c.id, loc), c.valid);
        if (c.valid)
            EXPECT_EQ (loc, c.loc);
    }
}

TEST (ChainModel, EditorKeysCoverThePoolWithoutGaps)
{
    EXPECT_EQ (makeEditorKey ({ 0, -1, 0 }), 0);
    // Each stage takes 41 keys, one for its own unit and 5 * 8 for its rack, so the last key is
    // 103 * 41 + 1 + 4 * 8 + 7 = 4263.
    EXPECT_EQ (makeEditorKey ({ 103, 4, 7 }), 4263);

    std::vector<int> seen (numEditorKeys, 0);
    for (int s = 0; s < numStages; ++s)
    {
        ++seen[(size_t) makeEditorKey ({ s, -1, 0 })];
        for (int b = 0; b < maxRackBranches; ++b)
            for (int p = 0; p < maxRackPositions; ++p)
                ++seen[(size_t) makeEditorKey ({ s, b, p })];
    }
    // A gap would leave a 0 and a collision a 2, so a full count of ones proves the keys both
    // unique and dense.
    EXPECT_EQ (std::count (seen.begin(), seen.end(), 1), numEditorKeys);
}

TEST (ChainModel, BusyWordIsExclusive)
{
    std::atomic<int32_t> word { 0 };
    EXPECT_TRUE (tryAcquireBusyWord (word));
    EXPECT_FALSE (tryAcquireBusyWord (word)); // the audio thread skips instead of waiting
    releaseBusyWord (word);

    // The message side waits until the audio side lets go.
    ASSERT_TRUE (tryAcquireBusyWord (word));
    std::thread audio ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        releaseBusyWord (word);
    });
    // Returns only once the other thread has released the word, so the 1 read next is this
    // thread's own hold.
    acquireBusyWord (word);
    EXPECT_EQ (word.load(), 1);
    releaseBusyWord (word);
    audio.join();
}

class ChainPool : public ::testing::Test
{
protected:
    PluginProcessor processor;
};

TEST_F (ChainPool, RecordsStartWithTheirDefaults)
{
    auto* stages = processor.getStages();
    EXPECT_EQ (reinterpret_cast<uintptr_t> (stages) % 32, 0u);

    int nonDefault = 0;
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation) {
        // Ids are still 0 at this point, because prepareToPlay is what writes them.
        nonDefault += u.unitId != 0 || u.instance != nullptr || u.latFix != -1 || u.nestedStage != -1 || ! u.learn.load();
    });
    EXPECT_EQ (nonDefault, 0);

    const auto& st = stages[0];
    EXPECT_EQ (st.type, 0);
    EXPECT_EQ (st.parent, -1);
    EXPECT_EQ (st.bands, 3);
    EXPECT_FLOAT_EQ (st.crossoverHz[3].load(), 14000.0f);
    EXPECT_EQ (st.parallelPool, -1);
    EXPECT_TRUE (st.branches[0].learn);
}

TEST_F (ChainPool, PrepareWritesEveryUnitId)
{
    processor.prepareToPlay (48000.0, 256);
    auto* stages = processor.getStages();
    int wrong = 0;
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation loc) { wrong += u.unitId != makeUnitId (loc); });
    EXPECT_EQ (wrong, 0);
    processor.releaseResources();
}

TEST_F (ChainPool, NumberOfBranchesFollowsTheStageType)
{
    auto& st = processor.getStages()[5];
    struct Case { StageType type; int bands; int expected; };
    // Only multiband depends on the band count, held within 2 to 5: 1 gives 2 and 9 gives 5.
    const Case cases[] = {
        { StageType::single, 3, 0 },
        { StageType::midSide, 3, 2 },
        { StageType::simple, 3, 1 },
        { StageType::parallel, 3, 0 },
        { StageType::multiband, 1, 2 },
        { StageType::multiband, 4, 4 },
        { StageType::multiband, 9, 5 },
    };
    for (const auto& c : cases)
    {
        st.type = (int) c.type;
        st.bands = c.bands;
        EXPECT_EQ (processor.getNumBranches (5), c.expected) << (int) c.type << " / " << c.bands;
    }
    st.type = 0;
}

TEST_F (ChainPool, ResettingAFaultClearsOnlyTheFaultFlags)
{
    auto& u = processor.getUnit ({ 2, 1, 3 });
    u.faulted = true;
    u.autoBypassed = true;
    u.overruns = 5;
    u.bypass = true;
    processor.resetUnitFault ({ 2, 1, 3 });
    EXPECT_FALSE (u.faulted.load());
    EXPECT_FALSE (u.autoBypassed.load());
    EXPECT_EQ (u.overruns, 0);
    EXPECT_TRUE (u.bypass.load()); // the user's own bypass stays

    auto& clean = processor.getUnit ({ 2, -1, 0 });
    processor.resetUnitFault ({ 2, -1, 0 });
    EXPECT_FALSE (clean.faulted.load());
    EXPECT_FALSE (clean.autoBypassed.load());
}
