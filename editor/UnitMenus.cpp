/*
 * Builds the card and placeholder menus from plain state, without touching a plug-in. Entries
 * carry only an id; acting on the chosen one is left to the caller.
 */
#include "editor/UnitMenus.h"

juce::PopupMenu buildUnitPluginMenu (const UnitMenuState& state)
{
    using namespace UnitMenuIds;
    juce::PopupMenu menu;
    // One entry serves both directions: the tick shows the present mode, and the caller decides
    // from it which way to switch.
    menu.addItem (isolate, juce::String::fromUTF8 ("Isoler dans un processus séparé (une panne du plug-in n'arrête plus Live)"), state.isolatable, state.isolated);
    if (! state.isolatable)
        menu.addItem (notStereo, juce::String::fromUTF8 ("Isolation indisponible : ce plug-in n'est pas stéréo (2 entrées / 2 sorties requises)"), false);
    if (state.isolated)
        menu.addItem (relaunch, juce::String::fromUTF8 ("Relancer le processus isolé"));
    menu.addSeparator();
    menu.addItem (measureLatency,
        state.isolated ? juce::String::fromUTF8 ("Mesure de latence indisponible en mode isolé (retirer l'isolation un instant)")
                       : juce::String::fromUTF8 ("Mesurer la latence réelle de ce plug-in…"),
        ! state.isolated);
    // A correction of 0 samples is a real one, so only negative values mean that there is nothing
    // to restore.
    if (state.latencyFix >= 0)
        menu.addItem (restoreLatency, juce::String::fromUTF8 ("Rétablir la latence déclarée (") + juce::String (state.declaredLatency)
                                          + juce::String::fromUTF8 (" éch. ; corrigée : ") + juce::String (state.latencyFix) + juce::String::fromUTF8 (" éch.)"));
    return menu;
}

juce::PopupMenu buildPlaceholderMenu()
{
    juce::PopupMenu menu;
    // These ids are this menu's own and overlap isolate and relaunch, so its result must not go
    // through the other menu's handling.
    menu.addItem (1, juce::String::fromUTF8 ("Réessayer le chargement"));
    menu.addItem (2, juce::String::fromUTF8 ("Retirer de la chaîne (les réglages conservés sont perdus)"));
    return menu;
}
