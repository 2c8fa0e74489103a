#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The gain control of cards and branches. The wheel never changes a gain: it goes to the
    parent, so that the list the slider sits in scrolls. A right-button press goes to onRightClick
    (the gain entry) and never starts a drag. [message thread] */
class GainSlider : public juce::Slider
{
public:
    GainSlider() = default;

    /** Called with the press of the right mouse button. */
    std::function<void (const juce::MouseEvent&)> onRightClick;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainSlider)
};
