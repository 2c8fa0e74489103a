#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** One row of the plug-in search panel. */
struct PluginSearchEntry
{
    juce::String name, manufacturer;
    juce::String searchText; // name, manufacturer and category, lower case
    int descriptionIndex = 0;
};

/** The entries for the effects among descriptions (instruments left out), sorted by name in
    natural order without regard to case; each entry keeps its index into effectsOut, which
    receives the effects in their original order. */
std::vector<PluginSearchEntry> makePluginSearchEntries (const juce::Array<juce::PluginDescription>& descriptions,
    juce::Array<juce::PluginDescription>& effectsOut);

/** The text field of the search panel: Up and Down (without Shift, Ctrl or Alt) move the list's
    selection instead of the caret. */
class SearchEditor final : public juce::TextEditor
{
public:
    std::function<void (int)> onArrowKey;
    bool keyPressed (const juce::KeyPress&) override;
};

/** A filtered list of the known effects, shown in a call-out box: typing filters on every word,
    the arrows move the selection, Return or a click picks. The choice reaches onChoice after
    the box has started to close: a description index, or managePlugins for the button.
    [message thread] */
class PluginSearchPanel final : public juce::Component,
                                private juce::ListBoxModel
{
public:
    static constexpr int managePlugins = -100;

    PluginSearchPanel (std::vector<PluginSearchEntry> entries, std::function<void (int)> onChoice);
    ~PluginSearchPanel() override;

    void filterSearchResults();
    void moveSelection (int delta);
    void pick (int value);
    void dismiss();

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;

    void resized() override;
    void parentHierarchyChanged() override;

    /** The shown rows' names, top to bottom. */
    juce::StringArray getShownNames() const;

    SearchEditor searchField;
    juce::ListBox list;
    juce::TextButton manageButton;

private:
    void pickRow (int row);

    std::vector<PluginSearchEntry> entries;
    std::vector<int> filtered;
    std::function<void (int)> onChoice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginSearchPanel)
};
