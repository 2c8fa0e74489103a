/*
 * Checks the plus menu from both sides: which items a given state produces, and what choosing an
 * item does to the processor, the saved settings and the editor. Most checks flatten the built
 * menu into plain items and look them up by id, while results are fed to the editor directly, as
 * if the menu had returned them. The later tests also cover what closing the editor must stop, the
 * update banner and the plug-in manager window.
 */
#include "editor/PlusMenu.h"
#include "EditorTestRig.h"
#include "RenderSupport.h"
#include "XErrorTolerance.h"
#include "analysis/AnalysisPanel.h"
#include "editor/Palette.h"
#include "editor/UpdateNotice.h"
#include "processor/SharedSettings.h"
#include "support/LoopbackHttpServer.h"

using editortest::EditorRig;

namespace
{
// A copy of what matters in a menu item. It owns its text, so it stays usable after the menu it
// was read from is destroyed.
struct Item
{
    int id;
    juce::String text;
    bool enabled, ticked;
    bool operator== (const Item& o) const { return id == o.id && text == o.text && enabled == o.enabled && ticked == o.ticked; }
};

/** The menu as the user meets it, top to bottom: separators as id -1, submenu items inline. */
std::vector<Item> readMenu (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    // The second argument makes the iterator descend into submenus. The entry that opens a submenu
    // is itself skipped below, so only its contents appear in the list.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            items.push_back ({-1, {}, false, false});
        else if (item.subMenu == nullptr)
            items.push_back ({item.itemID, item.text, item.isEnabled, item.isTicked});
    }
    return items;
}

std::vector<int> idsOf (const std::vector<Item>& items)
{
    std::vector<int> ids;
    for (const auto& i : items)
        ids.push_back (i.id);
    return ids;
}

// Returns the first item with the id, or null when the menu lacks it. The result points into the
// given vector and is valid only as long as that vector.
const Item* find (const std::vector<Item>& items, int id)
{
    for (const auto& i : items)
        if (i.id == id)
            return &i;
    return nullptr;
}
} // namespace

TEST (PlusMenu, ItemsFollowTheState)
{
    PlusMenuState state;
    // The range needn't match a choice exactly: 36.4 still ticks item 56, the 36 dB one. The ids
    // of the ranges are 20 plus the decibels, as in 44 for ± 24 dB.
    state.learnRangeDb = 36.4f;
    state.quickLearn = true;
    state.spaceToHost = false;
    auto items = readMenu (buildPlusMenu (state));
    EXPECT_EQ (idsOf (items), (std::vector<int>{1, 2, 3, -1, 6, 32, 44, 56, -1, 40, 41, -1, 7, 99}));
    EXPECT_FALSE (find (items, 6)->ticked);
    EXPECT_EQ (find (items, 6)->text, juce::String::fromUTF8 ("Barre espace dans un éditeur de plug-in : commande Live (pause / lecture)"));
    EXPECT_FALSE (find (items, 32)->ticked || find (items, 44)->ticked);
    EXPECT_TRUE (find (items, 56)->ticked);
    EXPECT_TRUE (find (items, 40)->ticked);
    EXPECT_FALSE (find (items, 41)->ticked);
    EXPECT_EQ (find (items, 44)->text, juce::String::fromUTF8 ("Plage du Learn : ± 24 dB (défaut)"));
    EXPECT_EQ (*find (items, 99), (Item{99, "Quorvane, version 0.9.15", false, false}));
    EXPECT_EQ (find (items, 7)->text, juce::String::fromUTF8 ("Créer un rapport de bogue…"));

    // Suspects bring in item 5 with a separator of its own, and a known update puts item 8
    // directly above 7. Both are absent from the first list, where neither condition holds.
    state.numSuspects = 3;
    state.updateShown = true;
    state.updateVersion = "0.10";
    state.french = false;
    state.spaceToHost = true;
    items = readMenu (buildPlusMenu (state));
    EXPECT_EQ (idsOf (items), (std::vector<int>{1, 2, 3, -1, 6, 32, 44, 56, -1, 40, 41, -1, 5, -1, 8, 7, 99}));
    EXPECT_TRUE (find (items, 6)->ticked);
    EXPECT_EQ (find (items, 5)->text, juce::String::fromUTF8 ("Réessayer les plug-ins suspects (3)"));
    EXPECT_EQ (find (items, 8)->text, "New version 0.10");
    EXPECT_EQ (find (items, 7)->text, juce::String::fromUTF8 ("Create a bug report…"));
}

namespace
{
class PlusMenuEffects : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
    }

    // Opens the settings file anew for each call, so the answer comes from what was written to
    // disk and not from values held in memory. A missing key gives an empty string.
    juce::String savedSetting (const char* key)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile file (processor.getDataFolder().getChildFile ("Quorvane.settings"), options);
        return file.getValue (key);
    }
};
} // namespace

TEST_F (PlusMenuEffects, LearnOptionsAreAppliedSavedAndTickedNextTime)
{
    auto& ed = openEditor (1180, 860);
    ed.handlePlusMenuResult (56);
    EXPECT_EQ (processor.learnRangeDb.load(), 36.0f);
    EXPECT_EQ (savedSetting ("learnRangeDb"), "36");
    // The state is read again from the editor, as it would be for the next opening of the menu.
    EXPECT_TRUE (find (readMenu (buildPlusMenu (ed.readPlusMenuState())), 56)->ticked);

    // Each option is chosen twice, so the switch is seen in both directions whatever value it
    // starts from, and the flag ends as it began.
    for (const int id : {40, 41})
    {
        SCOPED_TRACE (id);
        auto& flag = id == 40 ? processor.quickLearn : processor.seqLearn;
        const bool before = flag.load();
        ed.handlePlusMenuResult (id);
        EXPECT_EQ (flag.load(), ! before);
        EXPECT_EQ (savedSetting (id == 40 ? "quickLearn" : "seqLearn"), ! before ? "1" : "0");
        ed.handlePlusMenuResult (id);
        EXPECT_EQ (flag.load(), before);
    }
    // Neither value stands for an item: a dismissed popup menu reports 0, and 12 is a plain
    // decibel value without the offset of 20. The range must stay at 36.
    ed.handlePlusMenuResult (12);
    ed.handlePlusMenuResult (0);
    EXPECT_EQ (processor.learnRangeDb.load(), 36.0f);
    processor.setLearnRangeDb (24);
    processor.setQuickLearn (false);
    processor.setSeqLearn (false);
}

TEST_F (PlusMenuEffects, TheSpaceKeyOptionTogglesTheFlagTheForwardingReads)
{
    auto& ed = openEditor (1180, 860);
    // The test depends on the option being on at the start, because the file is about to say the
    // opposite.
    ASSERT_TRUE (processor.getSpaceToHost());

    // Another process turned the option off on disk, and a later save of ours read the file
    // back: the option still toggles what this process forwards.
    SharedSettings::getFor (processor.getDataFolder())->update ([] (juce::PropertiesFile&)
        { return false; });
    {
        // A separate PropertiesFile writes behind the back of the shared settings, as another
        // process would.
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile file (processor.getDataFolder().getChildFile ("Quorvane.settings"), options);
        file.setValue ("spaceToHost", false);
        file.saveIfNeeded();
    }
    // This save makes the shared settings take in the changed file, so disk and memory now
    // disagree: false in the file, still true in the processor.
    processor.setLearnRangeDb (24);

    // Toggling the live value gives false. Toggling the value read from the file would give true
    // and fail the next check.
    ed.handlePlusMenuResult (6);
    EXPECT_FALSE (processor.getSpaceToHost());
    EXPECT_FALSE (find (readMenu (buildPlusMenu (ed.readPlusMenuState())), 6)->ticked);
    ed.handlePlusMenuResult (6);
    EXPECT_TRUE (processor.getSpaceToHost());
    EXPECT_EQ (savedSetting ("spaceToHost"), "1");
}

TEST_F (PlusMenuEffects, GainsSuspectsAndPresetsTab)
{
    install (QVTESTGAIN_BUNDLE, 0);
    processor.getUnit ({0, -1, 0}).gainDb.store (5.0f);
    auto& ed = openEditor (1180, 860);
    // The generation is only compared with its earlier value, since its absolute number has no
    // meaning here.
    const int generation = processor.learnGeneration.load();
    ed.handlePlusMenuResult (1);
    EXPECT_EQ (processor.getUnit ({0, -1, 0}).gainDb.load(), 0.0f);
    EXPECT_GT (processor.learnGeneration.load(), generation);

    // Item 5 exists only while there are suspects, so it must appear after this call and be gone
    // once the retry has emptied the list.
    processor.setSuspects ({"VST3-Bad-1|Bad"});
    ASSERT_NE (find (readMenu (buildPlusMenu (ed.readPlusMenuState())), 5), nullptr);
    ed.handlePlusMenuResult (5);
    EXPECT_TRUE (processor.getSuspects().isEmpty());
    EXPECT_EQ (processor.getStatusMessage(), "Plug-ins suspects : nouvelle tentative de chargement.");
    EXPECT_EQ (find (readMenu (buildPlusMenu (ed.readPlusMenuState())), 5), nullptr);

    ed.handlePlusMenuResult (3);
    EXPECT_TRUE (ed.presetsTabButton.getToggleState());
    EXPECT_FALSE (ed.chainTabButton.getToggleState());
}

TEST_F (PlusMenuEffects, ClosingDuringAnUpdateTransferAndATestSignalIsPromptAndCleansUp)
{
    // Everything an editor can leave running at once: an update transfer, a test signal, the
    // analysis worker, a hosted plug-in's own editor window.
    testsupport::ScopedEnvironment threaded ("VELMOR_SYNC_ANALYSIS", nullptr);
    testsupport::LoopbackHttpServer server;
    testsupport::LoopbackHttpServer::Reply slow;
    // The reply has 5000 bytes and goes out one byte every 100 ms, about 500 seconds in all. The
    // transfer is therefore still running when the editor closes.
    slow.body.append (juce::String::repeatedString (" ", 5000).toRawUTF8(), 5000);
    slow.trickleBytes = 1;
    slow.trickleDelayMs = 100;
    server.setReply (slow);
    // The address has to be in the environment before the editor opens, so that its update check
    // goes to the local server.
    testsupport::ScopedEnvironment url ("QUORVANE_UPDATE_URL", server.getUrl().toRawUTF8());
    testsupport::ScopedEnvironment on ("QUORVANE_NO_UPDATE_CHECK", nullptr);
    hx::update::getUpdateSettingsFile().deleteFile();

    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTEDITOR_BUNDLE, 1);
    startAudio();
    auto& ed = openEditor (1180, 860);
    ed.setVisible (true);
    ed.setAnalysisOpen (true);
    ASSERT_TRUE (ed.getAnalysisPanel().isWorkerRunning());
    const PluginLocation hosted{1, -1, 0};
    processor.openEditorWindow (hosted);
    ASSERT_NE (processor.getEditorWindow (makeEditorKey (hosted)), nullptr);
    // An empty handler is enough: the point is that closing the editor removes it, which is
    // checked below by its conversion to false.
    processor.onEmbeddedEditorClosing = [] (int) {};
    // Waits until the server has seen a request; closing earlier might not meet a transfer in
    // progress.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return server.getRequestCount() > 0; },
        5000));
    // Both flags are set to the opposite of what closing must leave behind, so the checks below
    // can't pass by accident.
    processor.testRequested.store (true);
    processor.analysisEngine.rebuildPending.store (false);

    // Only the destruction of the editor is timed. The limit of one second shows that it doesn't
    // wait for the slow transfer to finish.
    const auto start = juce::Time::getMillisecondCounter();
    editor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
    EXPECT_FALSE (processor.onEmbeddedEditorClosing);
    EXPECT_FALSE (processor.testRequested.load());
    EXPECT_TRUE (processor.analysisEngine.rebuildPending.load());
    EXPECT_FALSE (processor.analysisEngine.active.load());
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey (hosted)), nullptr);
    testsupport::pumpMessages (20); // nothing the editor posted may reach it now

    // A checker whose transfer was cut off is retired and may outlive the editor for a while, so
    // its end is awaited separately, for up to 10 seconds.
    EXPECT_TRUE (testsupport::pumpUntil ([]
        { return hx::update::UpdateChecker::getNumRetired() == 0; },
        10000));
    EXPECT_EQ (hx::update::getProcessBusyFlag().load(), 0);
    hx::update::getUpdateSettingsFile().deleteFile();
}

TEST_F (PlusMenuEffects, ANewerCachedReleaseShowsInTheHeaderAndTheMenu)
{
    // The language comes from the environment, so it is set before the editor opens; the item text
    // checked below is French.
    testsupport::ScopedEnvironment french ("LC_ALL", "fr_FR.UTF-8");
    // Stores a release document as the checker would leave it. For "0.10" the cached value is
    // {"version":"0.10"}.
    const auto cache = [] (const char* version)
    {
        auto settings = hx::update::openUpdateSettings (hx::update::getUpdateSettingsFile());
        settings->setValue ("cachedLatest", juce::String ("{\"version\":\"") + version + "\"}");
        settings->saveIfNeeded();
    };
    // The cached release equals the running version, so there is nothing to announce.
    cache ("0.9.15");
    auto& ed = openEditor (1180, 860);
    EXPECT_FALSE (ed.getUpdateNotice().banner.isVisible());
    EXPECT_EQ (find (readMenu (buildPlusMenu (ed.readPlusMenuState())), 8), nullptr);

    // The checker cached a newer document: the next tick shows it.
    cache ("0.10");
    // The flag is raised by hand and the tick is run directly, so the test needs neither a network
    // request nor the timer.
    ed.getUpdateNotice().getChecker()->hasNewDocument.store (1);
    ed.runTimerTick();
    EXPECT_TRUE (ed.getUpdateNotice().banner.isVisible());
    EXPECT_TRUE (ed.getLocalBounds().contains (ed.getUpdateNotice().banner.getBounds()));
    // The casts give the buttons one common pointer type, which the braced list needs for its
    // element type to be deduced.
    for (const juce::Component* other : {(juce::Component*) &ed.undoButton, (juce::Component*) &ed.rackButton, (juce::Component*) &ed.columnButton, (juce::Component*) &ed.plusButton})
        EXPECT_FALSE (ed.getUpdateNotice().banner.getBounds().intersects (other->getBounds())) << other->getName();
    const auto* item = find (readMenu (buildPlusMenu (ed.readPlusMenuState())), 8);
    ASSERT_NE (item, nullptr);
    EXPECT_EQ (item->text, "Nouvelle version 0.10");
    // For a reviewer: the banner in its place (<build>/snapshots/editor_update_banner.png).
    editortest::writeSnapshot (editortest::renderComponent (ed), "editor_update_banner");
    hx::update::getUpdateSettingsFile().deleteFile();
}

TEST_F (PlusMenuEffects, ThePlusButtonOpensTheMenu)
{
    auto& ed = openEditor (1180, 860);
    ed.plusButton.triggerClick();
    testsupport::pumpMessages (50);
    // Returns true only if a menu was open, so this line is both the check and the clean-up.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    testsupport::pumpMessages (50);
}

TEST_F (PlusMenuEffects, PluginManagerOpensOnceOverTheKnownListAndClosesWithTheEditor)
{
    auto& ed = openEditor (1180, 860);
    ASSERT_EQ (ed.getPluginManagerWindow(), nullptr);
    ed.handlePlusMenuResult (PlusMenuIds::pluginManager);

    // Follows the window safely: it turns null once the window is deleted, which the end of the
    // test relies on.
    juce::Component::SafePointer<juce::DialogWindow> window (ed.getPluginManagerWindow());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Plug-ins");
    EXPECT_EQ (window->getBackgroundColour(), Palette::panel);
    EXPECT_TRUE (window->isResizable());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    auto* list = dynamic_cast<juce::PluginListComponent*> (window->getContentComponent());
    ASSERT_NE (list, nullptr);

    // The scan offers the standard folders.
    auto* settings = processor.getSettings();
    ASSERT_NE (settings, nullptr);
    EXPECT_TRUE (settings->getValue ("lastPluginScanPath_VST3").contains ("/usr/local/lib/vst3"));

    // A second request must bring back the existing window and not create another.
    ed.handlePlusMenuResult (PlusMenuIds::pluginManager);
    EXPECT_EQ (ed.getPluginManagerWindow(), window.getComponent());

    // The window belongs to the editor's lifetime, so destroying the editor deletes it too.
    editor.reset();
    EXPECT_EQ (window, nullptr);
}
