/*
 * Drives the preset browser against real files in a scratch folder, with a live editor and
 * processor. Tests write preset files, open the browser, then act through its fields, its grid or
 * the handlers its menus call, and check the files, the selection and the footer message. Files
 * written once the browser is open show after reloadPresets(). Clicks and typed text are delivered
 * on the message loop, so they need pumping, while handlers called directly act at once. Timeouts
 * are tested by moving a stored time back instead of waiting.
 */
#include "editor/EditorTestRig.h"
#include "editor/Palette.h"
#include "editor/RenderSupport.h"
#include "processor/ChainTestSupport.h"
#include "services/PresetTestSupport.h"
#include "views/PluginEditorPresetView.h"

using namespace presettest;

namespace
{
// For expected texts with accents, arrows or stars, which the plain char constructor doesn't
// decode.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Fixture that pairs the editor rig with a scratch preset folder. A preset's key, used throughout,
// is its path below the scratch root with the extension, such as "Voix/Lead.vlr".
class PresetBrowser : public editortest::EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        scratch = std::make_unique<ScratchRoot>();
    }
    void TearDown() override
    {
        // The rig goes first, so the editor no longer uses the folder when it is removed.
        EditorRig::TearDown();
        scratch.reset();
    }

    /** The browser of an editor at s = 1, showing the presets written so far. */
    PluginEditor::PresetView& openBrowser()
    {
        auto& ed = openEditor (1000, 700);
        ed.setTab (PluginEditor::EditorTab::presets);
        auto& view = ed.getPresetView();
        EXPECT_TRUE (view.isVisible());
        return view;
    }

    // The default time is the same for every file. Tests that depend on the order of the cards
    // pass their own times, as newer presets come first.
    juce::File writePreset (const juce::String& path, juce::int64 modifiedMs = 1700000000000)
    {
        return scratch->write (path, document (stage (0, unit ("EQ " + path))), modifiedMs);
    }

    /** Sets a field's text as typing does: its change callback follows on the message loop. */
    static void typeInto (juce::TextEditor& field, const juce::String& text)
    {
        // The true asks for a change notification, which the field posts instead of calling at
        // once. Without the pumping, the view would still act on the old text.
        field.setText (text, true);
        testsupport::pumpMessages (20);
    }
    static void typeName (PluginEditor::PresetView& view, const juce::String& text) { typeInto (view.nameField, text); }

    static juce::StringArray visibleKeys (const PluginEditor::PresetView& view)
    {
        juce::StringArray keys;
        // visiblePositions holds indices into presets after search and folder filter, in card
        // order, so the keys come out as the grid shows them.
        for (int i : view.visiblePositions)
            keys.add (view.presets[(size_t) i].key);
        return keys;
    }

    // The reference points into view.presets, which a rescan may refill; tests look the preset up
    // again after each change.
    static const PresetInfo& presetWithKey (const PluginEditor::PresetView& view, const juce::String& key)
    {
        for (const auto& p : view.presets)
            if (p.key == key)
                return p;
        // ADD_FAILURE records the failure without leaving the function, so a value still has to be
        // returned.
        ADD_FAILURE() << "no preset " << key;
        return view.presets.front();
    }

    std::unique_ptr<ScratchRoot> scratch;
};
} // namespace

// The footer has three forms: the plain total, the total with a plural, and "found / total" while
// a search is active. Having no presets and having no match are different empty states with
// different texts.
TEST_F (PresetBrowser, EmptyStateAndCountsFollowTheSearch)
{
    auto& view = openBrowser();
    EXPECT_EQ (view.getEmptyText(), u8 ("Aucun preset pour l'instant.\nDonne un nom en haut puis ENREGISTRER : la chaîne actuelle est sauvegardée."));
    // Zero takes the singular, as in French.
    EXPECT_TRUE (view.getFooterText().endsWith (u8 ("  ·  0 preset"))) << view.getFooterText();

    // Gives three "Voix" files and nine "Bus" files.
    for (int i = 0; i < 12; ++i)
        writePreset ((i < 3 ? "Voix " : "Bus ") + juce::String (i) + ".vlr");
    view.reloadPresets();
    EXPECT_TRUE (view.getFooterText().endsWith ("  12 presets"));
    // Typed in lower case against "Voix", so the search has to ignore case.
    typeInto (view.searchField, "voix");
    EXPECT_EQ (view.visiblePositions.size(), 3u);
    EXPECT_TRUE (view.getFooterText().endsWith ("3 / 12 presets")) << view.getFooterText();
    typeInto (view.searchField, "nothing-like-it");
    EXPECT_EQ (view.getEmptyText(), u8 ("Aucun preset ne correspond à la recherche ou au dossier."));
    EXPECT_TRUE (view.getFooterText().endsWith ("0 / 12 presets"));
}

// The first save over an existing file only asks; the second one writes. The question lapses after
// four seconds or at any edit of the name, and the file must stay as it was until the second
// click.
TEST_F (PresetBrowser, OverwriteAsksASecondClickThatExpires)
{
    const auto existing = writePreset ("Voix.vlr");
    const auto before = existing.loadFileAsString();
    auto& view = openBrowser();
    typeName (view, "Voix");

    view.saveButton.triggerClick();
    testsupport::pumpMessages (20);
    EXPECT_EQ (view.saveButton.getButtonText(), u8 ("ÉCRASER ?"));
    EXPECT_TRUE (view.saveButton.getToggleState());
    EXPECT_EQ (existing.loadFileAsString(), before);

    // One millisecond past the limit. The timer tick is what notices the expiry and restores the
    // button's text.
    view.confirmationTime -= 4001; // as if 4 s had passed
    view.runTimerTick();
    EXPECT_EQ (view.saveButton.getButtonText(), "ENREGISTRER");

    // Called directly, so the question is pending at once, without pumping.
    view.savePreset();
    EXPECT_EQ (view.pendingConfirmation, 1);
    typeName (view, "Voix2"); // any edit of the name cancels
    EXPECT_EQ (view.pendingConfirmation, 0);
    typeName (view, "Voix");

    // The first call asks again, since the edits above cancelled the earlier question; the second
    // one overwrites.
    view.savePreset();
    view.savePreset();
    // The file held a made-up chain with one unit; it now holds the processor's current one.
    EXPECT_NE (existing.loadFileAsString(), before);
    EXPECT_EQ (view.selectedKey, "Voix.vlr");
    EXPECT_EQ (view.saveButton.getButtonText(), "ENREGISTRER");
    EXPECT_EQ (view.hintText, u8 ("Preset enregistré : Voix"));
    EXPECT_EQ (processor.getStatusMessage(), view.hintText);
}

TEST_F (PresetBrowser, TypedNamesLoseTheCharactersAFileNameCannotHold)
{
    auto& view = openBrowser();
    // The colon and the question mark are dropped and the space stays, which gives "Mix final".
    typeName (view, "Mix: final?");
    view.savePreset();
    EXPECT_TRUE (scratch->root.getChildFile ("Mix final.vlr").existsAsFile());

    // Nothing is left once both characters are dropped, so this counts as no name at all.
    typeName (view, "?:");
    EXPECT_FALSE (view.saveButton.isEnabled());
    // Return in the field reaches the save even while the button is disabled, so the save itself
    // has to refuse an empty name.
    view.nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testsupport::pumpMessages (20); // the field tells of Return on the message loop
    EXPECT_EQ (view.hintText, "Donne d'abord un nom au preset.");
}

TEST_F (PresetBrowser, SavingFollowsTheFolderFilter)
{
    writePreset ("Fav.vlr");
    writeFavourites (scratch->root, {"Fav.vlr"});
    auto& view = openBrowser();

    // Result 2 chooses the favourites filter. It names no folder, so a save made under it goes to
    // the root.
    view.handleFolderMenuResult (2, {});
    EXPECT_EQ (view.folderButton.getButtonText(), u8 ("★ Favoris ▾"));
    typeName (view, "Nouveau");
    view.savePreset();
    const auto& saved = presetWithKey (view, "Nouveau.vlr");
    EXPECT_FALSE (saved.isFavourite);
    EXPECT_EQ (visibleKeys (view), juce::StringArray ("Fav.vlr")); // saved at the root, hidden by the filter

    // Results from 10 up are indices into the folder list passed along: 10 is its first entry,
    // "Voix" here. Saving creates the folder.
    view.handleFolderMenuResult (10, {"Voix"}); // a folder that does not exist yet
    EXPECT_EQ (view.folderButton.getButtonText(), u8 ("Voix ▾"));
    typeName (view, "Lead");
    view.savePreset();
    EXPECT_TRUE (scratch->root.getChildFile ("Voix/Lead.vlr").existsAsFile());
    EXPECT_EQ (view.selectedKey, "Voix/Lead.vlr");
    EXPECT_EQ (visibleKeys (view), juce::StringArray ("Voix/Lead.vlr"));
}

// Favourites and the selection are held by key, and a key contains folder and name. Each operation
// that changes the key must therefore carry both over, or the star and the selection would be
// lost.
TEST_F (PresetBrowser, RenameMoveAndDuplicateKeepFavouritesAndSelection)
{
    writePreset ("Voix/Lead.vlr");
    writeFavourites (scratch->root, {"Voix/Lead.vlr"});
    auto& view = openBrowser();

    view.selectPreset ("Voix/Lead.vlr");
    EXPECT_EQ (view.nameField.getText(), "Lead");
    // Selecting a preset fills the field with its name; a different name is what gives the rename
    // something to do.
    typeName (view, "Chant");
    ASSERT_TRUE (view.renameButton.isEnabled());
    view.renameSelectedPreset();
    EXPECT_EQ (view.selectedKey, "Voix/Chant.vlr");
    EXPECT_TRUE (presetWithKey (view, "Voix/Chant.vlr").isFavourite);
    EXPECT_EQ (view.hintText, u8 ("Preset renommé : Chant"));

    // An empty folder name means the root.
    view.movePreset (presetWithKey (view, "Voix/Chant.vlr"), {});
    EXPECT_EQ (view.selectedKey, "Chant.vlr");
    EXPECT_TRUE (presetWithKey (view, "Chant.vlr").isFavourite);
    // Read back from disk: the new key has replaced the old one and hasn't been added beside it.
    EXPECT_EQ (readFavourites (scratch->root), juce::StringArray ("Chant.vlr"));

    // Puts a file of the same name in the target folder, so that the move below has to be refused
    // instead of overwriting it.
    writePreset ("Voix/Chant.vlr");
    view.reloadPresets();
    view.movePreset (presetWithKey (view, "Chant.vlr"), "Voix");
    EXPECT_EQ (view.hintText, u8 ("Un preset porte déjà ce nom dans ce dossier."));

    // The copy gets " copie" after its name and becomes the selection.
    view.duplicatePreset (presetWithKey (view, "Chant.vlr").file);
    EXPECT_EQ (view.selectedKey, "Chant copie.vlr");
    EXPECT_EQ (view.hintText, u8 ("Preset dupliqué : Chant copie"));
}

TEST_F (PresetBrowser, AFilterFolderThatVanishedFallsBackToAllFolders)
{
    writePreset ("Voix/Lead.vlr");
    writePreset ("Bus.vlr");
    auto& view = openBrowser();
    // "Voix" is the only folder, so result 10 selects it; "Bus.vlr" lies at the root and is
    // hidden.
    view.handleFolderMenuResult (10, listPresetFolders (scratch->root));
    EXPECT_EQ (visibleKeys (view), juce::StringArray ("Voix/Lead.vlr"));

    scratch->root.getChildFile ("Voix").deleteRecursively();
    view.reloadPresets();
    // Zero is the filter for all folders. Without this fallback the grid would stay empty,
    // filtered by a folder that is gone.
    EXPECT_EQ (view.folderFilter, 0);
    EXPECT_EQ (view.folderButton.getButtonText(), u8 ("Tous les dossiers ▾"));
    EXPECT_EQ (visibleKeys (view), juce::StringArray ("Bus.vlr"));
}

TEST_F (PresetBrowser, DeletingMovesTheFileToTheTrashAfterConfirmation)
{
    const auto file = writePreset ("Voix.vlr");
    writeFavourites (scratch->root, {"Voix.vlr"});
    auto& view = openBrowser();
    view.selectPreset ("Voix.vlr");

    // The first call only turns the button into a question; the file is untouched until the
    // second.
    view.deleteSelectedPreset();
    EXPECT_EQ (view.deleteButton.getButtonText(), "CONFIRMER ?");
    EXPECT_TRUE (file.existsAsFile());
    view.deleteSelectedPreset();

    EXPECT_FALSE (file.exists());
    const auto trash = scratch->base.getChildFile ("data/Trash");
    // The layout of the freedesktop.org trash: the file itself under files, and a .trashinfo of
    // the same name under info with the path it came from.
    EXPECT_TRUE (trash.getChildFile ("files/Voix.vlr").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/Voix.vlr.trashinfo").loadFileAsString().contains ("Path=" + file.getFullPathName()));
    // The key leaves the favourites as well, so a later preset of the same name doesn't start with
    // a star.
    EXPECT_TRUE (readFavourites (scratch->root).isEmpty());
    EXPECT_TRUE (view.selectedKey.isEmpty());
    EXPECT_EQ (view.hintText, u8 ("Preset supprimé : Voix"));
}

TEST_F (PresetBrowser, ADeleteThatCannotReachTheTrashDeletesNothing)
{
    const auto file = writePreset ("Voix.vlr");
    // A plain file takes the place of the data folder, so no Trash folder can be created below it.
    scratch->base.getChildFile ("data").replaceWithText ("no trash can live here");
    auto& view = openBrowser();
    view.selectPreset ("Voix.vlr");
    view.deleteSelectedPreset();
    view.deleteSelectedPreset();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (view.hintText, u8 ("Échec de la suppression."));
    // The preset is still there, so the selection stays on it.
    EXPECT_EQ (view.selectedKey, "Voix.vlr");
}

// Saves a chain of two plug-ins, changes it, loads the preset back and compares. The tags "first"
// and "second" are stored in the plug-in states, so finding them again shows that each state went
// back to its own slot.
TEST_F (PresetBrowser, LoadingRestoresTheChainWithItsStatesAsOneUndoStep)
{
    using namespace chaintest;
    processor.loadPluginAt ({0, -1, 0}, describe (QVTESTGAIN_BUNDLE), makePluginState (QVTESTGAIN_BUNDLE, {{"gain", 0.3f}}, "first"), false, false);
    processor.loadPluginAt ({1, -1, 0}, describe (QVTESTLATENCY_BUNDLE), makePluginState (QVTESTLATENCY_BUNDLE, {}, "second"), false, false);
    // Plug-ins load asynchronously; the units must be in place before they are changed or saved.
    ASSERT_TRUE (waitForLoads (processor));
    processor.getUnit ({1, -1, 0}).gainDb.store (3.5f);
    auto& view = openBrowser();
    typeName (view, "Deux");
    view.savePreset();
    const auto saved = documentOf (processor, false);

    // Changes the chain in two ways, a missing plug-in and another gain, so the load has to
    // restore both structure and values.
    processor.removePlugin ({0, -1, 0});
    processor.getUnit ({1, -1, 0}).gainDb.store (0.0f);
    // Counted after those changes, so that only the load is measured.
    const int steps = processor.getNumUndoSteps();
    view.grid->grabKeyboardFocus();
    // Saving selected the new preset, so Return in the grid loads it.
    ASSERT_TRUE (view.grid->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (waitForLoads (processor));

    EXPECT_EQ (processor.getNumUndoSteps(), steps + 1);
    ASSERT_NE (processor.getUnit ({0, -1, 0}).instance, nullptr);
    EXPECT_EQ (tagOf (*processor.getUnit ({0, -1, 0}).instance), "first");
    EXPECT_EQ (tagOf (*processor.getUnit ({1, -1, 0}).instance), "second");
    EXPECT_EQ (processor.getUnit ({1, -1, 0}).gainDb.load(), 3.5f);
    // Only the Chain element is compared. The false makes the order of attributes count too.
    EXPECT_TRUE (documentOf (processor, false)->getChildByName ("Chain")->isEquivalentTo (saved->getChildByName ("Chain"), false));
    EXPECT_EQ (view.hintText, u8 ("Preset chargé : Deux  (↶ pour annuler)"));

    // One undo returns to the state just before the load, where the first slot was empty.
    ASSERT_TRUE (processor.undo());
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_EQ (processor.getUnit ({0, -1, 0}).instance, nullptr);
}

//==============================================================================
TEST_F (PresetBrowser, GridColumnsAndCardSizesFollowTheVisibleWidth)
{
    for (int i = 0; i < 7; ++i)
        writePreset ("P" + juce::String (i) + ".vlr");
    auto& view = openBrowser();
    auto& grid = *view.grid;

    struct Case
    {
        int width, columns;
        float cardWidth;
    };
    // Cards share the width left by 12 px gaps around and between them. At 500 with two columns
    // that is (500 - 3 * 12) / 2 = 232, at 740 with three (740 - 4 * 12) / 3 = 230.667. The 90 px
    // case gives 76, not 66, which is what a width of 100 would give.
    for (const auto& c : {Case{500, 2, 232.0f}, Case{90, 1, 76.0f}, Case{200, 1, 176.0f}, Case{740, 3, 230.667f}, Case{1000, 4, 235.0f}})
    {
        SCOPED_TRACE (c.width);
        view.viewport.setSize (c.width, 2000); // tall enough for no scroll bar
        grid.updateLayout();
        EXPECT_EQ (grid.columns, c.columns);
        EXPECT_NEAR (grid.cardWidth, c.cardWidth, 0.01f);
    }
    view.viewport.setSize (800, 2000); // three columns of 7 cards
    grid.updateLayout();
    ASSERT_EQ (grid.columns, 3);
    // Seven cards in three columns need three rows: 3 * 116 + 12 = 360 px.
    EXPECT_EQ (grid.getHeight(), 3 * (104 + 12) + 12);
    typeInto (view.searchField, "nothing-like-it");
    // With no card left the grid has no height at all, not even the outer gap.
    EXPECT_EQ (grid.getHeight(), 0);
}

TEST_F (PresetBrowser, ArrowsMoveTheSelectionAndReturnLoads)
{
    // Times run from 10 s down to 6 s in whole seconds, so the cards stand in the order P0 to P4.
    for (int i = 0; i < 5; ++i)
        writePreset ("P" + juce::String (i) + ".vlr", 1000 * (10 - i)); // P0 newest, first
    auto& view = openBrowser();
    auto& grid = *view.grid;
    view.viewport.setSize (500, 2000);
    grid.updateLayout();
    // The rows are P0 P1, P2 P3 and P4 alone; the steps below rely on this.
    ASSERT_EQ (grid.columns, 2);

    using K = juce::KeyPress;
    EXPECT_TRUE (grid.keyPressed (K (K::returnKey))); // nothing selected: consumed, nothing loaded
    EXPECT_TRUE (view.hintText.isEmpty());
    // With nothing selected, the move starts from -1: one row down is -1 + 2 = 1.
    EXPECT_TRUE (grid.keyPressed (K (K::downKey)));
    EXPECT_EQ (view.selectedKey, "P1.vlr"); // last card of the first row
    EXPECT_TRUE (grid.keyPressed (K (K::downKey)));
    EXPECT_EQ (view.selectedKey, "P3.vlr");
    // 3 + 2 = 5 is past the end, so it is held to index 4.
    EXPECT_TRUE (grid.keyPressed (K (K::downKey)));
    EXPECT_EQ (view.selectedKey, "P4.vlr"); // held to the last card
    // 4 - 2 = 2, the card straight above P4.
    EXPECT_TRUE (grid.keyPressed (K (K::upKey)));
    EXPECT_EQ (view.selectedKey, "P2.vlr");
    EXPECT_TRUE (grid.keyPressed (K (K::leftKey)));
    EXPECT_EQ (view.selectedKey, "P1.vlr");
    // With a modifier the key isn't consumed, so the selection stays put.
    EXPECT_FALSE (grid.keyPressed (K (K::rightKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (view.selectedKey, "P1.vlr");
    EXPECT_EQ (view.nameField.getText(), "P1");

    EXPECT_TRUE (grid.keyPressed (K (K::returnKey)));
    EXPECT_EQ (view.hintText, u8 ("Preset chargé : P1  (↶ pour annuler)"));
}

// A press on a card's star changes only the favourite; a press elsewhere on the same card selects
// it. A is selected first, so a stray selection of B would show.
TEST_F (PresetBrowser, TheStarSwitchesTheFavouriteWithoutSelecting)
{
    writePreset ("A.vlr", 2000);
    writePreset ("B.vlr", 1000);
    auto& view = openBrowser();
    auto& grid = *view.grid;
    view.selectPreset ("A.vlr");

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto press = [&] (juce::Point<float> at, juce::ModifierKeys mods)
    {
        const auto t = juce::Time::getCurrentTime();
        grid.mouseDown (juce::MouseEvent (source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &grid, &grid, t, at, t, 1, false));
    };
    // B is older than A, so its card has index 1.
    const auto star = grid.getStarClickBox (1).getCentre();
    press (star, juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (presetWithKey (view, "B.vlr").isFavourite);
    EXPECT_EQ (view.selectedKey, "A.vlr");
    EXPECT_EQ (view.hintText, u8 ("Ajouté aux favoris : B"));
    press (star, juce::ModifierKeys::leftButtonModifier);
    EXPECT_FALSE (presetWithKey (view, "B.vlr").isFavourite);

    const auto t = juce::Time::getCurrentTime();
    grid.mouseDoubleClick (juce::MouseEvent (source, star, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &grid, &grid, t, star, t, 2, false));
    EXPECT_FALSE (view.hintText.startsWith (u8 ("Preset chargé"))); // a double click on the star loads nothing

    press (grid.getCardBounds (1).getCentre(), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (view.selectedKey, "B.vlr");
}

// Checks the menu built for three kinds of preset, at the root, in a folder and unreadable, then
// runs its results through the handler without opening a menu.
TEST_F (PresetBrowser, TheCardMenuOffersWhatThePresetAllows)
{
    writePreset ("Root.vlr", 3000);
    writePreset ("A/InA.vlr", 2000);
    // An unreadable file is still listed and gets a card, but it can't be loaded.
    scratch->write ("Broken.vlr", "not xml", 1000);
    // An empty folder must be offered as a destination too.
    scratch->root.getChildFile ("B").createDirectory();
    auto& view = openBrowser();
    const auto folders = listPresetFolders (scratch->root);

    const auto itemsOf = [&] (const juce::String& key)
    {
        std::map<juce::String, bool> enabled;
        const auto menu = view.makeCardMenu (presetWithKey (view, key), folders);
        // The true makes the iterator enter submenus, so the folder entries end up in the same map
        // as the top-level ones.
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (! it.getItem().isSeparator)
                enabled[it.getItem().text] = it.getItem().isEnabled;
        return enabled;
    };
    auto root = itemsOf ("Root.vlr");
    EXPECT_TRUE (root["Charger"]);
    // The entry for the folder a preset is already in is disabled, as moving it there would change
    // nothing.
    EXPECT_FALSE (root["Racine (sans dossier)"]);
    EXPECT_TRUE (root["A"] && root["B"]);
    // Presence is tested with count(), since operator[] would add a missing text to the map.
    EXPECT_TRUE (root.count ("Ajouter aux favoris") == 1 && root.count ("Supprimer") == 1 && root.count ("Dupliquer") == 1);
    auto inA = itemsOf ("A/InA.vlr");
    EXPECT_TRUE (inA["Racine (sans dossier)"]);
    EXPECT_FALSE (inA["A"]);
    EXPECT_FALSE (itemsOf ("Broken.vlr")["Charger"]);

    // Result 5 selects the preset and puts the delete question; the file stays until that is
    // confirmed.
    view.handleCardMenuResult (5, "Root.vlr", folders);
    EXPECT_EQ (view.selectedKey, "Root.vlr");
    EXPECT_EQ (view.deleteButton.getButtonText(), "CONFIRMER ?");
    EXPECT_EQ (view.hintText, "Clique CONFIRMER ? pour supprimer ce preset.");
    EXPECT_TRUE (scratch->root.getChildFile ("Root.vlr").existsAsFile());

    view.handleCardMenuResult (2, "Root.vlr", folders);
    EXPECT_TRUE (presetWithKey (view, "Root.vlr").isFavourite);
    // From 101 up, the result is an index into folders plus 101. indexOf keeps the test free of
    // the order in which folders are listed.
    view.handleCardMenuResult (101 + folders.indexOf ("B"), "Root.vlr", folders);
    EXPECT_EQ (view.selectedKey, "B/Root.vlr");
    EXPECT_TRUE (presetWithKey (view, "B/Root.vlr").isFavourite);
    // 100 stands for the root, just below the folder entries.
    view.handleCardMenuResult (100, "A/InA.vlr", folders);
    EXPECT_TRUE (scratch->root.getChildFile ("InA.vlr").existsAsFile());
    view.handleCardMenuResult (4, "InA.vlr", folders);
    EXPECT_EQ (view.selectedKey, "InA copie.vlr");
    view.handleCardMenuResult (1, "Broken.vlr", folders);
    EXPECT_EQ (view.hintText, "Fichier de preset invalide : Broken.vlr");
    // A key that no longer exists is ignored, so the message of the previous call is still there.
    view.handleCardMenuResult (1, "gone.vlr", folders);
    EXPECT_EQ (view.hintText, "Fichier de preset invalide : Broken.vlr");
}

TEST_F (PresetBrowser, SnapshotOfADozenPresetsInTwoFolders)
{
    for (int i = 0; i < 12; ++i)
    {
        // Presets 1 to 4 go to the root, 5 to 8 to "Voix" and 9 to 12 to "Batterie". Each is a
        // minute older than the one before, which makes Preset 1 the first card.
        const auto folder = i < 4 ? juce::String() : i < 8 ? "Voix/"
                                                           : "Batterie/";
        scratch->write (folder + "Preset " + juce::String (i + 1) + ".vlr",
            document (stage (0, unit ("Pro EQ", 1.5)) + stage (1, unit ("Comp") + unit ("Limiter", -2.0, true))),
            1700000000000 - i * 60000);
    }
    // The oldest file of all, and one that can't be read, so the picture also has a card in that
    // state.
    scratch->write ("Illisible.vlr", "<!DOCTYPE x>", 1600000000000);
    writeFavourites (scratch->root, {"Preset 1.vlr", "Voix/Preset 6.vlr"});
    auto& view = openBrowser();
    view.selectPreset ("Voix/Preset 5.vlr");
    // Only shows the message; no preset is loaded here.
    view.showHint (u8 ("Preset chargé : Preset 5  (↶ pour annuler)"));

    const auto image = editortest::renderComponent (view);
    EXPECT_TRUE (editortest::writeSnapshot (image, "preset-browser"));

    // The first card is a favourite: its star is filled in amber.
    const auto& grid = *view.grid;
    // The star's centre lies 20 px in from the card's top right corner. Card bounds are in grid
    // coordinates, so the grid's position, which carries any scrolling, and the viewport's are
    // added to reach a pixel of the rendered view.
    const auto starCentre = grid.getCardBounds (0).getTopRight().translated (-20.0f, 20.0f) + grid.getPosition().toFloat() + view.viewport.getPosition().toFloat();
    EXPECT_EQ (image.getPixelAt ((int) starCentre.x, (int) starCentre.y).withAlpha (1.0f), Palette::amber);
    // Preset 2 is not a favourite, so the same spot on its card must not be amber.
    const auto plainStar = grid.getCardBounds (1).getTopRight().translated (-20.0f, 20.0f) + grid.getPosition().toFloat() + view.viewport.getPosition().toFloat();
    EXPECT_NE (image.getPixelAt ((int) plainStar.x, (int) plainStar.y).withAlpha (1.0f), Palette::amber);
}

TEST_F (PresetBrowser, ThePresetsTabShowsTheBrowserWithAFreshScanInTheChainArea)
{
    auto& ed = openEditor (1000, 700);
    auto& view = ed.getPresetView();
    EXPECT_FALSE (view.isVisible());
    // The file can only show if opening the tab scans the folder again.
    writePreset ("Later.vlr"); // written after the editor opened

    ed.presetsTabButton.triggerClick();
    testsupport::pumpMessages (20);
    EXPECT_TRUE (view.isVisible());
    EXPECT_EQ (visibleKeys (view), juce::StringArray ("Later.vlr"));
    // The layout works in floats and component bounds in whole pixels, so the area is rounded
    // before the comparison.
    EXPECT_EQ (view.getBounds().toFloat(), ed.getLayoutRects().rackPageArea.toNearestInt().toFloat());
    EXPECT_FALSE (ed.getCard (0).isVisible());

    ed.chainTabButton.triggerClick();
    testsupport::pumpMessages (20);
    EXPECT_FALSE (view.isVisible());
    EXPECT_TRUE (ed.getCard (0).isVisible());
}

// Result 5 of the folder menu creates a folder from the text in the name field. An empty field and
// a name already taken are refused with a message; success clears the field and makes the folder
// the filter, so that later saves go there.
TEST_F (PresetBrowser, NewFoldersTakeTheTypedNameAndBecomeTheFilter)
{
    scratch->root.getChildFile ("Voix").createDirectory();
    auto& view = openBrowser();

    view.handleFolderMenuResult (5, {});
    EXPECT_EQ (view.hintText, "Saisis d'abord le nom du dossier dans le champ du haut.");
    typeName (view, "Voix");
    view.handleFolderMenuResult (5, {});
    EXPECT_EQ (view.hintText, u8 ("Ce dossier existe déjà."));

    typeName (view, "Batterie");
    view.handleFolderMenuResult (5, {});
    EXPECT_TRUE (scratch->root.getChildFile ("Batterie").isDirectory());
    EXPECT_EQ (view.hintText, u8 ("Dossier créé : Batterie  (les prochains presets s'y enregistrent)"));
    EXPECT_EQ (view.folderButton.getButtonText(), u8 ("Batterie ▾"));
    EXPECT_TRUE (view.nameField.isEmpty());
    EXPECT_EQ (view.getSaveFolder(), scratch->root.getChildFile ("Batterie"));
}

// The message is shown in the footer and also passed on to the processor's status. A tick straight
// after must leave it alone; only one past six seconds clears it.
TEST_F (PresetBrowser, AMessageFadesBackToTheDefaultFooterAfterSixSeconds)
{
    writePreset ("A.vlr");
    auto& view = openBrowser();
    view.showHint ("Bonjour");
    EXPECT_EQ (view.getFooterText(), "Bonjour");
    EXPECT_EQ (processor.getStatusMessage(), "Bonjour");
    view.runTimerTick();
    EXPECT_EQ (view.getFooterText(), "Bonjour");

    view.hintTime -= 6001;
    view.runTimerTick();
    // Zero marks that no message is showing.
    EXPECT_EQ (view.hintTime, 0u);
    EXPECT_EQ (view.getFooterText(), u8 ("Presets : Documents/Quorvane (fichiers .vlr, partageables)  ·  1 preset"));
}

TEST_F (PresetBrowser, SelectingACardBelowTheViewScrollsItIntoView)
{
    // P0 gets the newest time and so the first card; thirty cards are more than the view can show
    // at once.
    for (int i = 0; i < 30; ++i)
        writePreset ("P" + juce::String (i) + ".vlr", 100000 - i);
    auto& view = openBrowser();
    ASSERT_EQ (view.viewport.getViewPositionY(), 0);

    view.selectPreset ("P29.vlr");
    const auto& grid = *view.grid;
    // P29 is the last card, so its index is the number of visible presets minus one.
    const auto card = grid.getCardBounds ((int) view.visiblePositions.size() - 1);
    const int top = view.viewport.getViewPositionY();
    EXPECT_GT (top, 0);
    // The whole card has to be in view, not just its top edge.
    EXPECT_LE (card.getBottom(), (float) (top + view.viewport.getMaximumVisibleHeight()));

    view.selectPreset ("P0.vlr");
    EXPECT_EQ (view.viewport.getViewPositionY(), (int) grid.getCardBounds (0).getY() - 8); // 8 px above the card
}

// The preset declares an external entity that points to another file and uses it as a plug-in
// name. If the parser resolved it, that file's text would turn up in the card's details, so the
// preset must count as unreadable instead.
TEST_F (PresetBrowser, AHostilePresetShowsAsUnreadableWithNothingOfTheFileItNames)
{
    const auto secret = scratch->base.getChildFile ("secret.txt");
    secret.replaceWithText ("TOPSECRET");
    scratch->write ("Piege.vlr", "<?xml version=\"1.0\"?>\n<!DOCTYPE VELMORQUIL [<!ENTITY leak SYSTEM \"file://" + secret.getFullPathName() + "\">]>\n"
                                                                                                                                              "<VELMORQUIL><Chain><Stage type=\"0\"><Unit><PLUGIN name=\"&leak;\"/></Unit></Stage></Chain></VELMORQUIL>");
    auto& view = openBrowser();
    // Set directly, in place of a mouse move, to get the tooltip of the only card.
    view.grid->hoveredIndex = 0;
    EXPECT_EQ (view.grid->getTooltip(), "Piege\nFichier illisible");
    view.selectPreset ("Piege.vlr");
    EXPECT_FALSE (view.loadButton.isEnabled());

    const int steps = processor.getNumUndoSteps();
    // Return is still consumed with the load button disabled, so the load itself must refuse the
    // file and leave the undo history as it was.
    ASSERT_TRUE (view.grid->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (view.hintText, "Fichier de preset invalide : Piege.vlr");
    EXPECT_EQ (processor.getNumUndoSteps(), steps);
}
