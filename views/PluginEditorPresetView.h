#pragma once

#include "editor/PluginEditor.h"
#include "services/PresetStore.h"

#include <optional>
#include <vector>

/** The page of chain presets: the presets of the preset root as cards, saved from the current
    chain under a typed name, loaded, renamed, deleted into the trash, duplicated and moved
    between folders, with favourites, a folder filter and a search. It keeps only the last scan;
    the files are the preset store's and writing and applying a chain are the processor's.
    Overwrite and delete ask for a second click within 4 s. [message thread only] */
class PluginEditor::PresetView : public juce::Component,
                                 private juce::Timer
{
public:
    class Grid;

    explicit PresetView (PluginEditor& editor);
    ~PresetView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Rescans the preset root; a folder filter whose folder vanished falls back to all. */
    void reloadPresets();
    void applyFilter();
    const PresetInfo* findSelectedPreset() const;
    void selectPreset (const juce::String& key);
    void scrollToSelection();
    void updateButtons();
    juce::String getTypedName() const;
    juce::File getSaveFolder() const;
    void showHint (const juce::String& message);
    void armConfirmation (int kind);

    void savePreset();
    void loadPreset (const PresetInfo& preset);
    void renameSelectedPreset();
    void deleteSelectedPreset();
    void toggleFavouriteOf (const PresetInfo& preset);
    void duplicatePreset (const juce::File& file);
    void movePreset (const PresetInfo& preset, const juce::String& folderName);
    void showFolderMenu();
    void handleFolderMenuResult (int result, const juce::StringArray& folders);
    void createFolderFromName();
    void openPresetFolder();
    void showCardMenu (const PresetInfo& preset);
    /** The card menu's items, for the tests: built as showCardMenu shows it. */
    juce::PopupMenu makeCardMenu (const PresetInfo& preset, const juce::StringArray& folders) const;
    void handleCardMenuResult (int result, const juce::String& key, const juce::StringArray& folders);

    /** The footer text as paint() draws it now. */
    juce::String getFooterText() const;
    /** The empty-state text, or empty when some preset is visible. */
    juce::String getEmptyText() const;
    /** Runs one tick of the 250 ms timer now, for the tests. */
    void runTimerTick() { timerCallback(); }

    enum PendingConfirmation
    {
        noConfirmation = 0,
        overwriteConfirmation = 1,
        deleteConfirmation = 2
    };
    enum PresetFolderFilter
    {
        allFolders = 0,
        favouritesOnly = 1,
        rootOnly = 2,
        namedFolder = 3
    };

    PluginEditor* const editor;
    PluginProcessor* const processor;
    std::vector<PresetInfo> presets;
    std::vector<int> visiblePositions;
    juce::String selectedKey;
    int folderFilter = allFolders;
    juce::String filterFolder;
    juce::Viewport viewport;
    juce::TextEditor nameField, searchField;
    juce::TextButton saveButton, loadButton, renameButton, deleteButton, openFolderButton, folderButton;
    juce::Rectangle<int> footerArea;
    juce::String hintText;
    juce::uint32 hintTime = 0;
    int pendingConfirmation = noConfirmation;
    juce::uint32 confirmationTime = 0;
    std::unique_ptr<Grid> grid;

private:

    void timerCallback() override;
    juce::File presetRoot() const { return getPresetFolder(); }
    float scale() const { return editor->getUiScale(); }
    void clearConfirmation();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetView)
};

/** The cards of the visible presets in as many columns as the viewport allows, with hover,
    selection, a favourite star, arrows and Return, a double click that loads and the card menu.
    It reads the browser's list on every call and keeps none of its own. [message thread only] */
class PluginEditor::PresetView::Grid : public juce::Component,
                                       public juce::TooltipClient
{
public:
    explicit Grid (PresetView& owner);

    void updateLayout();
    /** The position among the visible presets of the card under the point, or -1. */
    int cardIndexAt (juce::Point<float> point) const;
    juce::Rectangle<float> getCardBounds (int position) const;
    juce::Rectangle<float> getStarClickBox (int position) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    juce::String getTooltip() override;

    PresetView& owner;
    int hoveredIndex = -1;
    int columns = 1;
    float gap = 12.0f, cardWidth = 230.0f, cardHeight = 104.0f;

private:
    const PresetInfo* presetAt (int position) const;
    void paintCard (juce::Graphics&, const PresetInfo&, juce::Rectangle<float> card, bool selected, bool hovered, float s) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Grid)
};
