// The page of a parallel rack and its branch strips, on a live editor.
#include "editor/EditorTestRig.h"

#include "editor/Palette.h"
#include "editor/RenderSupport.h"
#include "views/PluginEditorParallelView.h"
#include "processor/Parameters.h"
#include "views/PluginEditorRackView.h"

using editortest::click;
using editortest::EditorRig;

namespace
{
// The labels hold accents and arrows, which juce::String's plain char constructor doesn't decode.
const auto u8 = [] (const char* t) { return juce::String::fromUTF8 (t); };

// Fixture for a parallel rack in slot 0. Tests change the processor directly or through the page's
// controls, then call rebuild() or a timer tick before reading what the page shows.
class ParallelPage : public EditorRig
{
protected:
    /** A parallel rack in slot 0 with that many active branches, its page open. */
    PluginEditor::ParallelView& openRack (int branches, int w = 1180, int h = 860)
    {
        // The type is set before branches are counted or added. The loop only tops up: a rack that
        // already has enough branches keeps them all.
        processor.setStageType (0, (int) StageType::parallel);
        while (processor.countParallelBranches (0) < branches)
            processor.addParallelBranch (0);
        auto& ed = openEditor (w, h);
        ed.openRackView (0);
        return ed.getParallelView();
    }

    // A reference to the live record, so what a test writes here is what the page reads at its
    // next rebuild.
    StageRecord& rack() { return processor.getStages()[0]; }

    // Builds an event in c's own coordinates. The same point serves as the current and the
    // mouse-down position, so the event's own offset from the drag start is zero even in a drag. A
    // handler therefore has to work from positions it stored at mouseDown.
    juce::MouseEvent event (juce::Component& c, juce::Point<float> at, bool dragged, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto t0 = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, t0, at, t0, 1, dragged);
    }
};

TEST_F (ParallelPage, OpensFromItsCardWithHeaderAndLatency)
{
    auto& page = openRack (2);
    EXPECT_TRUE (page.isVisible());
    EXPECT_FALSE (editor->getRackView().isVisible());
    EXPECT_EQ (page.backButton.getButtonText(), u8 ("←  CHAÎNE"));
    // 2048 samples at 48 kHz: 2048 / 48000 = 42.67 ms, shown with one decimal.
    rack().latency = 2048;
    EXPECT_EQ (page.getLatencyText(), "42.7 ms");
    processor.setRateAndBufferSizeDetails (0.0, editortest::rigBlock);
    EXPECT_EQ (page.getLatencyText(), "42.7 ms"); // 48 kHz assumed
    click (page.backButton);
    EXPECT_EQ (editor->getOpenRackStage(), -1);
    EXPECT_FALSE (page.isVisible());
}

// The slot changes through the processor, without telling the editor. The timer tick has to notice
// it: another kind of rack switches the page, an empty slot closes it.
TEST_F (ParallelPage, TheOpenPageFollowsTheKindOfItsRack)
{
    openRack (2);
    processor.clearStage (0);
    processor.setStageType (0, (int) StageType::simple); // as an undo could
    editor->runTimerTick();
    EXPECT_FALSE (editor->getParallelView().isVisible());
    EXPECT_TRUE (editor->getRackView().isVisible());
    EXPECT_EQ (editor->getRackView().getShownStage(), 0);
    processor.clearStage (0);
    editor->runTimerTick();
    EXPECT_EQ (editor->getOpenRackStage(), -1);
    EXPECT_FALSE (editor->getRackView().isVisible());
}

TEST_F (ParallelPage, StripsFollowTheActiveBranchesAndTheAddButton)
{
    auto& page = openRack (3);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (page.getStrip (i) != nullptr, i < 3) << i;
    EXPECT_TRUE (page.addButton.isVisible());

    // The click goes through the page, which unfolds the new strip; branches added through the
    // processor, like the first three, stay folded.
    click (page.addButton);
    ASSERT_NE (page.getStrip (3), nullptr);
    EXPECT_TRUE (page.getStrip (3)->unfolded); // added here: unfolded at once
    EXPECT_FALSE (page.getStrip (0)->unfolded);

    // Sixteen branches fill the rack. They are added through the processor, so the page learns of
    // them only at rebuild().
    while (processor.countParallelBranches (0) < 16)
        processor.addParallelBranch (0);
    page.rebuild();
    EXPECT_FALSE (page.addButton.isVisible());
    EXPECT_FALSE (page.addButton.isEnabled());

    click (page.getStrip (5)->removeButton);
    page.rebuild();
    // Index 5 stays empty although branches 6 to 15 are still active: removing a branch doesn't
    // shift the later ones down, and it frees room for the add button.
    EXPECT_EQ (page.getStrip (5), nullptr);
    EXPECT_TRUE (page.addButton.isVisible());
}

// Branches 1 and 3 get different names and a volume, to show that the settings travel with the
// name. The drop target exists only while the drag lasts, and the whole swap counts as one undo
// step.
TEST_F (ParallelPage, DraggingARowOntoAnotherSwapsTheBranchesInOneStep)
{
    auto& page = openRack (4);
    rack().branchNames[1] = "Grave";
    rack().branches[1].vol.store (-6.0f);
    rack().branchNames[3] = "Aigu";
    page.rebuild();
    // Page positions are in scaled pixels, so the horizontal offset of 5 is multiplied by the
    // interface scale. The row rectangles are scaled already.
    const float s = editor->getUiScale();
    const auto from = page.getBranchRow (1), to = page.getBranchRow (3);
    const int undoBefore = processor.getNumUndoSteps();

    page.mouseDown (event (page, {5.0f * s, from.getCentreY()}, false));
    page.mouseDrag (event (page, {5.0f * s, to.getCentreY()}, true));
    EXPECT_EQ (page.getDropTarget(), 3);
    // The release carries no modifiers, since the button is no longer down.
    page.mouseUp (event (page, {5.0f * s, to.getCentreY()}, true, {}));
    EXPECT_EQ (page.getDropTarget(), -1);
    EXPECT_EQ (rack().branchNames[1], "Aigu");
    EXPECT_EQ (rack().branchNames[3], "Grave");
    EXPECT_FLOAT_EQ (rack().branches[3].vol.load(), -6.0f);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);

    // Released on its own row, or where no row is: nothing.
    page.mouseDown (event (page, {5.0f * s, from.getCentreY()}, false));
    // Two pixels below the centre is still the same row, so the drop has nothing to swap and must
    // not leave an empty undo step.
    page.mouseDrag (event (page, {5.0f * s, from.getCentreY() + 2.0f}, true));
    page.mouseUp (event (page, {5.0f * s, from.getCentreY() + 2.0f}, true, {}));
    EXPECT_EQ (rack().branchNames[1], "Aigu");
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);
}

TEST_F (ParallelPage, APressCountsForARowWithinThreePixels)
{
    auto& page = openRack (2);
    const auto row = page.getBranchRow (0);
    // Two pixels above the row is inside the margin, four is outside. The first row is used
    // because no row above it could claim the press.
    EXPECT_EQ (page.branchAt (row.getY() - 2.0f), 0);
    EXPECT_EQ (page.branchAt (row.getY() - 4.0f), -1);
    EXPECT_EQ (page.branchAt (row.getBottom() + 2.0f), 0);
    EXPECT_EQ (page.branchAt (page.getBranchRow (1).getCentreY()), 1);
}

// Two folded branches fit the page, so the wheel must leave the offset at zero. Twelve unfolded
// ones overflow it, which gives the offset a range to be clamped to.
TEST_F (ParallelPage, WheelScrollsOnlyLongContentAndFoldingClampsTheOffset)
{
    auto& page = openRack (2, 1000, 700);
    const auto wheel = [&] (float dy)
    {
        juce::MouseWheelDetails d{};
        d.deltaY = dy;
        page.mouseWheelMove (event (page, {300.0f, 200.0f}, false, {}), d);
    };
    wheel (-1.0f);
    EXPECT_EQ (page.getScrollOffset(), 0.0f);

    while (processor.countParallelBranches (0) < 12)
        processor.addParallelBranch (0);
    page.rebuild();
    // The flag is written directly, without the fold button's handler, so the layout follows only
    // at the rebuild() below.
    for (int i = 0; i < 12; ++i)
        page.getStrip (i)->unfolded = true;
    page.rebuild();
    ASSERT_GT (page.getContentHeight(), page.getBranchArea().getHeight());
    // Fifty notches go well past the end; the offset must stop at content height minus visible
    // height.
    for (int i = 0; i < 50; ++i)
        wheel (-1.0f);
    const float largest = page.getContentHeight() - page.getBranchArea().getHeight();
    EXPECT_NEAR (page.getScrollOffset(), largest, 0.01f);

    click (page.getStrip (11)->foldButton);
    // The right-hand side is the content height before folding, since largest was that height
    // minus the area's.
    EXPECT_LT (page.getContentHeight(), largest + page.getBranchArea().getHeight());
    // The old offset would now lie past the end, so it has to shrink with the content. The jmax
    // covers content that fits entirely, where the offset is zero.
    EXPECT_NEAR (page.getScrollOffset(), juce::jmax (0.0f, page.getContentHeight() - page.getBranchArea().getHeight()), 0.01f);
}

TEST_F (ParallelPage, UnfoldedBranchShowsItsCardsPlusOne)
{
    auto& page = openRack (1);
    // Branches of a parallel rack are addressed as stages of their own, in blocks of
    // branchesPerPool: pool 0 starts at firstBranchStage, pool 1 at firstBranchStage +
    // branchesPerPool. Branch 0 is the first stage of its block.
    const int branchStage = firstBranchStage + branchesPerPool * rack().parallelPool;
    juce::String error;
    // Position 1 is left empty on purpose: the number of cards must follow the last occupied
    // position, not the number of plug-ins.
    for (const int pos : {0, 2})
    {
        auto plugin = testsupport::PluginHost::load (QVTESTGAIN_BUNDLE, error, editortest::rigRate, editortest::rigBlock, false);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (processor.installPluginInstance ({branchStage, 0, pos}, std::move (plugin)));
    }
    auto& strip = *page.getStrip (0);
    page.rebuild();
    // A folded strip still owns its card components; they are only hidden.
    EXPECT_FALSE (strip.getCard (0)->isVisible());
    click (strip.foldButton);
    page.rebuild();
    const float s = editor->getUiScale();
    for (int k = 0; k < 8; ++k)
    {
        SCOPED_TRACE (k);
        // The last plug-in sits at position 2, so cards 0 to 2 show, plus card 3 as the free place
        // after it.
        EXPECT_EQ (strip.getCard (k)->isVisible(), k <= 3);
        // Even cards are 46 units high and odd ones 41.4, times the scale. One pixel of tolerance
        // absorbs the rounding to whole component sizes.
        if (k <= 3)
            EXPECT_NEAR ((float) strip.getCard (k)->getHeight(), (k % 2 == 0 ? 46.0f : 41.4f) * s, 1.0f);
    }
    EXPECT_EQ (strip.getCard (0)->getLocation().stage, branchStage);
}

// Slot index 2 goes with the parameter "slot3_bypass", whose numbering starts at one. The raw
// value is read to show that the click reaches the host's parameter and not just the button's
// look.
TEST_F (ParallelPage, BypassOfATopLevelRackMovesItsHostParameterInOneStep)
{
    openEditor (1180, 860);
    processor.setStageType (2, (int) StageType::parallel);
    editor->openRackView (2);
    auto& page = editor->getParallelView();
    const auto* raw = processor.getParameterTree().getRawParameterValue ("slot3_bypass");
    ASSERT_NE (raw, nullptr);
    const int undoBefore = processor.getNumUndoSteps();
    click (page.bypassButton);
    EXPECT_GT (raw->load(), 0.5f);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);
}

// Pan is shown as a rounded percentage with the side in front, G for negative and D for positive.
// 0.004 is 0.4 %, which rounds to 0 and reads C, while -0.006 rounds to 1. The size is rounded
// without its sign: 12.5 % gives 13 on both sides.
TEST (BranchStripText, PanReadsLeftCentreRight)
{
    const struct
    {
        double value;
        const char* text;
    } cases[] = {{0.004, "C"}, {-0.004, "C"}, {-0.25, "G 25"}, {1.0, "D 100"}, {-0.006, "G 1"}, {0.125, "D 13"}, {-0.125, "G 13"}};
    for (const auto& c : cases)
        EXPECT_EQ (formatPan (c.value), c.text) << c.value;
}

TEST_F (ParallelPage, BranchStripShowsDefaultsAndRenamesInOneStep)
{
    auto& page = openRack (3);
    page.rebuild();
    auto& strip = *page.getStrip (2);
    // Default names count from one, so branch index 2 reads "Branche 3".
    EXPECT_EQ (strip.nameLabel.getText(), "Branche 3");
    EXPECT_TRUE (strip.learnButton.getToggleState());
    EXPECT_EQ (strip.volumeSlider.getValue(), 0.0);
    EXPECT_EQ (strip.panSlider.getTextFromValue (strip.panSlider.getValue()), "C");

    // Goes through the label's own editor, as a user would. The ASSERT only leaves this lambda,
    // not the test.
    const auto rename = [&] (const juce::String& text)
    {
        strip.nameLabel.showEditor();
        ASSERT_NE (strip.nameLabel.getCurrentTextEditor(), nullptr);
        strip.nameLabel.getCurrentTextEditor()->setText (text, false);
        page.rebuild(); // an edit under way is not overwritten
        EXPECT_EQ (strip.nameLabel.getCurrentTextEditor()->getText(), text);
        // The argument is "discard changes", so false commits the text.
        strip.nameLabel.hideEditor (false);
    };
    const int undoBefore = processor.getNumUndoSteps();
    rename ("Saturation");
    EXPECT_EQ (rack().branchNames[2], "Saturation");
    rename ("");
    // The empty name is stored as it is; the default is only what the label shows in its place, so
    // clearing a name also brings the default back.
    EXPECT_EQ (rack().branchNames[2], "");
    page.rebuild();
    EXPECT_EQ (strip.nameLabel.getText(), "Branche 3");
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 2);
}

// Each case pairs a button with the flag it must change and its colour when lit. The flag is read
// through a function, after the click, because a value copied into the table would be stale.
TEST_F (ParallelPage, BranchTogglesStoreTheirFlagAfterAnUndoStep)
{
    auto& page = openRack (2);
    page.rebuild();
    auto& strip = *page.getStrip (1);
    auto& state = rack().branches[1];
    const struct
    {
        juce::TextButton* button;
        std::function<bool()> flag;
        juce::Colour on;
    } cases[] = {{&strip.muteButton, [&] { return (bool) state.mute; }, Palette::amber},
        {&strip.soloButton, [&] { return (bool) state.solo; }, Palette::accent},
        {&strip.polarityButton, [&] { return (bool) state.invert; }, Palette::amber}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button->getButtonText());
        const int undoBefore = processor.getNumUndoSteps();
        click (*c.button);
        EXPECT_TRUE (c.flag());
        EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);
        EXPECT_EQ (c.button->findColour (juce::TextButton::buttonOnColourId), c.on);
    }

    // While Learn runs, a lit L is amber until its branch settles.
    processor.learnOn.store (true);
    page.rebuild();
    EXPECT_EQ (strip.learnButton.findColour (juce::TextButton::buttonOnColourId), Palette::amber);
    state.learnSettled.store (true);
    page.rebuild();
    EXPECT_EQ (strip.learnButton.findColour (juce::TextButton::buttonOnColourId), Palette::accent);

    // Learn off while learning also drops the convergence.
    processor.learnConverged.store (true);
    click (strip.learnButton);
    EXPECT_FALSE ((bool) state.learn);
    EXPECT_FALSE (processor.learnConverged.load());
    processor.learnOn.store (false);
}

// The eight drag events each move the volume, but the gesture from mouseDown to mouseUp may add
// one undo step only. The double click that follows resets the volume to 0 dB and is a step of its
// own.
TEST_F (ParallelPage, ADragOfTheVolumeIsOneUndoStep)
{
    auto& page = openRack (1);
    page.rebuild();
    auto& slider = page.getStrip (0)->volumeSlider;
    const float y = (float) slider.getHeight() / 2.0f;
    const int undoBefore = processor.getNumUndoSteps();
    slider.mouseDown (event (slider, {10.0f, y}, false));
    // Moves from x = 20 to x = 90 in steps of 10, ending where the release happens.
    for (int i = 1; i <= 8; ++i)
        slider.mouseDrag (event (slider, {10.0f + 10.0f * (float) i, y}, true));
    slider.mouseUp (event (slider, {90.0f, y}, true, {}));
    EXPECT_NE (rack().branches[0].vol.load(), 0.0f);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);

    slider.mouseDoubleClick (event (slider, {40.0f, y}, false));
    EXPECT_EQ (rack().branches[0].vol.load(), 0.0f);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 2);
}

// Sets up a mute, a pan, an accented name and an unfolded strip, so that one picture shows several
// states at once.
TEST_F (ParallelPage, SnapshotWithFourBranches)
{
    auto& page = openRack (4);
    rack().branches[1].mute = true;
    rack().branches[2].pan.store (-0.4f);
    rack().branchNames[3] = u8 ("Parallèle lourde");
    page.rebuild();
    page.getStrip (0)->unfolded = true;
    for (int i = 0; i < 3; ++i)
        editor->runTimerTick();
    const auto image = editortest::renderComponent (*editor);
    EXPECT_FALSE (editortest::isBlank (image));
    EXPECT_TRUE (editortest::writeSnapshot (image, "rack-parallel"));
}
} // namespace
