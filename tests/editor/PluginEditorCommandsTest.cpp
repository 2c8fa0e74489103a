// What the header commands and the cards do to the processor, what the cards show of it, and
// what the meters read for a known signal.
#include "EditorTestRig.h"

#include "RenderSupport.h"
#include "XErrorTolerance.h"
#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "processor/Parameters.h"

using editortest::click;
using editortest::EditorRig;

namespace
{
// A test typically acts on a control, checks the processor at once, and calls runTimerTick()
// before it looks at the buttons and cards again. The tick is what carries the processor's state
// back to them, so a check of their look placed before it may still see the previous state.
class EditorCommands : public EditorRig
{
protected:
    // Reads the parameter's value in its own units, not normalised to 0..1. The ID must exist in
    // the tree, because the returned pointer is used without a check.
    float raw (const juce::String& id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    /** A drag of the mouse across a component, from one x to another at mid height. */
    static void drag (juce::Component& c, float fromX, float toX)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto t0 = juce::Time::getCurrentTime();
        const juce::Point<float> start (fromX, (float) c.getHeight() / 2.0f);
        auto event = [&] (juce::Point<float> at, bool dragged, juce::ModifierKeys mods)
        {
            // The events go straight to the component's handlers, so no real pointer moves. Each
            // carries the same press position and time, which a slider needs to work out the
            // distance dragged.
            return juce::MouseEvent (source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, t0, start, t0, 1, dragged);
        };
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        c.mouseDown (event (start, false, left));
        for (int i = 1; i <= 10; ++i)
            c.mouseDrag (event ({fromX + (toX - fromX) * (float) i / 10.0f, start.y}, true, left));
        // The tenth drag step already reaches the end position, so the release repeats it. The
        // release is marked as dragged even when both positions are equal, as in the drag that
        // moves nothing.
        c.mouseUp (event ({toX, start.y}, true, {}));
    }
};

TEST_F (EditorCommands, HeaderButtonsActOnTheProcessor)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1180, 860);

    click (ed.lufsButton);
    // The parameter holds the index of the chosen measure: 1 for LUFS and 2 for peak.
    // PluginEditor::readMeter takes the same indices.
    EXPECT_EQ ((int) raw (ParameterIds::measure), 1);
    ed.runTimerTick();
    // The tick lights the button of the chosen measure and leaves the others dark.
    EXPECT_TRUE (ed.lufsButton.getToggleState());
    EXPECT_FALSE (ed.rmsButton.getToggleState());
    click (ed.peakButton);
    EXPECT_EQ ((int) raw (ParameterIds::measure), 2);

    click (ed.learnButton);
    EXPECT_TRUE (processor.learnOn.load());
    // The caption and the toggle state follow learnOn at the next tick, so the button offers
    // "STOP" while learning runs.
    ed.runTimerTick();
    EXPECT_EQ (ed.learnButton.getButtonText(), "STOP");
    EXPECT_TRUE (ed.learnButton.getToggleState());
    click (ed.learnButton);
    EXPECT_FALSE (processor.learnOn.load());
    ed.runTimerTick();
    EXPECT_EQ (ed.learnButton.getButtonText(), "LEARN");

    click (ed.bypassButton);
    EXPECT_GT (raw (ParameterIds::globalBypass), 0.5f);
    ed.runTimerTick();
    EXPECT_TRUE (ed.bypassButton.getToggleState());
    click (ed.bypassButton);
    EXPECT_LT (raw (ParameterIds::globalBypass), 0.5f);

    click (ed.abButton);
    EXPECT_EQ (processor.getActiveAbSlot(), 1);
    ed.runTimerTick();
    // The button passes the slot on in this property, which the look-and-feel reads to light one
    // of its two sides.
    EXPECT_EQ ((int) ed.abButton.getProperties()["abActive"], 1);
    click (ed.abButton);
    EXPECT_EQ (processor.getActiveAbSlot(), 0);
}

TEST_F (EditorCommands, UndoAndRedoFollowTheStacks)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1180, 860);
    ed.runTimerTick();
    EXPECT_FALSE (ed.undoButton.isEnabled());

    auto& unit = processor.getUnit ({0, -1, 0});
    // The snapshot has to be taken before the value changes, since undo goes back to what it
    // recorded: 0 dB here, with redo returning to 4 dB.
    processor.pushUndoSnapshot();
    unit.gainDb.store (4.0f);
    ed.runTimerTick();
    EXPECT_TRUE (ed.undoButton.isEnabled());

    click (ed.undoButton);
    EXPECT_FLOAT_EQ (unit.gainDb.load(), 0.0f);
    ed.runTimerTick();
    EXPECT_TRUE (ed.redoButton.isEnabled());
    click (ed.redoButton);
    EXPECT_FLOAT_EQ (unit.gainDb.load(), 4.0f);

    // A click that arrives before the timer disabled the button says so on the status line.
    while (processor.getNumUndoSteps() > 0)
        processor.undo();
    // Called directly: a posted click could meet the timer's disabling first.
    ed.undoButton.onClick();
    EXPECT_EQ (processor.getStatusMessage(), juce::String::fromUTF8 ("Rien à annuler."));
}

TEST_F (EditorCommands, SecondColumnButtonNeedsAFullFirstColumn)
{
    // Slots 0 to 7 fill the first column, so card 8, checked further down, is the first one of the
    // second column.
    for (int slot = 0; slot < 8; ++slot)
        install (QVTESTGAIN_BUNDLE, slot);
    auto& ed = openEditor (1000, 700);
    ed.runTimerTick();
    ASSERT_TRUE (ed.columnButton.isVisible());
    EXPECT_EQ (ed.columnButton.getButtonText(), "+ COLONNE");
    click (ed.columnButton);
    EXPECT_TRUE (processor.cols2);
    // Adding the column widens the editor from 1000 to 1100 px. The size, the new card and the
    // caption are checked without a tick, so the click itself has to update them.
    EXPECT_EQ (ed.getWidth(), 1100);
    EXPECT_TRUE (ed.getCard (8).isVisible());
    EXPECT_EQ (ed.columnButton.getButtonText(), "RETIRER COL. 2");
    click (ed.columnButton);
    EXPECT_FALSE (processor.cols2);
}

TEST_F (EditorCommands, CardsShowWhatTheUnitsHold)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1180, 860);
    auto& card = ed.getCard (0);
    auto& unit = processor.getUnit ({0, -1, 0});
    ed.runTimerTick();
    const auto name = unit.description.name;
    ASSERT_TRUE (name.isNotEmpty());
    EXPECT_EQ (card.nameButton.getButtonText(), name);
    EXPECT_TRUE (card.bypassButton.isVisible());
    EXPECT_TRUE (card.learnToggle.isVisible());
    EXPECT_TRUE (card.learnToggle.getToggleState());
    EXPECT_TRUE (card.gainSlider.isVisible());

    // A free slot shows an invitation in the dim text colour and hides the controls that need a
    // plug-in.
    auto& empty = ed.getCard (1);
    EXPECT_EQ (empty.nameButton.getButtonText(), "+  Ajouter un plug-in");
    EXPECT_FALSE (empty.bypassButton.isVisible());
    EXPECT_FALSE (empty.gainSlider.isVisible());
    EXPECT_EQ (empty.nameButton.findColour (juce::TextButton::textColourOffId), Palette::textDim);

    // Each case sets a state on the unit and clears it again. The second check of the plain name
    // makes sure the suffix does not outlive its cause, and gives the next case a clean start.
    struct StateCase
    {
        const char* what;
        std::function<void()> set, clear;
        juce::String suffix;
        bool bypassShown;
    };
    const StateCase cases[] = {
        {"fault", [&]
            { unit.faulted = true; },
            [&]
            { unit.faulted = false; },
            juce::String::fromUTF8 (" — ERREUR INTERNE : CONTOURNÉ"), false},
        {"overload", [&]
            { unit.autoBypassed = true; },
            [&]
            { unit.autoBypassed = false; },
            juce::String::fromUTF8 (" · TROP LENT : CONTOURNÉ"), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.set();
        ed.runTimerTick();
        EXPECT_EQ (card.nameButton.getButtonText(), name + c.suffix);
        // The two states differ here: an overload also lights the bypass button, while an internal
        // fault shows only in the name.
        EXPECT_EQ (card.bypassButton.getToggleState(), c.bypassShown);
        c.clear();
        ed.runTimerTick();
        EXPECT_EQ (card.nameButton.getButtonText(), name);
    }

    // Bypass and learn follow the slot parameter and the unit.
    processor.getParameterTree().getParameter (makeSlotBypassId (0))->setValueNotifyingHost (1.0f);
    // The slot's bypass is a parameter of the tree, but learn is a flag held by the unit. The card
    // has to read both places.
    unit.learn = false;
    ed.runTimerTick();
    EXPECT_TRUE (card.bypassButton.getToggleState());
    EXPECT_FALSE (card.learnToggle.getToggleState());

    // Learn running on the unit locks its gain slider.
    unit.learn = true;
    // Both flags are set for the slider to lock: learning runs for the whole processor, and this
    // unit takes part in it.
    processor.learnOn = true;
    ed.runTimerTick();
    EXPECT_FALSE (card.gainSlider.isEnabled());
    processor.learnOn = false;

    // A placeholder keeps the name of the plug-in it stands for.
    auto& other = processor.getUnit ({1, -1, 0});
    other.placeholder = true;
    // The name is expected from keptDescription, the copy that a placeholder holds on to, and not
    // from the unit's description.
    other.keptDescription.name = "Lointain";
    ed.runTimerTick();
    EXPECT_EQ (empty.nameButton.getButtonText(), juce::String::fromUTF8 ("NON RECHARGÉ — réglages conservés · Lointain"));
    EXPECT_EQ (empty.nameButton.findColour (juce::TextButton::textColourOffId), Palette::amber);
    EXPECT_FALSE (empty.bypassButton.isVisible());
    other.placeholder = false;
}

TEST_F (EditorCommands, RackButtonMakesTheChosenRack)
{
    ASSERT_TRUE (editortest::tolerateXErrors()); // the menu is a window of its own
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1180, 860);
    ed.runTimerTick();
    // A slot that already holds a plug-in does not offer a rack; the free slot next to it does.
    EXPECT_FALSE (ed.getCard (0).rackButton.isVisible());
    auto& card = ed.getCard (1);
    ASSERT_TRUE (card.rackButton.isVisible());

    // The click opens the menu; the choice arrives when it closes.
    card.rackButton.triggerClick();
    testsupport::pumpMessages (50);
    // The result is true only if a menu was open, so this also proves that the click opened one.
    // Closing it without a choice has to leave the stage as it was.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    testsupport::pumpMessages (50);
    EXPECT_EQ (processor.getStages()[1].type, (int) StageType::single);

    // Counted before both choices. The total of one step at the end shows that the choice 0, which
    // JUCE reports for a menu closed without a selection, recorded nothing and that making the
    // rack recorded exactly one.
    const int steps = processor.getNumUndoSteps();
    ed.handleRackTypeChoice ({1, -1, 0}, 0);
    EXPECT_EQ (processor.getStages()[1].type, (int) StageType::single);
    ed.handleRackTypeChoice ({1, -1, 0}, (int) StageType::multiband);
    EXPECT_EQ (processor.getStages()[1].type, (int) StageType::multiband);
    EXPECT_EQ (processor.getNumUndoSteps(), steps + 1);
    ed.runTimerTick();
    EXPECT_TRUE (card.nameButton.getButtonText().contains (juce::String::fromUTF8 ("MULTIBANDE · 3 bandes"))) << card.nameButton.getButtonText();
    EXPECT_FALSE (card.rackButton.isVisible());

    // An ID the menu does not have makes a mid-side rack; inside a rack the rack nests.
    ed.handleRackTypeChoice ({2, -1, 0}, 9);
    EXPECT_EQ (processor.getStages()[2].type, (int) StageType::midSide);
    ed.handleRackTypeChoice ({1, 0, 0}, (int) StageType::simple);
    const int nested = processor.getUnit ({1, 0, 0}).nestedStage;
    // A nested rack lives in the same stage list as the top-level slots, at an index after them.
    // The assertion also keeps a missing index from being used in the next line.
    ASSERT_GE (nested, numTopLevelSlots);
    EXPECT_EQ (processor.getStages()[nested].type, (int) StageType::simple);
}

TEST_F (EditorCommands, BypassClickAndGainDragLeaveOneUndoStepEach)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1180, 860);
    ed.runTimerTick();
    auto& card = ed.getCard (0);
    auto& unit = processor.getUnit ({0, -1, 0});

    const int before = processor.getNumUndoSteps();
    click (card.bypassButton);
    EXPECT_EQ (processor.getNumUndoSteps(), before + 1);
    EXPECT_GT (raw (makeSlotBypassId (0)), 0.5f);
    ed.runTimerTick();
    EXPECT_TRUE (card.bypassButton.getToggleState());

    ed.runTimerTick();
    ASSERT_TRUE (card.gainSlider.isEnabled());
    // The drag runs from 10 px inside the left end to 10 px inside the right end, so a narrow
    // slider would leave it hardly any distance.
    ASSERT_GT (card.gainSlider.getWidth(), 40);
    drag (card.gainSlider, 10.0f, (float) card.gainSlider.getWidth() - 10.0f);
    // The drag sends ten moves but may add only one step, so the snapshot belongs to the gesture
    // and not to each change of value.
    EXPECT_EQ (processor.getNumUndoSteps(), before + 2);
    EXPECT_GT (unit.gainDb.load(), 1.0f);
    EXPECT_FLOAT_EQ (unit.gainDb.load(), (float) card.gainSlider.getValue());

    // Undo takes back the latest edit first: the gain returns to 0 while the bypass stays on, and
    // the second undo releases the bypass.
    ASSERT_TRUE (processor.undo());
    EXPECT_FLOAT_EQ (unit.gainDb.load(), 0.0f);
    EXPECT_GT (raw (makeSlotBypassId (0)), 0.5f);
    ASSERT_TRUE (processor.undo());
    EXPECT_LT (raw (makeSlotBypassId (0)), 0.5f);

    // A press on the slider that moves nothing is no edit: no step, and redo survives it.
    ed.runTimerTick();
    const int steps = processor.getNumUndoSteps();
    // The two undos above left redo steps behind. A new edit would discard them, so their survival
    // shows that the motionless press was not recorded.
    ASSERT_GT (processor.getNumRedoSteps(), 0);
    drag (card.gainSlider, 30.0f, 30.0f);
    EXPECT_EQ (processor.getNumUndoSteps(), steps);
    EXPECT_GT (processor.getNumRedoSteps(), 0);
}

TEST_F (EditorCommands, TypedGainIsReadWithoutTheLocale)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1180, 860);
    ed.runTimerTick();
    auto& card = ed.getCard (0);
    auto& unit = processor.getUnit ({0, -1, 0});
    struct Typed
    {
        const char* text;
        float expected;
        bool accepted;
    };
    // The order matters, because the gain carries over from one case to the next: "-80" is limited
    // to -36, and the refused texts after it are expected to leave that value alone. A comma
    // counts as a decimal point, and spaces and the case of the unit are ignored. The last literal
    // is split because the digit 3 would otherwise be read as part of the hexadecimal escape.
    const Typed cases[] = {
        {"+2,5 dB", 2.5f, true},
        {"  -3DB ", -3.0f, true},
        {"50", 36.0f, true},
        {"-80", -36.0f, true},
        {"abc", -36.0f, false},
        {"-", -36.0f, false},
        {"\xe2\x88\x92"
         "3",
            -36.0f, false}, // the typographic minus sign
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const int steps = processor.getNumUndoSteps();
        card.gainEntry.setVisible (true);
        card.gainEntry.setText (juce::String::fromUTF8 (c.text), false);
        // Calls the handler of the return key directly, so the test needs no keyboard focus. The
        // entry closes whether or not the text was accepted.
        card.gainEntry.onReturnKey();
        EXPECT_FALSE (card.gainEntry.isVisible());
        EXPECT_FLOAT_EQ (unit.gainDb.load(), c.expected);
        // A value that had to be limited still counts as an edit and adds a step; a refused text
        // adds none.
        EXPECT_EQ (processor.getNumUndoSteps(), steps + (c.accepted ? 1 : 0));
    }
}

TEST_F (EditorCommands, MetersReadAMinus18DbfsSine)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1180, 860);
    // Before any audio has run there is no loudness to show, and both forms of the line give a
    // dash.
    EXPECT_EQ (formatR128Line (processor.getProgramMeter(), false), juce::String::fromUTF8 ("R128  –"));
    EXPECT_EQ (formatR128Line (processor.getProgramMeter(), true), juce::String::fromUTF8 ("R128  –"));

    playSine (-18.0f, 2.0);
    const float peak = PluginEditor::readMeter (processor.inputMeter, 2);
    const float rms = PluginEditor::readMeter (processor.inputMeter, 0);
    EXPECT_NEAR (peak, -18.0f, 0.2f);
    // The RMS level of a sine is its peak divided by the square root of 2, which is 3.01 dB lower:
    // -21.01 here.
    EXPECT_NEAR (rms, -18.0f - 3.01f, 0.3f);
    // This is stricter than the tolerance above, since the peak has to round to -18.0 at one
    // decimal.
    EXPECT_EQ (formatLevelValue (peak), "-18.0");
    // The gain plug-in at its default leaves the level unchanged.
    EXPECT_NEAR (PluginEditor::readMeter (processor.outputMeter, 2), peak, 0.2f);

    // The programme readouts and the LUFS meters measure the same steady sine.
    const auto* programme = processor.getProgramMeter();
    ASSERT_NE (programme, nullptr);
    EXPECT_NEAR (programme->momentaryLufs.load(), PluginEditor::readMeter (processor.outputMeter, 1), 0.5f);
    EXPECT_NEAR (programme->truePeakDb.load(), -18.0f, 0.3f);
    const auto line = formatR128Line (programme, false);
    EXPECT_TRUE (line.startsWith ("R128  M -")) << line;
    EXPECT_TRUE (line.contains ("TP -18.")) << line;

    // A level that is not a number is silence, never "nan".
    processor.inputMeter.peakDb.store (std::numeric_limits<float>::quiet_NaN());
    // The value is written into the meter directly, and readMeter has to turn it into a level at
    // or below -99 so that the formatter gives the infinity text.
    EXPECT_LE (PluginEditor::readMeter (processor.inputMeter, 2), -99.0f);
    EXPECT_EQ (formatLevelValue (PluginEditor::readMeter (processor.inputMeter, 2)), juce::String::fromUTF8 ("−∞"));

    // The loudness readouts are drawn, and a click on them asks the audio thread for a reset.
    editortest::renderComponent (ed);
    const auto area = ed.getLoudnessReadoutArea();
    ASSERT_FALSE (area.isEmpty());
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto at = area.getCentre();
    ed.mouseDown (juce::MouseEvent (source, at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &ed, &ed, now, at, now, 1, false));
    // No audio is played after the click, so the request is still pending when it is read.
    EXPECT_TRUE (processor.programmeResetRequested.load());
}
} // namespace

namespace
{
TEST_F (EditorCommands, ButtonsThatLeadToNoViewYetAreDisabledAndSaySo)
{
    install (QVTESTGAIN_BUNDLE, 0);
    // Together with the plug-in in slot 0 and the free slot 2, this gives the table one card of
    // each kind: plug-in, rack and free.
    processor.setStageType (1, (int) StageType::multiband);
    auto& ed = openEditor (1180, 860);
    ed.runTimerTick();
    const auto says = [] (const juce::String& tip)
    { return tip.contains ("pas encore disponible"); };

    struct Case
    {
        const char* what;
        juce::Button& button;
        bool enabled;
    };
    const Case cases[] = {
        {"PLUS", ed.plusButton, true},
        {"PRESETS", ed.presetsTabButton, true},
        {"name of a rack card", ed.getCard (1).nameButton, true},
        {"name of a free card", ed.getCard (2).nameButton, true},
        {"AFFICHER L'INTERFACE", ed.getCard (0).showEditorButton, true},
        {"name of a plug-in card", ed.getCard (0).nameButton, true},
        {"CHAÎNE", ed.chainTabButton, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.button.isEnabled(), c.enabled);
        // The tooltip has to contain the phrase exactly when the button is disabled. The rows here
        // all expect an enabled button, so none of their tooltips may contain it.
        EXPECT_EQ (says (c.button.getTooltip()), ! c.enabled);
    }

    // The isolated plug-in's button opens the unit's editor window, in place of the card.
    ASSERT_TRUE (editortest::tolerateXErrors());
    // The view has to stay on the chain tab and the card must not embed the editor. The window is
    // then looked up under the key made from the unit's address.
    click (ed.getCard (0).showEditorButton);
    EXPECT_TRUE (ed.chainTabButton.getToggleState());
    EXPECT_FALSE (ed.getCard (0).showsEmbeddedEditor());
    EXPECT_NE (processor.getEditorWindow (makeEditorKey ({0, -1, 0})), nullptr);
}
} // namespace
