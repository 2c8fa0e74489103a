#pragma once

#include "common/platform/SpaceKeyForwarding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace hx
{
/** The space-key part of an editor window: while the flag is on, a space press that reaches
    the window goes to the host application's main window (of process processId, 0 for this
    one) and never to the plug-in; auto-repeats are swallowed, so the host hears one press and
    one release. Ctrl+Space and Alt+Space stay with the plug-in. [message thread] */
class SpaceKeyRedirect
{
public:
    /** True when the key was taken. */
    bool keyPressed (const juce::KeyPress& key, bool flag, uint32_t processId, juce::Component& window)
    {
        const auto mods = key.getModifiers();
        if (! flag || key.getKeyCode() != juce::KeyPress::spaceKey || mods.isCtrlDown() || mods.isAltDown())
            return false;
        if (! held)
        {
            held = true;
            platform::forwardSpaceKey (processId, nativeIdOf (window), true);
        }
        return true;
    }

    /** True when the space release was taken. */
    bool keyStateChanged (uint32_t processId, juce::Component& window)
    {
        if (! held || juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
            return false;
        held = false;
        platform::forwardSpaceKey (processId, nativeIdOf (window), false);
        return true;
    }

private:
    static uint64_t nativeIdOf (juce::Component& window)
    {
        auto* peer = window.getPeer();
        return peer != nullptr ? (uint64_t) (uintptr_t) peer->getNativeHandle() : 0;
    }

    bool held = false;
};
} // namespace hx
