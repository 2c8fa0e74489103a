/*
 * Checks the plug-in chooser at two levels. The first tests build the panel from hand-made
 * descriptions and drive it by typing and key presses. The later ones open it from a card of a
 * real editor and follow a choice through to the stage that loads it. Text changes, clicks and
 * closing boxes travel through the message loop, so messages are pumped between an action and its
 * check.
 */
#include "EditorTestRig.h"
#include "XErrorTolerance.h"
#include "editor/PluginSearchPanel.h"
#include "hosting/IsolationTestSupport.h"
#include "support/MessagePump.h"

using editortest::EditorRig;

namespace
{
// The path is made from the name, so plug-ins with different names get different identifiers:
// "Synth" becomes "/p/Synth.vst3".
juce::PluginDescription plugin (const char* name, const char* maker, const char* category, bool instrument = false)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = maker;
    d.category = category;
    d.isInstrument = instrument;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = juce::String ("/p/") + name + ".vst3";
    return d;
}

// The order is shuffled on purpose. "Comp 10" stands before "Comp 2", "alpha" is in lower case and
// has no maker, and one entry is an instrument, so sorting, case handling and the effects filter
// each have something to act on.
juce::Array<juce::PluginDescription> someKnownPlugins()
{
    return {plugin ("Comp 10", "Dravik", "Fx|Dynamics"), plugin ("Synth", "Dravik", "Instrument", true),
        plugin ("Beta", "Other", "Fx|Delay"), plugin ("Comp 2", "Other", "Fx|Dynamics"), plugin ("alpha", "", "Fx")};
}

/** Types into the search field as the user does; the field tells its change through the
    message loop. */
void type (PluginSearchPanel& panel, const juce::String& text)
{
    panel.searchField.setText (text, true);
    testsupport::pumpMessages (5);
}

juce::KeyPress key (int code, juce::ModifierKeys mods = {})
{
    return juce::KeyPress (code, mods, 0);
}
} // namespace

TEST (PluginSearchPanel, EffectsOnlyNaturallySortedAndFilteredByEveryWord)
{
    juce::Array<juce::PluginDescription> effects;
    // The entries may stand in another order than the effects array, which this call fills;
    // descriptionIndex is the link from an entry back to its description, and the loop below
    // checks it.
    const auto entries = makePluginSearchEntries (someKnownPlugins(), effects);
    ASSERT_EQ (effects.size(), 4); // the instrument is left out
    ASSERT_EQ (entries.size(), 4u);
    for (const auto& e : entries)
        EXPECT_EQ (effects[e.descriptionIndex].name, e.name);

    PluginSearchPanel panel (entries, [] (int) {});
    struct Case
    {
        const char* query;
        juce::StringArray shown;
    };
    // Each word has to match somewhere in name, maker or category, in any order. "dynamics dravik"
    // keeps Comp 10 but drops Comp 2, which has the category but another maker. "comp zzz" shows
    // nothing because one word fails.
    const Case cases[] = {
        {"", {"alpha", "Beta", "Comp 2", "Comp 10"}},
        {"   ", {"alpha", "Beta", "Comp 2", "Comp 10"}},
        {"COMP", {"Comp 2", "Comp 10"}},
        {"dynamics dravik", {"Comp 10"}},
        {"dravik  dynamics", {"Comp 10"}},
        {"other", {"Beta", "Comp 2"}},
        {"delay other", {"Beta"}},
        {"synth", {}},
        {"comp zzz", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        type (panel, c.query);
        EXPECT_EQ (panel.getShownNames().joinIntoString ("|"), c.shown.joinIntoString ("|"));
        // Filtering puts the selection on the first row left, so Return has a target at once; -1
        // is the list box's value for no selection.
        EXPECT_EQ (panel.list.getSelectedRow(), c.shown.isEmpty() ? -1 : 0);
    }
}

TEST (PluginSearchPanel, ArrowKeysMoveTheSelectionWithinTheRows)
{
    juce::Array<juce::PluginDescription> effects;
    PluginSearchPanel panel (makePluginSearchEntries (someKnownPlugins(), effects), [] (int) {});
    auto& field = panel.searchField;
    // The first row is selected on construction, before anything is typed.
    ASSERT_EQ (panel.list.getSelectedRow(), 0);

    EXPECT_TRUE (field.keyPressed (key (juce::KeyPress::upKey)));
    EXPECT_EQ (panel.list.getSelectedRow(), 0); // stays on the first row
    // Four effects give rows 0 to 3, so the fourth press finds no further row and stays on 3
    // instead of wrapping to 0.
    for (const int expected : {1, 2, 3, 3})
    {
        EXPECT_TRUE (field.keyPressed (key (juce::KeyPress::downKey)));
        EXPECT_EQ (panel.list.getSelectedRow(), expected);
    }

    // With a modifier the arrows belong to the text field.
    for (const auto mods : {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier})
    {
        // The selection stands on row 3, so an up key that the panel took for itself would show as
        // row 2.
        field.keyPressed (key (juce::KeyPress::upKey, mods));
        EXPECT_EQ (panel.list.getSelectedRow(), 3);
    }

    // Without a selection the arrows enter the list from the opposite ends: up takes the last row,
    // down the first.
    panel.list.deselectAllRows();
    field.keyPressed (key (juce::KeyPress::upKey));
    EXPECT_EQ (panel.list.getSelectedRow(), 3);
    panel.list.deselectAllRows();
    field.keyPressed (key (juce::KeyPress::downKey));
    EXPECT_EQ (panel.list.getSelectedRow(), 0);

    type (panel, "nothing like it");
    field.keyPressed (key (juce::KeyPress::downKey));
    EXPECT_EQ (panel.list.getSelectedRow(), -1);
}

namespace
{
class PluginChooser : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
        // The known list is reduced to the two test bundles, so the rows that the chooser shows
        // are predictable.
        processor.getKnownPlugins().clear();
        for (const char* bundle : {QVTESTLATENCY_BUNDLE, QVTESTGAIN_BUNDLE})
            processor.getKnownPlugins().addType (isotest::describe (bundle));
    }

    void TearDown() override
    {
        // The first test loads into stage 3. A load still running there gets up to 20 seconds to
        // end before the rig is taken down.
        testsupport::pumpUntil ([this] { return ! processor.getStages()[3].unit.loading.load(); }, 20000);
        EditorRig::TearDown();
        processor.getKnownPlugins().clear();
    }

    // Looks for the panel among the direct children of the open box. Returns null when no box is
    // open or it holds no such panel, so callers assert on the result.
    PluginSearchPanel* openedPanel()
    {
        auto* box = editor->getPluginChooserBox();
        if (box == nullptr)
            return nullptr;
        testsupport::pumpMessages (20);
        for (auto* child : box->getChildren())
            if (auto* panel = dynamic_cast<PluginSearchPanel*> (child))
                return panel;
        return nullptr;
    }
};
} // namespace

TEST_F (PluginChooser, AClickOnAFreeCardThenReturnLoadsTheChosenPluginThere)
{
    auto& ed = openEditor (1180, 860);
    ed.setVisible (true);
    // triggerClick posts the click instead of running it, so the chooser can't open before the
    // messages are pumped.
    ed.getCard (3).nameButton.triggerClick();
    testsupport::pumpMessages (30);

    auto* panel = openedPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getShownNames(), (juce::StringArray{"QvTestGain", "QvTestLatency"}));
    // Typing moves the selection to the first match, so Return needs no arrow key to reach
    // QvTestLatency.
    type (*panel, "lat");
    panel->searchField.keyPressed (key (juce::KeyPress::returnKey));

    ASSERT_TRUE (testsupport::pumpUntil ([&]
        {
            const auto& u = processor.getStages()[3].unit;
            return u.hasPlugin.load() && ! u.loading.load();
        },
        20000));
    EXPECT_EQ (processor.getStages()[3].unit.description.name, "QvTestLatency");
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ed.getPluginChooserBox() == nullptr; }, 2000));
    EXPECT_FALSE (processor.getStages()[0].unit.hasPlugin.load());
}

TEST_F (PluginChooser, EscapeClosesWithoutLoadingAndTheManagerButtonOpensTheManager)
{
    auto& ed = openEditor (1180, 860);
    ed.showPluginChooser ({2, -1, 0}, ed.getCard (2).nameButton);
    auto* panel = openedPanel();
    ASSERT_NE (panel, nullptr);
    panel->searchField.keyPressed (key (juce::KeyPress::escapeKey));
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ed.getPluginChooserBox() == nullptr; }, 2000));
    // Gives a load wrongly started by Escape time to show up before the flags are read.
    testsupport::pumpMessages (100);
    EXPECT_FALSE (processor.getStages()[2].unit.hasPlugin.load() || processor.getStages()[2].unit.loading.load());

    ed.showPluginChooser ({2, -1, 0}, ed.getCard (2).nameButton);
    // The earlier panel went away with its box, so the pointer must be fetched again.
    panel = openedPanel();
    ASSERT_NE (panel, nullptr);
    panel->manageButton.triggerClick();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ed.getPluginManagerWindow() != nullptr; }, 2000));
    EXPECT_FALSE (processor.getStages()[2].unit.loading.load());

    // An invalid place opens nothing.
    ed.showPluginChooser ({numStages, -1, 0}, ed.getCard (2).nameButton);
    EXPECT_EQ (ed.getPluginChooserBox(), nullptr);
}

TEST_F (PluginChooser, APickArrivingAfterTheEditorClosedDoesNothing)
{
    auto& ed = openEditor (1180, 860);
    ed.showPluginChooser ({1, -1, 0}, ed.getCard (1).nameButton);
    auto* panel = openedPanel();
    ASSERT_NE (panel, nullptr);
    // A SafePointer turns null when its component is deleted, so the box can still be asked about
    // after the editor is gone.
    juce::Component::SafePointer<juce::CallOutBox> box (ed.getPluginChooserBox());
    // The editor is destroyed before messages are pumped again, so whatever the pick posted
    // arrives with no editor left to receive it.
    panel->pick (0);
    editor.reset();
    testsupport::pumpMessages (200);
    EXPECT_EQ (box, nullptr);
    EXPECT_FALSE (processor.getStages()[1].unit.hasPlugin.load() || processor.getStages()[1].unit.loading.load());
}
