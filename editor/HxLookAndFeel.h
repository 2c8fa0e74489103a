#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's dark, flat style with its turquoise accent. The editor sets one on itself, so
    that every child inherits it, and lets it go in its destructor before its members are
    destroyed (no control sets a look-and-feel of its own).

    Its drawing is steered by component properties that the controls carry (a missing one reads
    as false or empty): "slide" (segment over a SlidingSegments highlight: only a hover veil),
    "seg" ("l" / "r": left or right half of a joined pair), "abActive" (0 or 1: the A / B switch),
    "icon" ("undo", "redo", "export", "small", anything else "full"), "leftAligned" (SemiBold text
    on the left), "chevron" (menu arrow at the right), and on linear sliders "fromLeft" (value
    bar from the left end) and "field" (a value field). "tip" belongs to the tooltip filter.

    It also makes the embedded Regular face its default sans-serif typeface. JUCE resolves fonts
    made without a typeface through the default look-and-feel only, so that face reaches
    framework-drawn labels only while this look-and-feel is the default one. */
class HxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HxLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
        bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
        const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
        int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
        float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HxLookAndFeel)
};
