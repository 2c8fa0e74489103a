// The editor's layout as numbers: header controls, mode row, card columns, level strip and the
// side meters at several sizes, and which cards and row controls the chain's content shows.
#include "EditorTestRig.h"
#include "analysis/AnalysisPanel.h"
#include "XErrorTolerance.h"
#include "common/platform/HostWindow.h"

using editortest::EditorRig;

namespace
{
// One window size and the bounds expected at it. Rectangles are x, y, width, height in the
// editor's own pixels.
struct HeaderCase
{
    int w, h;
    // The height in card0 stays 0 because a card's height comes from a division and is checked on
    // its own, with a tolerance.
    juce::Rectangle<int> plus, undo, rms, strip, card0, heading0;
};

// GoogleTest builds a new fixture object for each test. Within one test, though, the loops keep
// the same processor, so each pass has to set the fields it depends on before it opens an editor.
class EditorLayout : public EditorRig
{
};

TEST_F (EditorLayout, HeaderStripAndCardsScaleWithTheSmallerRatio)
{
    // The numbers follow from the margins. At s = 1 the plus button starts at 1000 - 24 - 56 = 920
    // and the strip at 700 - 16 - 80 = 604. In the wide case the header buttons move right by the
    // extra 1000 pixels but keep their size, so they hang on the right edge.
    const HeaderCase cases[] = {
        // s = 1: margins 24, header 72, buttons 36 high at y = 16.
        {1000, 700, {920, 16, 56, 36}, {254, 16, 32, 36}, {534, 16, 68, 36}, {24, 604, 952, 80}, {24, 128, 952, 0}, {24, 104, 952, 24}},
        // s = 1 still: the height ratio wins.
        {2000, 700, {1920, 16, 56, 36}, {1254, 16, 32, 36}, {1534, 16, 68, 36}, {24, 604, 1952, 80}, {24, 128, 1952, 0}, {24, 104, 1952, 24}},
        // s = 2: every length doubles.
        {2000, 1400, {1840, 32, 112, 72}, {508, 32, 64, 72}, {1068, 32, 136, 72}, {48, 1208, 1904, 160}, {48, 256, 1904, 0}, {48, 208, 1904, 48}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        auto& ed = openEditor (c.w, c.h);
        EXPECT_EQ (ed.plusButton.getBounds(), c.plus);
        EXPECT_EQ (ed.undoButton.getBounds(), c.undo);
        EXPECT_EQ (ed.rmsButton.getBounds(), c.rms);
        EXPECT_EQ (rectOf (ed.getLayoutRects().levelStripArea), c.strip);
        EXPECT_EQ (rectOf (ed.getLayoutRects().columnHeadingAreas[0]), c.heading0);
        // With one column and the analysis closed, the second heading and the side meters must be
        // empty rectangles, not leftovers that could still be painted.
        EXPECT_TRUE (ed.getLayoutRects().columnHeadingAreas[1].isEmpty());
        EXPECT_TRUE (ed.getLayoutRects().sideMeterAreas[0].isEmpty());
        const auto card0 = ed.getCard (0).getBounds();
        EXPECT_EQ (card0.withHeight (0), c.card0);
        // Eight rows share the body between the heading and the strip's margin.
        const float s = ed.getUiScale();
        // At s = 1 the body is 604 - 8 - 128 = 468 pixels, so a row is 58.5 high. Card bounds are
        // whole pixels, hence the tolerance of one.
        const float body = (float) c.strip.getY() - 8.0f * s - (float) c.card0.getY();
        EXPECT_NEAR ((float) card0.getHeight(), body / 8.0f, 1.0f);
        // Card 8 is the first of the second column, which is off here.
        EXPECT_TRUE (ed.getCard (8).getBounds().isEmpty());
        // Closing the editor leaves ed dangling, so nothing may use it after this. The next size
        // then starts from a new editor, not from one that was resized.
        editor.reset();
    }
}

TEST_F (EditorLayout, ModeRowAtUnitScale)
{
    auto& ed = openEditor (1000, 700);
    // The row starts at 72, right under the header, and ends at 100, four pixels above the column
    // headings. Buttons of one group touch (24 + 90 = 114), and a gap of 14 separates the tabs
    // from the view modes at 218.
    EXPECT_EQ (ed.chainTabButton.getBounds(), juce::Rectangle<int> (24, 72, 90, 28));
    EXPECT_EQ (ed.presetsTabButton.getBounds(), juce::Rectangle<int> (114, 72, 90, 28));
    EXPECT_EQ (ed.compactButton.getBounds(), juce::Rectangle<int> (218, 72, 96, 28));
    EXPECT_EQ (ed.focusButton.getBounds(), juce::Rectangle<int> (314, 72, 92, 28));
    EXPECT_EQ (ed.rackButton.getBounds(), juce::Rectangle<int> (406, 72, 92, 28));
    // This one hangs on the right margin: 848 + 128 = 976 = 1000 - 24.
    EXPECT_EQ (ed.columnButton.getBounds(), juce::Rectangle<int> (848, 72, 128, 28));
    // These two controls belong to the expanded modes. In compact mode they must take no space.
    EXPECT_TRUE (ed.hideHeaderButton.getBounds().isEmpty());
    EXPECT_TRUE (ed.foldChevron.getBounds().isEmpty());
}

TEST_F (EditorLayout, TwoColumnsOfEight)
{
    // The height ratio keeps s at 1, so the columns share 1100 - 48 = 1052 pixels. Less a gap of
    // 16, each gets 518, and the second starts at 24 + 518 + 16 = 558. The chain is empty, and a
    // timer tick may drop an empty second column, so the checks come before the test runs one.
    processor.cols2 = true;
    auto& ed = openEditor (1100, 700);
    const auto& r = ed.getLayoutRects();
    EXPECT_EQ (rectOf (r.columnHeadingAreas[0]), juce::Rectangle<int> (24, 104, 518, 24));
    EXPECT_EQ (rectOf (r.columnHeadingAreas[1]), juce::Rectangle<int> (558, 104, 518, 24));
    // Cards are numbered down the columns: i and i + 8 are neighbours in the same row.
    for (int i = 0; i < 8; ++i)
    {
        const auto left = ed.getCard (i).getBounds(), right = ed.getCard (i + 8).getBounds();
        EXPECT_EQ (left.getX(), 24);
        EXPECT_EQ (right.getX(), 558);
        EXPECT_EQ (left.getWidth(), 518);
        EXPECT_EQ (right.getWidth(), 518);
        EXPECT_EQ (left.getY(), right.getY());
    }
    EXPECT_EQ (ed.columnButton.getButtonText(), "RETIRER COL. 2");
    EXPECT_TRUE (ed.columnButton.isVisible());
}

TEST_F (EditorLayout, AnalysisNeedsSixHundredPixels)
{
    processor.anOpen = true;
    {
        // One pixel below the limit, the open flag alone has no effect: the level strip stays, no
        // side meters appear and the engine is not activated.
        auto& ed = openEditor (1000, 599);
        const float s = ed.getUiScale();
        EXPECT_TRUE (ed.getLayoutRects().sideMeterAreas[0].isEmpty());
        EXPECT_NEAR (ed.getLayoutRects().levelStripArea.getHeight(), 80.0f * s, 0.01f);
        EXPECT_FALSE (processor.analysisEngine.active.load());
        editor.reset();
    }
    // The limit itself counts as high enough. From here the side meters and the loudness area
    // replace the level strip.
    auto& ed = openEditor (1000, 600);
    const float s = ed.getUiScale();
    const auto& r = ed.getLayoutRects();
    EXPECT_TRUE (r.levelStripArea.isEmpty());
    ASSERT_FALSE (r.sideMeterAreas[0].isEmpty());
    EXPECT_NEAR (r.sideMeterAreas[0].getWidth(), 56.0f * s, 0.01f);
    // The expected value reduces to 1000 - 24 s, so the last meter ends exactly at the right
    // margin.
    EXPECT_NEAR (r.sideMeterAreas[1].getRight(), 24.0f * s + (1000.0f - 48.0f * s), 0.01f);
    EXPECT_FALSE (r.loudnessArea.isEmpty());
    EXPECT_TRUE (processor.analysisEngine.active.load());
}

// The capture's rings and levels exist only while the analysis shows: ANALYSE builds them,
// MIX and closing the editor give them back.
TEST_F (EditorLayout, TheAnalysisHoldsItsMemoryOnlyWhileItShows)
{
    auto& engine = processor.analysisEngine;
    auto& ed = openEditor (1000, 700);
    EXPECT_FALSE (engine.isPrepared());

    // JUCE's triggerClick only posts the click. The button reacts once the message loop runs, so
    // each of these calls needs the dispatch that follows it before anything is checked.
    ed.analyseButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (engine.isPrepared());
    EXPECT_TRUE (engine.active.load());

    ed.mixButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (engine.isPrepared());
    EXPECT_FALSE (engine.active.load());

    // The analysis is opened a second time so that closing the editor, and not MIX, is what has to
    // release the engine.
    ed.analyseButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (engine.isPrepared());
    editor.reset();
    EXPECT_FALSE (engine.isPrepared());
}

TEST_F (EditorLayout, RestoredSizeIsHeldToTheEditorsLimits)
{
    // Each tuple is the requested size, then the expected one. Width is held to 760..3200 and
    // height to 520..2200, each on its own: 5000 x 100 becomes 3200 x 520. The last case lies
    // inside the limits and must pass unchanged.
    for (auto [w, h, ew, eh] : {std::tuple{5000, 100, 3200, 520}, std::tuple{10, 9000, 760, 2200}, std::tuple{1180, 860, 1180, 860}})
    {
        auto& ed = openEditor (w, h);
        EXPECT_EQ (ed.getWidth(), ew);
        EXPECT_EQ (ed.getHeight(), eh);
        // The limited size is written back to the processor, so the out-of-range values do not
        // remain there.
        EXPECT_EQ (processor.uiW, ew);
        EXPECT_EQ (processor.uiH, eh);
        editor.reset();
    }

    // A state restored while the editor is open brings its size, held to the same limits.
    auto& ed = openEditor (1180, 860);
    for (auto [w, h, ew, eh] : {std::tuple{1500, 900, 1500, 900}, std::tuple{9000, 100, 3200, 520}})
    {
        processor.uiW = w;
        processor.uiH = h;
        // The flag asks the editor to take up the restored fields, and the tick below is where it
        // does so.
        processor.viewModeReapply = true;
        ed.runTimerTick();
        EXPECT_EQ (ed.getWidth(), ew);
        EXPECT_EQ (ed.getHeight(), eh);
        EXPECT_EQ (processor.uiW, ew);
    }
}

TEST_F (EditorLayout, StripColumnStacksWithoutOverlapAtEverySize)
{
    // Status, info line and readouts follow each other inside the strip and each is at least
    // as high as its text; only a strip too low for the four readouts falls back to one line.
    for (auto [w, h] : {std::pair{760, 520}, std::pair{1180, 860}, std::pair{1400, 860}, std::pair{2400, 1400}})
    {
        auto& ed = openEditor (w, h);
        const auto strip = ed.getLayoutRects().levelStripArea;
        ASSERT_FALSE (strip.isEmpty());
        // The layout is computed for both cases by argument, so no real status message has to be
        // raised.
        for (bool status : {false, true})
        {
            SCOPED_TRACE (juce::String (w) + " x " + juce::String (h) + (status ? " with status" : ""));
            const auto column = ed.layoutStripColumn (status);
            EXPECT_EQ (column.status.isEmpty(), ! status);
            if (status)
                EXPECT_GE (column.status.getHeight() + 0.01f, column.statusFont.getHeight());
            // Without a status its rectangle has no height, so the info line moves up to where the
            // status would have started. Y plus height covers both cases.
            EXPECT_NEAR (column.info.getY(), column.status.getY() + column.status.getHeight(), 0.01f);
            EXPECT_GE (column.info.getHeight() + 0.01f, column.infoFont.getHeight());
            EXPECT_NEAR (column.readouts.getY(), column.info.getBottom(), 0.01f);
            EXPECT_LE (column.readouts.getBottom(), strip.getBottom() + 0.01f);
            // The fallback must depend on the readouts' height alone. At 520 high either form is
            // accepted; from 860 up the four readouts must fit.
            EXPECT_EQ (column.readoutsAsLine, column.readouts.getHeight() < PluginEditor::getLoudnessReadoutsMinHeight());
            if (h >= 860)
                EXPECT_FALSE (column.readoutsAsLine);
        }
        editor.reset();
    }
}

TEST_F (EditorLayout, ChainShowsUsedSlotsPlusOneFreeSlot)
{
    auto& ed = openEditor (1000, 700);
    // Counts visible cards over all top-level slots, so a stray card beyond the expected range is
    // noticed too.
    auto visibleCards = [&ed]
    {
        int n = 0;
        for (int i = 0; i < numTopLevelSlots; ++i)
            n += ed.getCard (i).isVisible() ? 1 : 0;
        return n;
    };
    // An empty chain still offers its one free slot.
    EXPECT_EQ (visibleCards(), 1);
    EXPECT_FALSE (ed.columnButton.isVisible());

    // Empty slots before the last used one count as well: with only slot 4 filled, cards 0 to 4
    // show plus the free card 5, six in all.
    install (QVTESTGAIN_BUNDLE, 4);
    // The editor picks up changes to the chain on its timer tick, so the cards are counted after
    // one.
    ed.runTimerTick();
    EXPECT_EQ (visibleCards(), 6);
    EXPECT_TRUE (ed.getCard (5).isVisible());
    EXPECT_FALSE (ed.getCard (6).isVisible());
}

TEST_F (EditorLayout, SecondColumnComesWithContentAndStaysWhileUsed)
{
    auto& ed = openEditor (1000, 700);
    // Slot 11 is the fourth of the second column. The tick then turns the column on and widens the
    // editor from 1000 to 1100.
    install (QVTESTGAIN_BUNDLE, 11);
    ed.runTimerTick();
    EXPECT_TRUE (processor.cols2);
    EXPECT_EQ (ed.getWidth(), 1100);
    EXPECT_TRUE (ed.getCard (11).isVisible());
    EXPECT_FALSE (ed.columnButton.isEnabled());

    // Calls the method directly, past the disabled button: a column in use must be kept there too,
    // with a status message giving the reason.
    ed.setSecondColumn (false);
    EXPECT_TRUE (processor.cols2);
    EXPECT_TRUE (processor.getStatusMessage().startsWith ("Colonne 2 non vide"));

    processor.clearStage (11);
    // Once slot 11 is empty, the tick removes the column without another request.
    ed.runTimerTick();
    EXPECT_FALSE (processor.cols2);
    EXPECT_FALSE (ed.getCard (8).isVisible());
}

TEST_F (EditorLayout, ExpandedModesMoveTheCardsIntoTheViewport)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1000, 700);
    editortest::click (ed.focusButton);
    EXPECT_EQ (processor.viewMode, 2);
    EXPECT_TRUE (ed.focusButton.getToggleState());
    // In the expanded modes the cards have another parent, so their bounds are relative to that
    // parent and no longer to the editor. Compact mode must hand them back.
    EXPECT_NE (ed.getCard (0).getParentComponent(), &ed);
    EXPECT_TRUE (ed.getCard (0).expanded);
    EXPECT_TRUE (ed.getLayoutRects().levelStripArea.isEmpty());
    EXPECT_TRUE (ed.hideHeaderButton.isVisible());
    EXPECT_TRUE (ed.foldChevron.isVisible());
    EXPECT_EQ (ed.getCard (0).getHeight(), 96);

    editortest::click (ed.compactButton);
    EXPECT_EQ (processor.viewMode, 0);
    EXPECT_EQ (ed.getCard (0).getParentComponent(), &ed);
    EXPECT_FALSE (ed.getCard (0).expanded);
    EXPECT_FALSE (ed.hideHeaderButton.isVisible());
}

TEST_F (EditorLayout, ExpandedCardsAreAsHighAsWhatTheyHold)
{
    // A plug-in's card has the header band for its editor; a rack card and the free card
    // after it keep the height of a row.
    install (QVTESTGAIN_BUNDLE, 0);
    // Slot 0 holds a plug-in and slot 1 a rack, so card 2 is the free one and card 3 must stay
    // hidden.
    processor.setStageType (1, (int) StageType::multiband);
    for (const int mode : {2, 3})
        for (auto [w, h] : {std::pair{760, 520}, std::pair{1180, 860}, std::pair{2400, 1400}})
        {
            SCOPED_TRACE (juce::String (mode) + ": " + juce::String (w) + " x " + juce::String (h));
            processor.viewMode = mode;
            auto& ed = openEditor (w, h);
            ed.runTimerTick();
            const float s = ed.getUiScale();
            ASSERT_TRUE (ed.getCard (2).isVisible());
            EXPECT_FALSE (ed.getCard (3).isVisible());
            EXPECT_EQ (ed.getCard (0).getHeight(), juce::roundToInt (96.0f * s));
            EXPECT_EQ (ed.getCard (1).getHeight(), juce::roundToInt (60.0f * s));
            EXPECT_EQ (ed.getCard (2).getHeight(), juce::roundToInt (60.0f * s));
            EXPECT_EQ (ed.getCard (0).getY(), 0);
            // Cards are 6 s apart: 96 + 6 = 102, then 102 + 60 + 6 = 168. Each position is rounded
            // once from the full sum. At s = 0.743, 102 s gives 76, while rounding 96 s and 6 s
            // separately would give 71 + 4 = 75.
            EXPECT_EQ (ed.getCard (1).getY(), juce::roundToInt (102.0f * s));
            EXPECT_EQ (ed.getCard (2).getY(), juce::roundToInt (168.0f * s));
            editor.reset();
        }
}

TEST_F (EditorLayout, ARestoredEnlargedAnalysisShowsThePanelAndItsWayBack)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    // The flags are set only to be captured in the state block; restore clears them again before
    // loading it.
    processor.anOpen = true;
    processor.anFull = true;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto restore = [this, &state]
    {
        // Clearing both flags first means that a true anFull afterwards can only come from the
        // state. The wait ends after 2000 ms at the latest, so callers assert the flag before
        // going on.
        processor.anOpen = processor.anFull = false;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        testsupport::pumpUntil ([this]
            { return processor.anFull; },
            2000);
    };
    // Enlarged, the analysis panel fills the body, and its GRAND button brings the chain back.
    const auto expectUsable = [this] (PluginEditor& ed)
    {
        ed.runTimerTick();
        EXPECT_TRUE (ed.isAnalysisEnlarged());
        auto& panel = ed.getAnalysisPanel();
        EXPECT_TRUE (panel.isShowing());
        EXPECT_GT (panel.getHeight(), ed.getHeight() / 2);
        EXPECT_TRUE (panel.enlargeButton.isShowing());
        EXPECT_TRUE (ed.getLayoutRects().sideMeterAreas[0].getHeight() > 0.0f);
        editortest::click (panel.enlargeButton);
        EXPECT_FALSE (ed.isAnalysisEnlarged());
        EXPECT_TRUE (ed.getCard (0).isShowing());
        EXPECT_GT (ed.getCard (0).getHeight(), 20);
        EXPECT_TRUE (ed.compactButton.isShowing());
    };

    // Restored before the editor opens, and while it is open.
    restore();
    ASSERT_TRUE (processor.anFull);
    {
        SCOPED_TRACE ("opened on it");
        auto& ed = openEditor (1180, 860);
        // A component without a parent counts as showing only when it has a desktop window of its
        // own, and expectUsable checks isShowing.
        ed.addToDesktop (0);
        ed.setVisible (true);
        expectUsable (ed);
        editor.reset();
    }
    // The second editor must open on the plain chain, so that the restore reaches it while it is
    // already open.
    processor.anOpen = processor.anFull = false;
    auto& ed = openEditor (1180, 860);
    ed.addToDesktop (0);
    ed.setVisible (true);
    restore();
    ASSERT_TRUE (processor.anFull);
    SCOPED_TRACE ("restored under it");
    expectUsable (ed);
}

TEST_F (EditorLayout, GrandGrowsTheEditorAndTheHostWindowAndGivesTheSizeBack)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_GE (area.getWidth(), 1400) << "needs a large screen (xvfb-run -s \"-screen 0 1600x1200x24\")";
    ASSERT_GE (area.getHeight(), 1000);
    // On a display area of 1600 x 1200 this gives 1472 x 1056.
    const int grownW = (int) (0.92 * area.getWidth()), grownH = (int) (0.88 * area.getHeight());

    struct Case
    {
        int w, h, enlargedW, enlargedH;
    };
    // The editor grows to 92 % x 88 % of the display, and never shrinks on the way.
    for (const auto& c : {Case{1000, 700, grownW, grownH}, Case{grownW + 20, 900, grownW + 20, grownH}, Case{grownW + 20, grownH + 20, grownW + 20, grownH + 20}})
    {
        // The three cases grow both sides, only the height, and neither, since a side already past
        // the target is kept.
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        processor.anOpen = true;
        processor.anFull = false;
        auto& ed = openEditor (c.w, c.h);
        // The host's window around the editor, with a frame of its own.
        juce::Component host;
        // The frame is 20 pixels left, right and below and 40 above, which gives the 40 and 60
        // added to the editor's size here and in outerW and outerH.
        host.setBounds (30, 50, c.w + 40, c.h + 60);
        // Adding a child in JUCE passes no ownership: the editor still belongs to the rig and is
        // taken out of host before it is closed.
        host.addChildComponent (ed);
        ed.setTopLeftPosition (20, 40);
        ed.setVisible (true);
        host.addToDesktop (juce::ComponentPeer::windowIsResizable);
        host.setVisible (true);
        testsupport::pumpMessages (100);
        const auto window = platform::findTopLevelWindow ((uint64_t) (juce::pointer_sized_uint) host.getPeer()->getNativeHandle());
        ASSERT_NE (window, 0u);
        // Reads the bounds from the windowing system instead of from host, so the test sees what
        // happened to the real window.
        const auto hostWindow = [window]
        {
            platform::WindowBounds b;
            EXPECT_TRUE (platform::getWindowBounds (window, b));
            return juce::Rectangle<int> (b.x, b.y, b.width, b.height);
        };
        const auto before = hostWindow();

        editortest::click (ed.getAnalysisPanel().enlargeButton);
        EXPECT_TRUE (ed.isAnalysisEnlarged());
        EXPECT_EQ (ed.getBounds().getWidth(), c.enlargedW);
        EXPECT_EQ (ed.getBounds().getHeight(), c.enlargedH);
        // Past the second request (500 ms later, for a host that resized its window its own way),
        // the window holds the editor and its frame, centred on the display.
        testsupport::pumpMessages (700);
        const int outerW = c.enlargedW + 40, outerH = c.enlargedH + 60;
        // With the area at 0, 0 and 1600 x 1200, the first case gives a window of 1512 x 1116 at
        // 44, 42. The window is centred even when the editor's size does not change.
        const juce::Rectangle<int> expected (area.getX() + (area.getWidth() - outerW) / 2, area.getY() + (area.getHeight() - outerH) / 2, outerW, outerH);
        EXPECT_EQ (hostWindow().toString(), expected.toString());

        editortest::click (ed.getAnalysisPanel().enlargeButton);
        EXPECT_FALSE (processor.anFull);
        EXPECT_EQ (ed.getWidth(), c.w);
        EXPECT_EQ (ed.getHeight(), c.h);
        // The processor must hold the normal size again, not the enlarged one.
        EXPECT_EQ (processor.uiW, c.w);
        EXPECT_EQ (processor.uiH, c.h);
        // Waits out the delayed request once more, so that a late resize would show up in the
        // comparison below.
        testsupport::pumpMessages (700);
        EXPECT_EQ (hostWindow().toString(), before.toString()) << "back to its size and its place";
        host.removeChildComponent (&ed);
        editor.reset();
    }
}

TEST_F (EditorLayout, FoldingTheModeRowInFocusLeavesOnlyTheChevron)
{
    // Set before opening, because the chevron has bounds only in an expanded mode and could not be
    // clicked in compact.
    processor.viewMode = 2;
    auto& ed = openEditor (1000, 700);
    editortest::click (ed.foldChevron);
    // The fold is not assumed to finish within the click, so the loop runs until the editor
    // reports it complete; the assert below catches a timeout.
    testsupport::pumpUntil ([&]
        { return ed.isHeaderFullyFolded(); },
        2000);
    ASSERT_TRUE (ed.isHeaderFullyFolded());
    ed.runTimerTick();
    EXPECT_TRUE (ed.chainTabButton.getBounds().isEmpty());
    EXPECT_TRUE (ed.compactButton.getBounds().isEmpty());
    EXPECT_TRUE (ed.columnButton.getBounds().isEmpty());
    // The chevron has to survive the fold, ending at the right margin, 1000 - 24 = 976.
    EXPECT_FALSE (ed.foldChevron.getBounds().isEmpty());
    EXPECT_EQ (ed.foldChevron.getRight(), 976);
    // The header shrinks to half its height while folded.
    EXPECT_EQ (ed.plusButton.getY(), 8);
}
} // namespace
