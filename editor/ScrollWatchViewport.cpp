/*
 * Passes vertical wheel turns and visible-area changes to the owner's callbacks, leaving scrolling
 * to juce::Viewport when onWheel is unset or the turn has no vertical part.
 */
#include "editor/ScrollWatchViewport.h"

void ScrollWatchViewport::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (onWheel && wheel.deltaY != 0.0f)
    {
        onWheel (wheel.deltaY * 2.1333334f);
        return;
    }
    juce::Viewport::mouseWheelMove (e, wheel);
}

void ScrollWatchViewport::visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea)
{
    if (onVisibleAreaChanged)
        onVisibleAreaChanged (newVisibleArea);
}
