/*
 * Checks the menus of a card at three levels: the entries built from a unit's state, the menu a
 * right click selects, and the effect of a chosen entry on the processor. Menus are compared as
 * lists of ids and flags, and results are passed straight to the card's handlers, so most tests
 * need no menu on screen. Loading and isolation finish later through the message loop, so tests
 * pump until the unit's flags settle before checking it.
 */
#include "EditorTestRig.h"
#include "XErrorTolerance.h"
#include "editor/UnitMenus.h"
#include "hosting/IsolationTestSupport.h"
#include "support/MessagePump.h"

using editortest::EditorRig;

namespace
{
struct Item
{
    int id;
    bool enabled, ticked;
    bool operator== (const Item& o) const { return id == o.id && enabled == o.enabled && ticked == o.ticked; }
};

// Flattens a menu into comparable items in display order. A separator becomes id -1 with both
// flags off, so its position is compared too. When a map is given, the texts go in by id, and a
// text already stored under that id is replaced.
std::vector<Item> itemsOf (const juce::PopupMenu& menu, std::map<int, juce::String>* texts = nullptr)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        items.push_back (i.isSeparator ? Item{-1, false, false} : Item{i.itemID, i.isEnabled, i.isTicked});
        if (texts != nullptr && ! i.isSeparator)
            (*texts)[i.itemID] = i.text;
    }
    return items;
}
} // namespace

TEST (UnitMenus, EntriesFollowTheUnit)
{
    struct Case
    {
        const char* what;
        UnitMenuState state;
        std::vector<Item> expected;
    };
    // The state reads as: can be isolated, is isolated, declared latency, corrected latency, with
    // -1 for no correction. Isolation ticks entry 1, adds entry 2 and disables the measurement,
    // entry 4. Entry 5 exists when there is a correction to undo.
    const Case cases[] = {
        {"in process, stereo", {true, false, 0, -1}, {{1, true, false}, {-1, false, false}, {4, true, false}}},
        {"isolated", {true, true, 0, -1}, {{1, true, true}, {2, true, false}, {-1, false, false}, {4, false, false}}},
        {"not stereo", {false, false, 0, -1}, {{1, false, false}, {3, false, false}, {-1, false, false}, {4, true, false}}},
        {"with a latency fix", {true, false, 64, 100}, {{1, true, false}, {-1, false, false}, {4, true, false}, {5, true, false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (itemsOf (buildUnitPluginMenu (c.state)) == c.expected);
    }

    std::map<int, juce::String> texts;
    itemsOf (buildUnitPluginMenu ({true, false, 64, 100}), &texts);
    EXPECT_EQ (texts[5], juce::String::fromUTF8 ("Rétablir la latence déclarée (64 éch. ; corrigée : 100 éch.)"));
    EXPECT_EQ (texts[4], juce::String::fromUTF8 ("Mesurer la latence réelle de ce plug-in…"));
    // The same map is filled again, so text 4 now comes from the isolated menu.
    itemsOf (buildUnitPluginMenu ({true, true, 0, -1}), &texts);
    EXPECT_EQ (texts[4], juce::String::fromUTF8 ("Mesure de latence indisponible en mode isolé (retirer l'isolation un instant)"));
}

namespace
{
class CardMenus : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
    }
    // As a member it is in place before SetUp and stays until after TearDown, so it covers any
    // isolation started during a test.
    isotest::ScopedHostOverride host;
};
} // namespace

TEST_F (CardMenus, WhichMenuARightClickOpens)
{
    install (QVTESTGAIN_BUNDLE, 0);
    processor.setStageType (1, (int) StageType::simple);
    const auto desc = isotest::describe (QVTESTGAIN_BUNDLE);
    // Marking the plug-in as suspect makes the next load refuse it and leave a placeholder. The
    // list is emptied again afterwards so that slot 4 can load the same plug-in.
    processor.setSuspects ({PluginProcessor::makeSuspectKey (desc)});
    processor.loadPluginAt ({2, -1, 0}, desc, {}, false, false); // refused: a placeholder
    testsupport::pumpMessages (200);
    processor.setSuspects ({});
    // This load completes through the message loop. Nothing is pumped before the first checks,
    // which is why slot 4 is still loading when its menu is asked for.
    processor.loadPlugin ({4, -1, 0}, desc);
    auto& ed = openEditor (1180, 860);

    using M = PluginEditor::UnitView::CardMenu;
    EXPECT_EQ (ed.getCard (0).menuForRightClick(), M::plugin);
    EXPECT_EQ (ed.getCard (1).menuForRightClick(), M::none); // a rack
    EXPECT_EQ (ed.getCard (2).menuForRightClick(), M::placeholder);
    EXPECT_EQ (ed.getCard (3).menuForRightClick(), M::none); // empty
    EXPECT_EQ (ed.getCard (4).menuForRightClick(), M::none); // still loading
    testsupport::pumpUntil ([&] { return ! processor.getStages()[4].unit.loading.load(); }, 20000);
    EXPECT_EQ (ed.getCard (4).menuForRightClick(), M::plugin);
}

TEST_F (CardMenus, ActionsReachTheProcessor)
{
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTGAIN_BUNDLE, 1);
    auto& ed = openEditor (1180, 860);
    auto& u0 = processor.getStages()[0].unit;

    // The latency fix goes for every unit of that plug-in and the settings forget it.
    processor.setLatencyFix (u0.description, 300);
    EXPECT_EQ (processor.getStages()[1].unit.latFix, 300);
    ASSERT_NE (processor.getSettings(), nullptr);
    const auto key = "latfix:" + u0.description.createIdentifierString();
    EXPECT_EQ (processor.getSettings()->getIntValue (key, -1), 300);
    EXPECT_EQ (ed.getCard (0).readMenuState().latencyFix, 300);
    // Restoring has to reach the units, the stored setting and the lookup. A setting left behind
    // could bring the correction back later.
    ed.getCard (0).handlePluginMenuResult (UnitMenuIds::restoreLatency, false);
    EXPECT_EQ (u0.latFix, -1);
    EXPECT_EQ (processor.getStages()[1].unit.latFix, -1);
    EXPECT_FALSE (processor.getSettings()->containsKey (key));
    EXPECT_EQ (processor.getLatencyFix (u0.description), -1);

    ASSERT_TRUE (ed.getCard (0).readMenuState().isolatable);
    ed.getCard (0).handlePluginMenuResult (UnitMenuIds::isolate, false);
    // Isolating replaces the running instance, so the flag alone is not enough: the unit must also
    // hold a plug-in again and have finished loading.
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return processor.getStages()[0].unit.isolated && processor.getStages()[0].unit.hasPlugin.load() && ! processor.getStages()[0].unit.loading.load(); }, 20000));
    // The second argument tells the handler that the entry was ticked, so the same id now takes
    // the isolation off.
    ed.getCard (0).handlePluginMenuResult (UnitMenuIds::isolate, true);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return ! processor.getStages()[0].unit.isolated && processor.getStages()[0].unit.hasPlugin.load() && ! processor.getStages()[0].unit.loading.load(); }, 20000));

    // Other numbers do nothing.
    const int steps = processor.getNumUndoSteps();
    // 0 is what a menu returns when it is closed without a choice.
    ed.getCard (0).handlePluginMenuResult (0, false);
    ed.getCard (0).handlePluginMenuResult (UnitMenuIds::notStereo, false);
    EXPECT_EQ (processor.getNumUndoSteps(), steps);
}

TEST_F (CardMenus, APlaceholderIsRemovedFromItsMenu)
{
    const auto desc = isotest::describe (QVTESTGAIN_BUNDLE);
    processor.setSuspects ({PluginProcessor::makeSuspectKey (desc)});
    processor.loadPluginAt ({0, -1, 0}, desc, {}, false, false);
    testsupport::pumpMessages (200);
    processor.setSuspects ({});
    auto& ed = openEditor (1180, 860);
    ASSERT_TRUE (processor.getStages()[0].unit.placeholder);

    // A left click on its name opens the same menu as a right click.
    ed.runTimerTick();
    ASSERT_TRUE (ed.getCard (0).nameButton.isEnabled());
    // The click is delivered as a message, so the menu opens during the pump that follows.
    ed.getCard (0).nameButton.triggerClick();
    testsupport::pumpMessages (50);
    // The call returns true when there was a menu to close, which proves that the click opened
    // one. The next pump lets it finish closing before the result is handled by hand.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    testsupport::pumpMessages (50);

    // Result 2 is the removal entry of the placeholder menu; the unit must no longer be a
    // placeholder as soon as the handler returns.
    ed.getCard (0).handlePlaceholderMenuResult (2);
    EXPECT_FALSE (processor.getStages()[0].unit.placeholder);
}
