/*
 * Draws a track behind a row of buttons and slides a highlight to the one that is on. setSegments
 * stores the buttons, fitToButtons takes over their layout, and syncToSelection sets the target,
 * either jumping there or starting the timer. Each tick passes the time to advanceTo, which places
 * current between from and target; paint reads only current and highlightShown.
 */
#include "editor/SlidingSegments.h"

#include "editor/Palette.h"

namespace
{
constexpr double slideMs = 150.0;
constexpr int frameMs = 16;

juce::Rectangle<float> lerp (juce::Rectangle<float> a, juce::Rectangle<float> b, float k) noexcept
{
    return {a.getX() + (b.getX() - a.getX()) * k, a.getY() + (b.getY() - a.getY()) * k,
        a.getWidth() + (b.getWidth() - a.getWidth()) * k, a.getHeight() + (b.getHeight() - a.getHeight()) * k};
}
} // namespace

SlidingSegments::SlidingSegments()
{
    setInterceptsMouseClicks (false, false);
}

SlidingSegments::~SlidingSegments()
{
    stopTimer();
}

void SlidingSegments::setSegments (juce::Component& parent, std::vector<juce::Button*> buttons)
{
    segments = std::move (buttons);
    for (auto* button : segments)
        if (button != nullptr)
            button->getProperties().set ("slide", true);

    setVisible (true);
    parent.addAndMakeVisible (this);
    // Keeps the track behind the buttons, which would otherwise be painted over.
    toBack();
}

void SlidingSegments::fitToButtons()
{
    if (segments.empty() || segments.front() == nullptr)
        return;

    auto bounds = segments.front()->getBounds();
    for (size_t i = 1; i < segments.size(); ++i)
    {
        const auto* button = segments[i];
        if (button == nullptr || button->getWidth() <= 0 || button->getHeight() <= 0)
            continue;
        // A first button without a size is replaced by the next one that has one, so its position
        // doesn't stretch the union.
        bounds = bounds.getWidth() > 0 && bounds.getHeight() > 0 ? bounds.getUnion (button->getBounds()) : button->getBounds();
    }

    setBounds (bounds);
    setVisible (segments.front()->isVisible());
    // The move has changed the origin that the highlight is measured from, so its position is
    // recomputed at once.
    syncToSelection (false);
}

void SlidingSegments::syncToSelection (bool animate)
{
    juce::Button* selected = nullptr;
    for (auto* button : segments)
    {
        if (button != nullptr && button->getToggleState())
        {
            selected = button;
            break;
        }
    }

    if (selected == nullptr)
    {
        highlightShown = false;
        stopTimer();
        repaint();
        return;
    }

    // Button bounds are in the parent's coordinates: a button at x 100 behind which the track
    // starts at 40 gives a target x of 60.
    const auto newTarget = selected->getBounds().translated (-getX(), -getY()).toFloat();

    if (highlightShown && animate)
    {
        // Repeated calls for the same button leave a running slide alone instead of restarting its
        // clock.
        if (newTarget == target)
            return;
        // Starting from the drawn position lets a slide change direction midway without a jump.
        from = current;
        target = newTarget;
        startMs = juce::Time::getMillisecondCounterHiRes();
        startTimer (frameMs);
        return;
    }

    current = target = newTarget;
    highlightShown = true;
    stopTimer();
    repaint();
}

void SlidingSegments::timerCallback()
{
    advanceTo (juce::Time::getMillisecondCounterHiRes());
}

void SlidingSegments::advanceTo (double nowMs)
{
    // Once no slide is running, from and startMs are stale and mustn't move the highlight.
    if (! isTimerRunning())
        return;
    const auto t = juce::jlimit (0.0, 1.0, (nowMs - startMs) / slideMs);
    // Fast at first, then slowing: after 75 ms t is 0.5 and k is already 1 - 0.125 = 0.875.
    const auto k = (float) (1.0 - std::pow (1.0 - t, 3.0));
    current = lerp (from, target, k);
    if (t >= 1.0)
    {
        // Ends exactly on the target, free of rounding from the interpolation.
        current = target;
        stopTimer();
    }
    repaint();
}

void SlidingSegments::paint (juce::Graphics& g)
{
    // The half-pixel inset keeps the 1-pixel outline, which is centred on the track's edge, inside
    // the bounds.
    const auto w1 = juce::jmax ((float) getWidth() - 1.0f, 0.0f), h1 = juce::jmax ((float) getHeight() - 1.0f, 0.0f);
    const auto r = 0.28f * h1;
    const juce::Rectangle<float> track (0.5f, 0.5f, w1, h1);

    g.setColour (Palette::background.brighter (0.06f));
    g.fillRoundedRectangle (track, r);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (track, r, 1.0f);

    if (! highlightShown)
        return;

    const juce::Rectangle<float> inner (current.getX() + 2.0f, current.getY() + 2.0f,
        juce::jmax (current.getWidth() - 4.0f, 0.0f), juce::jmax (current.getHeight() - 4.0f, 0.0f));
    g.setGradientFill (juce::ColourGradient::vertical (Palette::accent.brighter (0.1f), inner.getY(),
        Palette::accent.darker (0.1f), inner.getBottom()));
    // The highlight is inset by 2, so a radius smaller by 2 keeps its corners parallel to the
    // track's.
    g.fillRoundedRectangle (inner, juce::jmax (r - 2.0f, 2.0f));

    // The sheen line covers only the straight part between the rounded corners and is left out
    // when the highlight is too narrow to have one.
    const auto sheenStart = inner.getX() + r, sheenEnd = inner.getRight() - r;
    if (sheenEnd > sheenStart)
    {
        g.setColour (Palette::white.withAlpha (0.22f));
        g.fillRect (juce::Rectangle<float> (sheenStart, std::round (inner.getY() + 1.0f), sheenEnd - sheenStart, 1.0f));
    }
}
