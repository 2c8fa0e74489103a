/*
 * Limits how often a window image is probed and reduces its two side edges to one colour each.
 */
#include "editor/EdgeProbe.h"

#include <algorithm>
#include <array>

bool EdgeProbeSchedule::take (juce::uint32 nowMs) noexcept
{
    const juce::uint32 interval = count < 3 ? 400u : 3000u;
    // Unsigned subtraction survives the wrap of the millisecond counter: from 0xffffff00 to
    // 0x00000100 it still gives 512.
    if (nowMs - lastMs < interval)
        return false;
    lastMs = nowMs;
    ++count;
    return true;
}

namespace
{
juce::Colour medianOfColumn (const uint32_t* argb, int width, int height, int x)
{
    std::array<std::array<uint8_t, 9>, 3> channels{};
    for (int j = 0; j < 9; ++j)
    {
        // For a height of 200 the rows run 40, 55, 70 and so on up to 160.
        const int y = height * 20 / 100 + (height * 60 / 100) * j / 8;
        const uint32_t p = argb[(size_t) y * (size_t) width + (size_t) x];
        channels[0][(size_t) j] = (uint8_t) (p >> 16);
        channels[1][(size_t) j] = (uint8_t) (p >> 8);
        channels[2][(size_t) j] = (uint8_t) p;
    }
    // Index 4 is the middle of nine. The channels are ordered separately, so the result may be a
    // colour that no sampled pixel has.
    for (auto& c : channels)
        std::nth_element (c.begin(), c.begin() + 4, c.end());
    return juce::Colour (channels[0][4], channels[1][4], channels[2][4]);
}
} // namespace

std::optional<EdgeColours> measureEdgeColours (const uint32_t* argb, int width, int height)
{
    if (argb == nullptr || width < 40 || height < 40)
        return std::nullopt;
    EdgeColours colours;
    colours.left = medianOfColumn (argb, width, height, 1);
    colours.right = medianOfColumn (argb, width, height, width - 2);
    const auto black = juce::Colour (0xff000000);
    if (colours.left == black && colours.right == black)
        return std::nullopt;
    colours.valid = true;
    return colours;
}
