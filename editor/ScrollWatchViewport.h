#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The viewport of the expanded cards. It reports every change of its visible area, and while
    onWheel is set a vertical wheel turn goes to its owner (the delta scaled by 32/15) instead of
    scrolling it; horizontal-only turns keep the framework's handling. [message thread] */
class ScrollWatchViewport : public juce::Viewport
{
public:
    ScrollWatchViewport() = default;

    std::function<void (float scaledDeltaY)> onWheel;
    std::function<void (const juce::Rectangle<int>& newVisibleArea)> onVisibleAreaChanged;

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollWatchViewport)
};
