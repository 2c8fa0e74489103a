#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PluginEditor;

/** What the rack pages' headers share: the rack's own place in the chain, and its BYP and
    LEARN controls, which act on that place. [message thread only] */
namespace rackpage
{
struct RackLocation
{
    PluginLocation location{-1, -1, 0};
    bool topLevel = false;
    bool found() const noexcept { return location.stage >= 0; }
};

/** Where the rack of stage is held: its top-level slot, or the rack position of its parent
    that nests it; not found for a stage outside the chain or one that nothing holds. */
RackLocation findRackLocation (PluginProcessor& processor, int stage);

/** The back button's text, tooltip and action: to the parent rack's page, or to the chain. */
void setUpBack (juce::TextButton& back, PluginEditor& editor, std::function<int()> shownStage);

/** Texts, colours and tooltips of BYP and of the LEARN box. */
void setUpBypassAndLearn (juce::TextButton& bypass, juce::ToggleButton& learn, const juce::String& bypassTooltip);

/** Brings BYP and LEARN up to the rack's values; LEARN's tick turns amber while the rack learns. */
void showBypassAndLearn (PluginProcessor& processor, int stage, juce::Button& bypass, juce::ToggleButton& learn);

/** BYP was clicked. A rack that nothing holds, or whose bypass parameter is missing, has no
    bypass to move: the click changes nothing, not even the undo list, and the button goes back. */
void bypassClicked (PluginProcessor& processor, int stage, juce::Button& bypass);

/** The LEARN box was clicked. */
void learnClicked (PluginProcessor& processor, int stage, const juce::ToggleButton& learn);

/** A page's header row, 40 px high at scale 1: back at the left, then places taken from the
    right, BYP first and the LEARN box after it. */
class HeaderRow
{
public:
    HeaderRow (float width, float height, float scale);

    float getRowHeight() const noexcept { return h0; }
    /** The next place to the left, at most width wide. */
    juce::Rectangle<float> take (float width);
    /** A w x h box in the middle of slot, centred in the row's height. */
    juce::Rectangle<int> centred (juce::Rectangle<float> slot, float w, float h) const;
    /** Places back, BYP and the LEARN box; returns the LEARN label's place. */
    juce::Rectangle<float> placeBackBypassAndLearn (juce::Component& back, juce::Component& bypass, juce::Component& learn, float bypassWidth, float bypassHeight);

private:
    float s, h0, hc, right, room;
};
} // namespace rackpage
