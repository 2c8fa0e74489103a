#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The rectangles that one tick of the editor repaints, merged wherever one rectangle over two
    costs less than the two: the window's repaint clears, paints and sends every rectangle of a
    frame's region on its own, and the display's answer to each wakes the message loop again.
    Sixteen cards' bars and the connectors between them lie in two narrow columns, which become
    a rectangle each. [message thread] */
class RepaintBatch
{
public:
    /** What a rectangle fewer is worth, in pixels painted. */
    static constexpr juce::int64 pixelsPerRectangle = 2048;

    /** An empty area is left out. */
    void add (juce::Rectangle<int> area);
    /** The merged rectangles, in no particular order; the batch is empty afterwards. */
    std::vector<juce::Rectangle<int>> take();

private:
    std::vector<juce::Rectangle<int>> areas;
};
