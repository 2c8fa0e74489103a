/*
 * Turns a PlusMenuState into a finished popup menu without showing it or acting on a choice. Ticks
 * come straight from the state, the Learn settings go into a submenu, and the entries for suspect
 * plug-ins and a new version appear only when the state calls for them. The caller shows the menu
 * and gets back one of the PlusMenuIds, or learnRangeBase plus a range.
 */
#include "editor/PlusMenu.h"

#include "services/ProductVersion.h"

juce::PopupMenu buildPlusMenu (const PlusMenuState& state)
{
    using namespace PlusMenuIds;
    juce::PopupMenu menu;
    menu.addItem (resetGains, juce::String::fromUTF8 ("Remettre les gains à 0"));
    menu.addItem (pluginManager, juce::String::fromUTF8 ("Gérer les plug-ins…"));
    menu.addItem (presetsTab, juce::String::fromUTF8 ("Presets de chaîne… (onglet PRESETS)"));
    menu.addSeparator();
    menu.addItem (spaceToHost, juce::String::fromUTF8 ("Barre espace dans un éditeur de plug-in : commande Live (pause / lecture)"), true, state.spaceToHost);

    juce::PopupMenu learn;
    const int range = (int) state.learnRangeDb;
    // The IDs become 32, 44 and 56, which stay clear of quickLearn (40) and seqLearn (41); another
    // range must avoid the existing IDs too. A state value other than these three leaves all of
    // them unticked.
    for (const int db : {12, 24, 36})
        learn.addItem (learnRangeBase + db, juce::String::fromUTF8 ("Plage du Learn : ± ") + juce::String (db) + " dB" + (db == 24 ? juce::String (juce::String::fromUTF8 (" (défaut)")) : juce::String()),
            true, range == db);
    learn.addSeparator();
    learn.addItem (quickLearn, juce::String::fromUTF8 ("Learn rapide (≈ 10 s, précision réduite sur signal variable)"), true, state.quickLearn);
    learn.addItem (seqLearn, juce::String::fromUTF8 ("Learn précis, unité par unité (2 à 3 × plus long, chaînes en série)"), true, state.seqLearn);
    menu.addSubMenu ("Learn", learn);

    if (state.numSuspects > 0)
    {
        menu.addSeparator();
        menu.addItem (retrySuspects, juce::String::fromUTF8 ("Réessayer les plug-ins suspects (") + juce::String (state.numSuspects) + ")");
    }

    menu.addSeparator();
    if (state.updateShown)
        menu.addItem (newVersion, juce::String (state.french ? "Nouvelle version " : "New version ") + state.updateVersion);
    menu.addItem (bugReport, state.french ? juce::String::fromUTF8 ("Créer un rapport de bogue…") : juce::String::fromUTF8 ("Create a bug report…"));
    // Disabled, so it only informs and can't be chosen.
    menu.addItem (version, juce::String ("Quorvane, version ") + hx::productVersion, false);
    return menu;
}
