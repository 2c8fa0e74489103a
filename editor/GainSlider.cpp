#include "editor/GainSlider.h"

void GainSlider::mouseDown (const juce::MouseEvent& e)
{
    rightPress = e.mods.isRightButtonDown();
    if (! rightPress)
    {
        juce::Slider::mouseDown (e);
        return;
    }
    if (onRightClick)
        onRightClick (e);
}

void GainSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! rightPress)
        juce::Slider::mouseDrag (e);
}

void GainSlider::mouseUp (const juce::MouseEvent& e)
{
    if (rightPress)
        rightPress = false;
    else
        juce::Slider::mouseUp (e);
}

void GainSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || ! isEnabled())
        return;
    juce::Slider::mouseDoubleClick (e);
}

void GainSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Skipping juce::Slider's handler is the point: the plain component passes it to the parent.
    juce::Component::mouseWheelMove (e, wheel); // NOLINT (bugprone-parent-virtual-call)
}
