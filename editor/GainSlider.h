#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The gain control of cards and branches. The wheel never changes a gain: it goes to the
    parent, so that the list the slider sits in scrolls. A right-button press goes to onRightClick
    (the gain entry) and never moves the value. [message thread] */
class GainSlider : public juce::Slider
{
public:
    GainSlider() = default;

    /** Called with the press of the right mouse button. */
    std::function<void (const juce::MouseEvent&)> onRightClick;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    // The slider keeps its drag state from the last left press: a right press must not reuse it.
    bool rightPress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainSlider)
};
