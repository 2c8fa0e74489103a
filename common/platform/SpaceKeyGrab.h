#pragma once

#include <cstdint>
#include <functional>
#include <memory>

typedef struct _XDisplay Display;

namespace platform
{
/** When a plug-in's own X window inside one of our windows has the keyboard focus, its key
    events go to the plug-in's X connection and never reach us, so the space key that should
    start the host's transport would go to the plug-in. While a grab is set on a top-level
    window, a space press or release, alone or with Shift (Caps Lock and Num Lock do not
    matter), meant for that window or any window inside it is taken away on a connection of
    our own and handed to onSpace instead; auto-repeats are dropped, so a held key gives one
    press and one release. Ctrl+Space, Alt+Space and the others still reach the plug-in.
    [message thread] */
class SpaceKeyGrab
{
public:
    explicit SpaceKeyGrab (std::function<void (bool isPress)> onSpace);
    ~SpaceKeyGrab();

    /** Takes space from this window (0: from none), giving it back to the one before. */
    void setWindow (uint64_t topLevelWindow);
    uint64_t getWindow() const noexcept { return window; }

    SpaceKeyGrab (const SpaceKeyGrab&) = delete;
    SpaceKeyGrab& operator= (const SpaceKeyGrab&) = delete;

private:
    std::function<void (bool)> onSpace;
    Display* display = nullptr;
    uint64_t window = 0;
    bool held = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    void grab (bool take);
    void readEvents();
};
} // namespace platform
