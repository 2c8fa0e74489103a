#pragma once

#include "editor/PluginEditor.h"

#include <array>
#include <functional>
#include <memory>

/** One branch of a parallel rack on its page: a row of controls (fold, name, volume, pan,
    polarity, learn, mute, solo, remove) and the branch's 8 cards. It is not a component: its
    controls and cards are children of the page, which places them. Every action acts on the
    rack the page showed when the strip was made. [message thread only] */
class BranchStrip
{
public:
    BranchStrip (PluginEditor& editor, PluginEditor::ParallelView& page, int branchIndex);
    ~BranchStrip();

    /** Brings the controls up to date with the branch's state and name. */
    void update (const ParallelBranchState& state, const juce::String& name);
    /** Places the controls in the branch's row. */
    void layout (juce::Rectangle<float> row, float s);

    PluginEditor::UnitView* getCard (int k) const noexcept { return cards[(size_t) k].get(); }
    int getBranchIndex() const noexcept { return branchIndex; }

    bool unfolded = false;

    juce::TextButton foldButton, muteButton, soloButton, learnButton, polarityButton, removeButton;
    juce::Label nameLabel;
    juce::Slider volumeSlider, panSlider;

private:
    void configureToggle (juce::TextButton& button, const juce::String& tooltip, juce::Colour onColour, std::function<void (bool)> action);
    StageRecord& rack() const noexcept;
    ParallelBranchState& state() const noexcept;

    PluginEditor& editor;
    PluginEditor::ParallelView& page;
    const int branchIndex;
    const int stage;
    std::array<std::unique_ptr<PluginEditor::UnitView>, 8> cards;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BranchStrip)
};

/** The pan slider's text: "G 25", "C", "D 100". */
juce::String formatPan (double value);
