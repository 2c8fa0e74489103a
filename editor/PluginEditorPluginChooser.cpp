#include "editor/PluginEditor.h"

#include "editor/PluginSearchPanel.h"

void PluginEditor::showPluginChooser (PluginLocation location, juce::Component& anchor)
{
    if (! location.isValid())
        return;

    juce::Array<juce::PluginDescription> effects;
    auto entries = makePluginSearchEntries (processor.getKnownPlugins().getTypes(), effects);

    auto choose = [safe = juce::Component::SafePointer<PluginEditor> (this), effects, location] (int value)
    {
        if (safe == nullptr)
            return;
        if (value >= 0 && value < effects.size())
            safe->processor.loadPlugin (location, effects.getReference (value));
        else if (value == PluginSearchPanel::managePlugins)
            safe->showPluginManager();
    };

    auto panel = std::make_unique<PluginSearchPanel> (std::move (entries), std::move (choose));
    pluginChooserBox = &juce::CallOutBox::launchAsynchronously (std::move (panel), anchor.getScreenBounds(), nullptr);
}

void PluginEditor::UnitView::onNameClicked()
{
    if (dragging || ! location.isValid())
        return;

    // Installed plug-ins and racks lead to views of their own; a placeholder offers to retry or
    // remove it; a free place picks a plug-in.
    if (isUnloadedPlaceholder())
        return showPlaceholderMenu();
    if (const int rack = getRackStage(); rack >= 0)
        return editor.openRackView (rack);
    auto& processor = editor.getProcessor();
    const auto& u = processor.getUnit (location);
    if (u.hasPlugin.load())
    {
        // In FOCUS and RACK a top-level card shows its plug-in inside itself; an isolated one
        // shows it in its own process. The processor keeps one window per unit: a second
        // click brings it to the front.
        if (processor.viewMode < 2 || ! topLevel || u.isolated)
            return processor.openEditorWindow (location);
        if (location.stage < numTopLevelSlots)
            editor.toggleHostedEditor (location.stage);
        return;
    }
    if (u.loading.load() || u.placeholder)
        return;

    editor.showPluginChooser (location, nameButton);
}
