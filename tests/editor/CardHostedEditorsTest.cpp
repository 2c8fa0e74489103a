/*
 * Exercises plug-in editors embedded inside the cards, in the mode that shows one at a time and in
 * the mode that shows them together. The processor holds the embedded editors under location keys,
 * the cards show them, and the plug-in editor's timer steps create them, fade them in and lay the
 * cards out. Tests therefore tick or pump until the fades settle before measuring heights. They
 * also cover who closes an editor and when, how the window grows for a wide one, and how wheel
 * notches move the card list.
 */
#include "EditorTestRig.h"
#include "XErrorTolerance.h"

#include "common/platform/ShiftWheelGrab.h"

using editortest::EditorRig;

namespace
{
/** How many editors of the test plug-in are alive, as the plug-in itself counts them. */
int liveEditorsOf (juce::AudioPluginInstance* plugin)
{
    // A missing plug-in or missing state gives -1, so an expected 0 proves that the plug-in is
    // there and has no editor open.
    auto xml = plugin != nullptr ? testsupport::PluginHost::getStateXml (*plugin) : nullptr;
    return xml != nullptr ? xml->getIntAttribute ("editors") : -1;
}

class CardHostedEditors : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
    }

    juce::AudioPluginInstance* pluginAt (int slot) { return processor.getStages()[(size_t) slot].unit.instance.get(); }

    // Changes one attribute of the plug-in's own state and writes the state back. It has to run
    // before a card creates the editor for the new width to apply from the start.
    void setEditorWidth (int slot, int width)
    {
        auto xml = testsupport::PluginHost::getStateXml (*pluginAt (slot));
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("editorWidth", width);
        testsupport::PluginHost::setStateXml (*pluginAt (slot), *xml);
    }

    // The mode is set before the editor is built, so the editor starts in it instead of switching
    // to it. The tests use 2 for one focused card and 3 for editors in several cards.
    PluginEditor& openInMode (int mode, int w = 1180, int h = 860)
    {
        processor.viewMode = mode;
        return openEditor (w, h);
    }


    static int shownCount (PluginEditor& ed)
    {
        int n = 0;
        for (int i = 0; i < numTopLevelSlots; ++i)
            n += ed.getCard (i).isHostedEditorShown() ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F (CardHostedEditors, FocusShowsOneEditorAtATimeAndKeepsTheOthers)
{
    install (QVTESTEDITOR_BUNDLE, 2);
    install (QVTESTEDITOR_BUNDLE, 4);
    auto& ed = openInMode (2);
    ed.runTimerTick();
    auto& third = ed.getCard (2);
    auto& fifth = ed.getCard (4);

    editortest::click (third.nameButton);
    EXPECT_EQ (ed.getFocusedCard(), 2);
    EXPECT_TRUE (third.isHostedEditorShown());
    ASSERT_NE (third.getHostedEditor(), nullptr);
    EXPECT_EQ (third.getHostedEditor()->getParentComponent(), &third);
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey ({2, -1, 0})), nullptr); // inside the card, not in a window

    editortest::click (fifth.nameButton);
    EXPECT_EQ (ed.getFocusedCard(), 4);
    EXPECT_FALSE (third.isHostedEditorShown());
    // The editor object stays alive inside the unfocused card, so showing it again needs no new
    // one.
    EXPECT_FALSE (third.getHostedEditor()->isVisible());
    EXPECT_TRUE (processor.hasEmbeddedEditor (makeEditorKey ({2, -1, 0}))); // hidden, but kept
    EXPECT_TRUE (fifth.isHostedEditorShown());
    EXPECT_FLOAT_EQ (ed.getHostedEditorDelay (4), 180.0f); // made for this click
    ASSERT_TRUE (editortest::settleFades (ed));
    const float s = ed.getUiScale();
    // An expanded card is 96 units of header, the editor's own pixels and 10 units below. The
    // editor height is not multiplied by the scale: at scale 1 a 300 pixel editor gives 406.
    EXPECT_EQ (fifth.getHeight(), juce::roundToInt (96.0f * s + (float) fifth.getHostedEditor()->getHeight() + 10.0f * s));

    editortest::click (third.nameButton);
    // An editor that already exists waits 60 before fading in, against 180 for one that has just
    // been made.
    EXPECT_FLOAT_EQ (ed.getHostedEditorDelay (2), 60.0f); // the processor still had it
    EXPECT_FALSE (fifth.isHostedEditorShown());
    auto& viewport = ed.getCardViewport();
    // Focusing scrolls the card to the top of the view, but not past the end of the content, and
    // not below 0 when the content is shorter than the view.
    EXPECT_EQ (viewport.getViewPositionY(), juce::jmax (0, juce::jmin (third.getY(), ed.getCardContent().getHeight() - viewport.getViewHeight())));

    // A second click on the focused card hides its editor.
    editortest::click (third.nameButton);
    EXPECT_EQ (ed.getFocusedCard(), -1);
    EXPECT_FALSE (third.isHostedEditorShown());

    // One editor per unit, however often it was shown.
    EXPECT_EQ (liveEditorsOf (pluginAt (2)), 1);
    EXPECT_EQ (liveEditorsOf (pluginAt (4)), 1);

    // Back to COMPACT, the processor lets go of every embedded editor.
    editortest::click (ed.compactButton);
    EXPECT_EQ (liveEditorsOf (pluginAt (2)), 0);
    EXPECT_EQ (liveEditorsOf (pluginAt (4)), 0);
    EXPECT_EQ (third.getHostedEditor(), nullptr);
}

TEST_F (CardHostedEditors, RackEmbedsOneEditorPerStepAndEachFadesIn)
{
    for (int slot = 0; slot < 4; ++slot)
        install (QVTESTEDITOR_BUNDLE, slot);
    auto& ed = openInMode (3);
    ed.runTimerTick();
    for (int step = 1; step <= 4; ++step)
    {
        // The timer tick before the loop already embedded the first editor, so an explicit update
        // is needed from the second step on.
        if (step > 1)
            ed.updateHostedEditors();
        EXPECT_EQ (shownCount (ed), step);
        // A newly embedded editor starts fully faded out, before any time has passed for its fade.
        EXPECT_FLOAT_EQ (ed.getHostedEditorFade (step - 1), 0.0f);
    }
    // With four plug-ins installed a further update finds nothing left to embed.
    ed.updateHostedEditors();
    EXPECT_EQ (shownCount (ed), 4);
    ASSERT_TRUE (editortest::settleFades (ed));
    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_EQ (liveEditorsOf (pluginAt (slot)), 1);
        EXPECT_TRUE (ed.getCard (slot).getHostedEditor()->isVisible());
    }
}

TEST_F (CardHostedEditors, ClosingTheEditorClosesTheEditorsInItsCards)
{
    for (int slot = 0; slot < 2; ++slot)
        install (QVTESTEDITOR_BUNDLE, slot);
    auto& ed = openInMode (3);
    // The tick embeds the first editor and the update after it the second.
    ed.runTimerTick();
    ed.updateHostedEditors();
    ASSERT_EQ (shownCount (ed), 2);
    // The processor outlives the editor: what it made for the cards must not outlive them.
    editor.reset();
    for (int slot = 0; slot < 2; ++slot)
    {
        EXPECT_EQ (liveEditorsOf (pluginAt (slot)), 0);
        EXPECT_FALSE (processor.hasEmbeddedEditor (makeEditorKey ({ slot, -1, 0 })));
    }
    // The callback must be cleared as well, or the processor would later call into an editor that
    // no longer exists.
    EXPECT_EQ (processor.onEmbeddedEditorClosing, nullptr);
}

TEST_F (CardHostedEditors, RemovingThePluginCollapsesItsCard)
{
    install (QVTESTEDITOR_BUNDLE, 0);
    install (QVTESTGAIN_BUNDLE, 1);
    auto& ed = openInMode (3);
    ed.runTimerTick();
    auto& card = ed.getCard (0);
    ASSERT_NE (card.getHostedEditor(), nullptr);
    ASSERT_TRUE (editortest::settleFades (ed));

    processor.removePlugin ({0, -1, 0});
    // No tick has run yet, so the card must drop its pointer during the removal itself; the height
    // follows at the next tick, when the card shrinks to its collapsed 60 units.
    EXPECT_EQ (card.getHostedEditor(), nullptr); // let go as the processor closed it
    EXPECT_FALSE (processor.hasEmbeddedEditor (0));
    ed.runTimerTick();
    EXPECT_EQ (card.getHeight(), juce::roundToInt (60.0f * ed.getUiScale()));
}

TEST_F (CardHostedEditors, AHiddenHeaderGoesAsTheEditorFadesIn)
{
    install (QVTESTEDITOR_BUNDLE, 0);
    for (const bool hide : {false, true})
    {
        SCOPED_TRACE (hide ? "header hidden" : "header shown");
        processor.hideHeader = hide;
        auto& ed = openInMode (3);
        ed.runTimerTick();
        ASSERT_TRUE (editortest::settleFades (ed));
        // A last tick after the fades lets the layout reach its final heights, since the header
        // goes as the editor fades in.
        ed.runTimerTick();
        const float s = ed.getUiScale();
        auto& card = ed.getCard (0);
        const int editorH = card.getHostedEditor()->getHeight();
        const float gap = 6.0f * s;
        // At scale 1 with a 300 pixel editor the card is 406 high with its header and 300 without.
        // The next card then starts at 412 or directly at 300, as the gap of 6 goes too.
        const float expectedH = hide ? (float) editorH : 96.0f * s + (float) editorH + 10.0f * s;
        EXPECT_EQ (card.getHeight(), juce::roundToInt (expectedH));
        EXPECT_EQ (ed.getCard (1).getY(), juce::roundToInt (expectedH + (hide ? 0.0f : gap)));
        EXPECT_EQ (card.nameButton.getHeight() > 0, ! hide);
        EXPECT_EQ (card.getHostedEditor()->getY(), hide ? 0 : juce::roundToInt (96.0f * s));
        editor.reset();
    }
}

TEST_F (CardHostedEditors, AWideEditorGrowsTheWindowAndTheUsersSizeIsKept)
{
    install (QVTESTEDITOR_BUNDLE, 0);
    setEditorWidth (0, 1400);
    auto& ed = openInMode (3, 1180, 700);
    // The editor needs a place on a real display, because the growth is limited by that display's
    // user area.
    ed.addToDesktop (0);
    ed.setVisible (true);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (ed.getScreenBounds());
    ASSERT_NE (display, nullptr);
    const int maxW = juce::jmin (3200, display->userArea.getWidth()), maxH = juce::jmin (2200, display->userArea.getHeight());

    ASSERT_TRUE (testsupport::pumpUntil ([&ed]
        { return ed.isGrownForHostedEditors(); },
        3000));
    // The scale is taken from the grown size, as the margins in the expected width are scaled
    // after growth.
    const float s = juce::jmin ((float) ed.getHeight() / 700.0f, (float) ed.getWidth() / 1000.0f);
    // On a display with enough room the height becomes 800, so the scale is 800 / 700, about
    // 1.143. The margins round to 16 and 71, and the width is 1400 + 16 + 71 + 8 = 1495.
    EXPECT_EQ (ed.getWidth(), juce::jmin (maxW, 1400 + juce::roundToInt (14.0f * s) + juce::roundToInt (62.0f * s) + 8));
    EXPECT_EQ (ed.getHeight(), juce::jmin (800, maxH));
    EXPECT_EQ (ed.getSizeBeforeGrowth(), juce::Point<int> (1180, 700));

    // Closing the grown editor keeps the user's size for the next one.
    editor.reset();
    EXPECT_EQ (processor.uiW, 1180);
    EXPECT_EQ (processor.uiH, 700);

    // COMPACT gives the size back at once.
    auto& again = openInMode (3, 1180, 700);
    again.addToDesktop (0);
    ASSERT_TRUE (testsupport::pumpUntil ([&again]
        { return again.isGrownForHostedEditors(); },
        3000));
    // No messages are pumped after this click, so the old size must be restored within the click
    // itself.
    editortest::click (again.compactButton);
    EXPECT_EQ (again.getWidth(), 1180);
    EXPECT_EQ (again.getHeight(), 700);
}

TEST_F (CardHostedEditors, OneNotchScrollsTheCardsByItsSteps)
{
    for (int slot = 0; slot < 6; ++slot)
        install (QVTESTEDITOR_BUNDLE, slot);
    auto& ed = openInMode (3, 1000, 600);
    // Editors are embedded one per step, so six cards need at least six ticks before the content
    // has its full height.
    for (int k = 0; k < 8; ++k)
        ed.runTimerTick();
    ASSERT_TRUE (editortest::settleFades (ed));
    ed.runTimerTick();
    auto& bar = ed.getCardViewport().getVerticalScrollBar();
    // The list must be long enough for moves from 400 in both directions without meeting an end.
    ASSERT_GT (bar.getMaximumRangeLimit(), 1000.0);
    const double step = bar.getSingleStepSize();

    struct Case
    {
        float notches;
        double expectedMove;
    };
    // One notch moves 4.6875 steps, and a negative notch scrolls down. A turn of -0.05 would come
    // to about 0.23 steps, so the expected 1.0 shows that a small turn still moves one whole step.
    for (const auto c : {Case{-1.0f, 4.6875}, Case{-2.0f, 9.375}, Case{1.0f, -4.6875}, Case{-0.05f, 1.0}})
    {
        SCOPED_TRACE (c.notches);
        ed.getCardViewport().setViewPosition (0, 400);
        const double before = bar.getCurrentRangeStart();
        ed.scrollCards (c.notches);
        EXPECT_NEAR (bar.getCurrentRangeStart() - before, c.expectedMove * step, 1.0);
    }
}

TEST_F (CardHostedEditors, AShiftWheelTakenWhileNoCardShowsAnEditorIsDropped)
{
    install (QVTESTEDITOR_BUNDLE, 0);
    for (int slot = 1; slot < 8; ++slot)
        install (QVTESTGAIN_BUNDLE, slot);
    auto& ed = openInMode (2, 1000, 600);
    ed.runTimerTick();
    auto& bar = ed.getCardViewport().getVerticalScrollBar();
    ASSERT_GT (bar.getMaximumRangeLimit() - bar.getCurrentRangeSize(), 100.0);
    const double step = bar.getSingleStepSize();
    // Goes back to the top, records one notch down (-120) as the wheel hook would, then lets the
    // editor collect it. The order matters, since the poll handles what was noted before it.
    const auto turnDown = [&ed]
    {
        ed.getCardViewport().setViewPosition (0, 0);
        platform::shiftwheel::noteTaken (-120);
        ed.pollHookedWheel();
    };

    turnDown();
    EXPECT_EQ (bar.getCurrentRangeStart(), 0.0);

    // Once a card shows its editor a notch scrolls by its steps, and no more: the amount
    // taken before was not kept for later.
    editortest::click (ed.getCard (0).nameButton);
    ASSERT_TRUE (ed.getCard (0).isHostedEditorShown());
    turnDown();
    // Had the first notch been kept, the list would have moved 9.375 steps here.
    EXPECT_NEAR (bar.getCurrentRangeStart(), 4.6875 * step, 1.0);
}
