/*
 * Works out a window's top-left corner from its arguments alone; the caller moves the window. An
 * empty or damaged saved text falls through to the target work area.
 */
#include "isohost/EditorPlacement.h"

std::optional<juce::Point<int>> placeEditorWindow (const juce::String& savedValue,
    const juce::Array<juce::Rectangle<int>>& displays, std::optional<juce::Rectangle<int>> targetWorkArea,
    juce::Rectangle<int> window)
{
    juce::StringArray tokens;
    tokens.addTokens (savedValue, " ", "");
    tokens.removeEmptyStrings();
    // getIntValue gives 0 for text without digits, so without this check "abc 10" would pass as
    // the corner (0, 10).
    const auto isInteger = [] (const juce::String& t)
    {
        const auto digits = t.startsWithChar ('-') ? t.substring (1) : t;
        return digits.isNotEmpty() && digits.containsOnly ("0123456789");
    };

    if (tokens.size() == 2 && isInteger (tokens[0]) && isInteger (tokens[1]))
    {
        const juce::Point<int> corner (tokens[0].getIntValue(), tokens[1].getIntValue());
        for (const auto& d : displays)
            if (d.contains (corner.translated (60, 15)))
                return corner;
    }

    if (! targetWorkArea.has_value())
        return std::nullopt;

    const auto& area = *targetWorkArea;
    const int dx = (area.getWidth() - window.getWidth()) / 2;
    const int dy = (area.getHeight() - window.getHeight()) / 2;
    return juce::Point<int> (area.getX() + (dx > 0 ? dx : 0), area.getY() + (dy > 0 ? dy : 0));
}

std::optional<juce::Point<int>> decodeTargetMonitor (uint64_t value) noexcept
{
    if (value == 0)
        return std::nullopt;
    // Going through int32_t brings the sign back: a low half of 0xfffff880 becomes x = -1920, a
    // monitor left of the main one.
    return juce::Point<int> ((int) (int32_t) (uint32_t) (value & 0xffffffffu), (int) (int32_t) (uint32_t) (value >> 32));
}
