/*
 * Checks two pure functions with fixed geometry and no real window: one picks the top-left corner
 * for an editor window, the other unpacks a monitor point from a 64-bit value. A saved corner wins
 * if it parses and lands on a display. Otherwise the window is centred on the target area, and
 * without a target there is no corner at all.
 */
#include "isohost/EditorPlacement.h"

#include <gtest/gtest.h>

namespace
{
using Area = juce::Rectangle<int>;
using Corner = std::optional<juce::Point<int>>;

struct PlacementCase
{
    const char* what;
    const char* saved;
    std::optional<Area> target;
    Area window;
    Corner expected;
};

TEST (EditorPlacement, SavedCornerWhenItsTitleBarIsOnADisplayElseCentredOnTheTarget)
{
    const juce::Array<Area> displays{Area (0, 0, 1600, 1200), Area (1600, 0, 1920, 1080)};
    const Area work (0, 30, 1600, 1170);
    const Area window (0, 0, 360, 220);
    const Corner centred = juce::Point<int> (620, 505);

    // The centred corner is (1600 - 360) / 2 = 620 across and 30 + (1170 - 220) / 2 = 505 down. At
    // x = -100 the window still shows 260 pixels and is turned down, while -50 is accepted: a part
    // near the left edge decides, not mere overlap. A window larger than the area starts at the
    // area's own corner instead of going negative.
    const PlacementCase cases[] = {
        {"saved on the first display", "120 80", work, window, juce::Point<int> (120, 80)},
        {"saved on the second display", "1700 50", std::nullopt, window, juce::Point<int> (1700, 50)},
        {"title bar reaching the second display", "1560 80", work, window, juce::Point<int> (1560, 80)},
        {"title bar past the last display", "3480 80", work, window, centred},
        {"title bar below every display", "120 1190", work, window, centred},
        {"left of every display", "-100 80", work, window, centred},
        {"negative, title bar on a display", "-50 -10", work, window, juce::Point<int> (-50, -10)},
        {"nothing saved", "", work, window, centred},
        {"one number", "120", work, window, centred},
        {"three numbers", "120 80 5", work, window, centred},
        {"not numbers", "a b", work, window, centred},
        {"a lone minus", "- 80", work, window, centred},
        {"extra blanks", "  120   80 ", work, window, juce::Point<int> (120, 80)},
        {"nothing saved, no target", "", std::nullopt, window, std::nullopt},
        {"off every display, no target", "5000 5000", std::nullopt, window, std::nullopt},
        {"larger than the work area", "", work, Area (0, 0, 2000, 1300), juce::Point<int> (0, 30)},
        {"wider only", "", work, Area (0, 0, 2000, 200), juce::Point<int> (0, 515)},
        {"one pixel to spare", "", Area (10, 10, 361, 221), window, juce::Point<int> (10, 10)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (placeEditorWindow (c.saved, displays, c.target, c.window), c.expected);
    }
}

TEST (EditorPlacement, TargetMonitorIsAPointWithXLowAndYHigh)
{
    EXPECT_EQ (decodeTargetMonitor (0), std::nullopt);
    // The cast to uint32_t keeps -5 in the low half; widened with its sign, it would overwrite the
    // 7 above it.
    EXPECT_EQ (decodeTargetMonitor (((uint64_t) 7 << 32) | (uint32_t) -5), juce::Point<int> (-5, 7));
    EXPECT_EQ (decodeTargetMonitor (((uint64_t) (uint32_t) -1080 << 32) | 2400u), juce::Point<int> (2400, -1080));
}
} // namespace
