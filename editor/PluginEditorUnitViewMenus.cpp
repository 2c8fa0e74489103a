/*
 * Opens the right-click menu of a card and carries out the choice. mouseDown asks
 * menuForRightClick which menu fits and shows it asynchronously, and the callback hands the chosen
 * id to the matching handler. Since time passes in between, the callbacks hold a SafePointer and
 * the handlers check the location again.
 */
#include "editor/PluginEditor.h"

#include "editor/LatencyResultDialog.h"
#include "editor/UnitMenus.h"

PluginEditor::UnitView::CardMenu PluginEditor::UnitView::menuForRightClick() const
{
    if (! location.isValid())
        return CardMenu::none;
    if (getRackStage() >= 0)
        return CardMenu::none;
    if (isUnloadedPlaceholder())
        return CardMenu::placeholder;
    const auto& u = unit();
    return (u.hasPlugin.load() && ! u.loading.load()) ? CardMenu::plugin : CardMenu::none;
}

UnitMenuState PluginEditor::UnitView::readMenuState() const
{
    UnitMenuState state;
    const auto& u = unit();
    state.isolated = u.isolated;
    const auto* instance = u.instance.get();
    // For an instance that is not yet isolated, only two channels in and two out allow isolation;
    // with no instance nothing rules it out.
    state.isolatable = u.isolated || instance == nullptr
                       || (instance->getTotalNumInputChannels() == 2 && instance->getTotalNumOutputChannels() == 2);
    state.declaredLatency = instance != nullptr ? instance->getLatencySamples() : 0;
    state.latencyFix = u.latFix;
    return state;
}

void PluginEditor::UnitView::mouseDown (const juce::MouseEvent& e)
{
    // Clears a flag left over from an earlier drag, which would make mouseDrag return at once.
    dragging = false;
    if (! e.mods.isPopupMenu())
        return;

    const auto options = juce::PopupMenu::Options().withTargetComponent (&nameButton).withTargetScreenArea (nameButton.getScreenBounds());
    switch (menuForRightClick())
    {
        case CardMenu::placeholder:
            showPlaceholderMenu();
            break;
        case CardMenu::plugin:
        {
            // Kept from the moment the menu opens, so the choice reverses the state the user saw,
            // even if it changes while the menu is up.
            const bool isolatedAtOpen = unit().isolated;
            buildUnitPluginMenu (readMenuState()).showMenuAsync (options, [safe = juce::Component::SafePointer<UnitView> (this), isolatedAtOpen] (int id)
                {
                    if (safe != nullptr)
                        safe->handlePluginMenuResult (id, isolatedAtOpen);
                });
            break;
        }
        case CardMenu::none:
            break;
    }
}

void PluginEditor::UnitView::showPlaceholderMenu()
{
    buildPlaceholderMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&nameButton).withTargetScreenArea (nameButton.getScreenBounds()),
        [safe = juce::Component::SafePointer<UnitView> (this)] (int id)
        {
            if (safe != nullptr)
                safe->handlePlaceholderMenuResult (id);
        });
}

void PluginEditor::UnitView::handlePluginMenuResult (int id, bool isolatedAtOpen)
{
    if (! location.isValid())
        return;
    auto& processor = editor.getProcessor();
    switch (id)
    {
        case UnitMenuIds::isolate:
            processor.setIsolated (location, ! isolatedAtOpen, false);
            break;
        case UnitMenuIds::relaunch:
            processor.setIsolated (location, true, true);
            break;
        case UnitMenuIds::measureLatency:
            // The callback captures the dialog by value and not the card, so a finished
            // measurement does not reach through a deleted card.
            processor.measureLatencyAt (location, [dialog = LatencyResultDialog (processor, unit().description)] (int declared, int measured)
                { dialog.show (declared, measured); });
            break;
        case UnitMenuIds::restoreLatency:
            processor.setLatencyFix (unit().description, -1);
            break;
        default:
            break;
    }
}

void PluginEditor::UnitView::handlePlaceholderMenuResult (int id)
{
    if (! location.isValid())
        return;
    // A menu closed without a choice gives 0, which matches neither branch. Id 2 runs the remove
    // button's own handler.
    if (id == 1)
        editor.getProcessor().retryPlaceholderAt (location);
    else if (id == 2)
        removeButton.onClick();
}
