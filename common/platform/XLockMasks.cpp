/*
 * Finds which modifier bit Num Lock has on this server and builds the list of lock-key masks from
 * it.
 */
#include "common/platform/XLockMasks.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace platform
{
namespace
{
    unsigned int numLockMask (Display* display)
    {
        const auto numLock = XKeysymToKeycode (display, XK_Num_Lock);
        auto* map = XGetModifierMapping (display);
        unsigned int mask = 0;
        // The map has eight rows of max_keypermod keycodes; a hit in row 4 gives 1 << 4 = 16.
        // Unused slots hold 0, so a keycode of 0 must not be searched for.
        if (map != nullptr && numLock != 0)
            for (int modifier = 0; modifier < 8; ++modifier)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                        mask = 1u << modifier;
        if (map != nullptr)
            XFreeModifiermap (map);
        return mask;
    }
} // namespace

std::vector<unsigned int> lockMaskCombinations (Display* display)
{
    const auto numLock = numLockMask (display);
    // Without a separate Num Lock bit, four entries would repeat the same masks.
    if (numLock == 0 || numLock == LockMask)
        return { 0u, (unsigned int) LockMask };
    return { 0u, (unsigned int) LockMask, numLock, (unsigned int) LockMask | numLock };
}
} // namespace platform
