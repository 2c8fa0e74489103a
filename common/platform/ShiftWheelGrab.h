#pragma once

#include <cstdint>
#include <vector>

namespace platform
{
/** Shift+wheel over the native window of a hosted editor scrolls the card list instead of
    reaching the plug-in: the wheel is taken away from such windows while Shift is held, and
    its amount is kept for the editor to pick up. A plain wheel still reaches the plug-in.
    [message thread] */
namespace shiftwheel
{
    /** The first open editor starts listening; the last one to leave releases every grab. */
    void addEditor (const void* editor);
    void removeEditor (const void* editor);

    /** Takes Shift+wheel away from these native windows (kept until the last editor leaves
        or a window goes away); windows already taken are left as they are. */
    void takeFrom (const std::vector<uint64_t>& windows);

    /** Counts one wheel event taken away, of amount (120 per notch up, -120 down), as the
        grabs do for each Shift+wheel press they take. */
    void noteTaken (int32_t amount) noexcept;

    /** Counts the wheel events taken away, for an editor to see that something came. */
    int32_t eventCount() noexcept;

    /** The wheel amount taken away since the last call, 120 per notch (a positive amount
        scrolls up), reset to 0. */
    int32_t takeAmount() noexcept;
} // namespace shiftwheel
} // namespace platform
