#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The rounded track behind a row of toggle buttons, with a highlight that slides to the
    toggled-on button (150 ms, cubic ease-out). The buttons belong to the creator, share this
    widget's parent and must outlive it; clicks pass through the widget to them.
    Creators call fitToButtons after every layout and syncToSelection (true) whenever a toggle
    state may have changed. [message thread] */
class SlidingSegments : public juce::Component, private juce::Timer
{
public:
    SlidingSegments();
    ~SlidingSegments() override;

    /** Marks each button "slide" (so that it draws only a hover veil), then joins the parent
        behind the buttons, visible. */
    void setSegments (juce::Component& parent, std::vector<juce::Button*> buttons);

    /** Bounds become the union of the buttons of positive size (the first one always counts);
        visible exactly when the first button is; the highlight is placed without animation. */
    void fitToButtons();

    /** Moves the highlight to the first toggled-on button, sliding from wherever it is when
        animate is set and a highlight is already shown; hides it when no button is on. */
    void syncToSelection (bool animate);

    /** Moves a running slide on to the time nowMs (Time::getMillisecondCounterHiRes); the timer
        calls it every 16 ms, and it stops the timer once the slide has ended. */
    void advanceTo (double nowMs);

    /** The highlight as drawn, in this widget's coordinates. */
    juce::Rectangle<float> getHighlightBounds() const noexcept { return current; }
    bool isHighlightShown() const noexcept { return highlightShown; }
    bool isSliding() const noexcept { return isTimerRunning(); }

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;

    std::vector<juce::Button*> segments; // not owned
    juce::Rectangle<float> current, from, target;
    double startMs = 0.0;
    bool highlightShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlidingSegments)
};
