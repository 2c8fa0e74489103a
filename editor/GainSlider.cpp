#include "editor/GainSlider.h"

void GainSlider::mouseDown (const juce::MouseEvent& e)
{
    // Without the slider's own press its drag state stays ended, so the drag that follows does nothing.
    if (! e.mods.isRightButtonDown())
    {
        juce::Slider::mouseDown (e);
        return;
    }
    if (onRightClick)
        onRightClick (e);
}

void GainSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || ! isEnabled())
        return;
    juce::Slider::mouseDoubleClick (e);
}

void GainSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Skipping juce::Slider's handler is the point: a plain component passes the wheel to its parent.
    juce::Component::mouseWheelMove (e, wheel);
}
