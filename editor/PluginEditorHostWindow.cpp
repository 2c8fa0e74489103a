// GRAND's growth of the editor and the host's window around it.
#include "editor/PluginEditor.h"

#include "analysis/AnalysisPanel.h"
#include "common/platform/HostWindow.h"

#include <cmath>
#include <cstdlib>

namespace
{
/** The host's top-level window around the editor; 0 while the editor has no window. */
uint64_t hostWindowOf (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return 0;
    return platform::findTopLevelWindow ((uint64_t) (juce::pointer_sized_uint) peer->getNativeHandle());
}
} // namespace

// If the window or its bounds can't be read, the place stored earlier, if there is one, is left as
// it was.
void PluginEditor::rememberHostWindowPlace()
{
    platform::WindowBounds bounds;
    if (const auto window = hostWindowOf (*this); window != 0 && platform::getWindowBounds (window, bounds))
    {
        hostWindowLeft = bounds.x;
        hostWindowTop = bounds.y;
        hostWindowPlaceKnown = true;
    }
}

void PluginEditor::setAnalysisEnlarged (bool on)
{
    // Enlarging twice would overwrite the remembered size with the enlarged one, so a repeated
    // request stops here.
    if (processor.anFull == on)
        return;
    processor.anFull = on;
    if (on)
        rememberHostWindowPlace();

    // A host may resize its window its own way after the editor's request: once it has, the
    // window is set again around the size the editor then has.
    juce::Component::SafePointer<PluginEditor> safe (this);
    juce::Timer::callAfterDelay (500, [safe, on]
        {
        // Passing the editor's current size makes this a move of the window, not a resize.
        if (auto* ed = safe.getComponent())
            ed->setHostWindowSize (on, ed->getWidth(), ed->getHeight()); });

    if (on)
    {
        sizeBeforeEnlargingW = getWidth();
        sizeBeforeEnlargingH = getHeight();
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
        if (display != nullptr)
        {
            const auto area = display->userArea;
            // Takes 92% of the display's width, or the current width if that is larger, held
            // within 760 to 3200. On a user area of 1920 by 1040, a smaller editor becomes 1766 by
            // 915.
            const int width = juce::jlimit (760, 3200, juce::jmax (getWidth(), (int) (0.92 * area.getWidth())));
            const int height = juce::jlimit (620, 2200, juce::jmax (getHeight(), (int) (0.88 * area.getHeight())));
            if (width != getWidth() || height != getHeight())
            {
                setHostWindowSize (true, width, height);
                setSize (width, height);
            }
        }
    }
    else if (sizeBeforeEnlargingW > 0 && sizeBeforeEnlargingH > 0)
    {
        setHostWindowSize (false, sizeBeforeEnlargingW, sizeBeforeEnlargingH);
        setSize (sizeBeforeEnlargingW, sizeBeforeEnlargingH);
    }

    updateAnalysisVisibility();
    if (constructed)
        resized();
    if (processor.anOpen && getHeight() >= 600)
        analysisPanel->refresh (false);
    repaint();
}

// Call this before the matching setSize: it works from the difference between the requested size
// and the one the editor still has. After setSize that difference is 0 and only the window's
// position is adjusted.
void PluginEditor::setHostWindowSize (bool centre, int width, int height)
{
    auto* peer = getPeer();
    const auto window = hostWindowOf (*this);
    platform::WindowBounds outer;
    if (peer == nullptr || window == 0 || ! platform::getWindowBounds (window, outer))
        return;
    auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Rectangle<int> physical (outer.x, outer.y, outer.width, outer.height);
    const auto* display = displays.getDisplayForRect (physical, true);
    if (display == nullptr)
        return;
    const auto work = displays.logicalToPhysical (display->userArea, display);

    // Editor sizes are logical and window bounds physical, so the difference is scaled by k and
    // the host's frame keeps its size. At k = 1.5, widening the editor from 1000 to 1200 takes a
    // window of 1530 to 1830.
    const double k = (double) juce::Desktop::getInstance().getGlobalScaleFactor() * peer->getPlatformScaleFactor();
    const int newWidth = outer.width + (int) std::lround ((width - getWidth()) * k);
    const int newHeight = outer.height + (int) std::lround ((height - getHeight()) * k);

    int x = outer.x, y = outer.y;
    if (centre)
    {
        x = work.getX() + (work.getWidth() - newWidth) / 2;
        y = work.getY() + (work.getHeight() - newHeight) / 2;
    }
    else if (hostWindowPlaceKnown)
    {
        x = hostWindowLeft;
        y = hostWindowTop;
    }
    // jmax is applied last so that a window larger than the work area is aligned to its left and
    // top edges, with the overflow going off to the right and bottom.
    x = juce::jmax (work.getX(), juce::jmin (x, work.getRight() - newWidth));
    y = juce::jmax (work.getY(), juce::jmin (y, work.getBottom() - newHeight));

    if (width == getWidth() && height == getHeight())
    {
        // An offset of up to 3 pixels on both axes counts as already in place, so no move is
        // requested.
        if (std::abs (x - outer.x) <= 3 && std::abs (y - outer.y) <= 3)
            return;
        platform::setWindowBounds (window, {x, y, outer.width, outer.height}, true);
        return;
    }
    platform::setWindowBounds (window, {x, y, newWidth, newHeight}, false);
}
