#include "processor/ChainTestSupport.h"

using namespace chaintest;

namespace
{
class UndoRedo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearDataFolder();
        processor.prepareToPlay (48000.0, 256);
        processor.loadPluginAt (slot0, describe (QVTESTGAIN_BUNDLE), makePluginState (QVTESTGAIN_BUNDLE, {}, "first"), false, false);
        ASSERT_TRUE (waitForLoads (processor));
    }
    void TearDown() override { clearDataFolder(); }

    /** One user edit: a gain change inside its own transaction, then the timer's report of
        it to the host parameter, as happens between two user actions. */
    void editGain (float db)
    {
        processor.beginEdit();
        processor.getUnit (slot0).gainDb.store (db);
        processor.endEdit();
        processor.syncChainToParameters();
    }

    float gain() { return processor.getUnit (slot0).gainDb.load(); }

    const PluginLocation slot0{0, -1, 0};
    PluginProcessor processor;
};
} // namespace

TEST_F (UndoRedo, UndoAndRedoRestoreTheExactDocuments)
{
    std::vector<juce::MemoryBlock> documents{processor.createSnapshot()};
    for (float db : {-1.0f, -2.5f, 3.0f})
    {
        editGain (db);
        documents.push_back (processor.createSnapshot());
    }
    auto* instance = processor.getUnit (slot0).instance.get();

    for (int i = 2; i >= 0; --i)
    {
        ASSERT_TRUE (processor.undo());
        EXPECT_EQ (processor.createSnapshot(), documents[(size_t) i]) << i;
    }
    EXPECT_FALSE (processor.undo());
    EXPECT_EQ (gain(), 0.0f);

    for (int i = 1; i <= 3; ++i)
    {
        ASSERT_TRUE (processor.redo());
        EXPECT_EQ (processor.createSnapshot(), documents[(size_t) i]) << i;
    }
    EXPECT_FALSE (processor.redo());
    EXPECT_EQ (gain(), 3.0f);
    EXPECT_EQ (processor.getUnit (slot0).instance.get(), instance); // never reloaded
}

TEST_F (UndoRedo, EditsThatChangeNothingAreNotRecordedTwice)
{
    editGain (-1.0f);
    editGain (-2.0f);
    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (processor.getNumUndoSteps(), 1);
    EXPECT_EQ (processor.getNumRedoSteps(), 1);

    // A click that sets the gain it already has: its snapshot differs from the step below
    // it, so it is recorded once, and it ends the redo history.
    editGain (gain());
    EXPECT_EQ (processor.getNumUndoSteps(), 2);
    EXPECT_EQ (processor.getNumRedoSteps(), 0);

    // The same click again records a snapshot identical to the last one: no new step.
    editGain (gain());
    editGain (gain());
    EXPECT_EQ (processor.getNumUndoSteps(), 2);
}

TEST_F (UndoRedo, FortyOneEditsKeepTheLastForty)
{
    const int before = processor.getNumUndoSteps();
    std::vector<juce::MemoryBlock> documents;
    for (int i = 1; i <= 41; ++i)
    {
        documents.push_back (processor.createSnapshot());
        editGain ((float) i * 0.5f - 12.0f);
    }
    EXPECT_EQ (processor.getNumUndoSteps(), 40);
    juce::ignoreUnused (before);

    int undone = 0;
    while (processor.undo())
        ++undone;
    EXPECT_EQ (undone, 40);
    EXPECT_EQ (processor.createSnapshot(), documents[1]); // the state before the first edit is gone
}

TEST_F (UndoRedo, OneUserActionIsOneStepHoweverManyEditsItMakes)
{
    const int before = processor.getNumUndoSteps();
    processor.resetAllGains(); // touches every unit of the pool
    EXPECT_LE (processor.getNumUndoSteps(), before + 1);

    editGain (5.0f);
    const int afterEdit = processor.getNumUndoSteps();
    processor.beginEdit();
    processor.clearStage (3);
    processor.removePlugin ({4, -1, 0});
    processor.getUnit (slot0).gainDb.store (-7.0f);
    processor.endEdit();
    EXPECT_EQ (processor.getNumUndoSteps(), afterEdit + 1);
    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (gain(), 5.0f);
}

TEST_F (UndoRedo, UndoingALoadRemovesThePlugin)
{
    processor.loadPlugin ({1, -1, 0}, describe (QVTESTGAIN_BUNDLE));
    ASSERT_TRUE (waitForLoads (processor));
    ASSERT_NE (processor.getUnit ({1, -1, 0}).instance, nullptr);

    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (processor.getUnit ({1, -1, 0}).instance, nullptr);
    EXPECT_FALSE (processor.getUnit ({1, -1, 0}).hasPlugin.load());
    ASSERT_TRUE (processor.redo());
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_NE (processor.getUnit ({1, -1, 0}).instance, nullptr);
}

TEST_F (UndoRedo, UndoBringsBackThePluginsSettingsWithoutReloadingIt)
{
    auto* instance = processor.getUnit (slot0).instance.get();
    editGain (-4.0f);
    testsupport::PluginHost::setParameter (*instance, "gain", 0.9f); // edited in the plug-in's own editor

    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (processor.getUnit (slot0).instance.get(), instance);
    EXPECT_EQ (gain(), 0.0f);
    EXPECT_NEAR (testsupport::PluginHost::findParameter (*instance, "gain")->getValue(), 60.0f / 84.0f, 1e-4f);
    EXPECT_EQ (tagOf (*instance), "first");
}

TEST_F (UndoRedo, UndoSwitchesLearnOff)
{
    editGain (1.0f);
    processor.setLearnActive (true);
    ASSERT_TRUE (processor.undo());
    EXPECT_FALSE (processor.learnOn.load());

    PluginProcessor empty;
    EXPECT_FALSE (empty.undo());
    EXPECT_FALSE (empty.redo());
}

TEST_F (UndoRedo, ABSwitchesBetweenTwoChainsAndEachSwitchCanBeUndone)
{
    auto* instance = processor.getUnit (slot0).instance.get();
    const auto a = processor.createSnapshot();

    // The first switch gives B a copy of A.
    ASSERT_TRUE (processor.switchAB());
    EXPECT_EQ (processor.getActiveAbSlot(), 1);
    EXPECT_TRUE (processor.isAbSlotFilled (0));
    EXPECT_TRUE (processor.isAbSlotFilled (1));
    EXPECT_EQ (processor.createSnapshot(), a);

    editGain (-9.0f);
    testsupport::PluginHost::setParameter (*instance, "gain", 0.3f);
    const auto b = processor.createSnapshot();

    ASSERT_TRUE (processor.switchAB());
    EXPECT_EQ (processor.getActiveAbSlot(), 0);
    EXPECT_EQ (processor.createSnapshot(), a);
    EXPECT_EQ (processor.getUnit (slot0).instance.get(), instance); // same plug-in: settings switch in place

    ASSERT_TRUE (processor.switchAB());
    EXPECT_EQ (processor.createSnapshot(), b);

    ASSERT_TRUE (processor.undo()); // the switch itself is one step
    EXPECT_EQ (processor.createSnapshot(), a);
}

TEST_F (UndoRedo, UndoAndRedoBringBackTheActiveABSlotWithTheChain)
{
    const auto a = processor.createSnapshot();
    ASSERT_TRUE (processor.switchAB());
    editGain (-9.0f);
    const auto b = processor.createSnapshot();
    ASSERT_TRUE (processor.switchAB()); // A live again, B holds the edit

    // Undoing the switch brings back the edited B, live in slot B.
    ASSERT_TRUE (processor.undo());
    EXPECT_EQ (processor.createSnapshot(), b);
    EXPECT_EQ (processor.getActiveAbSlot(), 1);

    // So the next switch stores B where it belongs and A is still there.
    ASSERT_TRUE (processor.switchAB());
    EXPECT_EQ (processor.getActiveAbSlot(), 0);
    EXPECT_EQ (processor.createSnapshot(), a);
    ASSERT_TRUE (processor.switchAB());
    EXPECT_EQ (processor.createSnapshot(), b);

    // Back over both switches and the edit: the copy of A that was live in B.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (processor.undo()) << i;
    EXPECT_EQ (processor.createSnapshot(), a);
    EXPECT_EQ (processor.getActiveAbSlot(), 1);
    ASSERT_TRUE (processor.redo());
    EXPECT_EQ (processor.createSnapshot(), b);
    EXPECT_EQ (processor.getActiveAbSlot(), 1);
}
