#include "common/platform/ShiftWheelGrab.h"

#include "common/platform/XErrorTrap.h"
#include "common/platform/XLockMasks.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace platform::shiftwheel
{
namespace
{
    std::atomic<int32_t> events { 0 }, amount { 0 };

    // One X11 wheel notch (a press of button 4 or 5) counts as one notch anywhere else.
    constexpr int32_t notch = 120;

    /** The grabs live on a connection of their own, whose events come in through the message
        loop's file-descriptor callback (which JUCE's VST3 wrapper hands on to the host's run
        loop): the grabbed presses are delivered there and never reach the plug-in. */
    struct Grabs
    {
        std::vector<const void*> editors;
        Display* display = nullptr;
        std::set<uint64_t> windows;
        std::vector<unsigned int> locks;
    };

    Grabs& grabs()
    {
        static Grabs g;
        return g;
    }

    void readEvents()
    {
        auto& g = grabs();
        while (g.display != nullptr && XPending (g.display) > 0)
        {
            XEvent e {};
            XNextEvent (g.display, &e);
            if (e.type == ButtonPress && (e.xbutton.button == Button4 || e.xbutton.button == Button5))
                noteTaken (e.xbutton.button == Button4 ? notch : -notch);
            else if (e.type == DestroyNotify)
                g.windows.erase ((uint64_t) e.xdestroywindow.window);
        }
    }

    bool connect()
    {
        auto& g = grabs();
        if (g.display != nullptr)
            return true;
        g.display = XOpenDisplay (nullptr);
        if (g.display == nullptr)
            return false;
        g.locks = lockMaskCombinations (g.display);
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (g.display), [] (int) { readEvents(); });
        return true;
    }

    void disconnect()
    {
        auto& g = grabs();
        if (g.display == nullptr)
            return;
        {
            XErrorTrap trap (g.display);
            for (const auto w : g.windows)
                for (const auto lock : g.locks)
                    for (const unsigned int button : { Button4, Button5 })
                        XUngrabButton (g.display, button, ShiftMask | lock, (Window) w);
        }
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (g.display));
        XCloseDisplay (g.display);
        g.display = nullptr;
        g.windows.clear();
    }
} // namespace

void addEditor (const void* editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    grabs().editors.push_back (editor);
}

void removeEditor (const void* editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& list = grabs().editors;
    const auto found = std::find (list.begin(), list.end(), editor);
    if (found == list.end())
        return;
    list.erase (found);
    if (list.empty())
        disconnect();
}

void takeFrom (const std::vector<uint64_t>& windows)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& g = grabs();
    if (g.editors.empty())
        return;
    std::vector<uint64_t> fresh;
    for (const auto w : windows)
        if (w != 0 && g.windows.count (w) == 0)
            fresh.push_back (w);
    if (fresh.empty() || ! connect())
        return;
    {
        // A window may be gone already, or another client may hold the same grab: both end
        // as swallowed errors, and the window counts as taken so that it is not tried again.
        XErrorTrap trap (g.display);
        for (const auto w : fresh)
        {
            XSelectInput (g.display, (Window) w, StructureNotifyMask); // to forget it when it goes
            for (const auto lock : g.locks)
                for (const unsigned int button : { Button4, Button5 })
                    XGrabButton (g.display, button, ShiftMask | lock, (Window) w, False, ButtonPressMask | ButtonReleaseMask,
                        GrabModeAsync, GrabModeAsync, None, None);
            g.windows.insert (w);
        }
    }
    // The syncs may have read events that no longer wake the file-descriptor callback.
    readEvents();
}

void noteTaken (int32_t taken) noexcept
{
    amount += taken;
    ++events;
}

int32_t eventCount() noexcept { return events.load(); }
int32_t takeAmount() noexcept { return amount.exchange (0); }
} // namespace platform::shiftwheel
