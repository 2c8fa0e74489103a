/*
 * Turns levels and frequencies into text; finite numbers end up in formatFixed, and the two
 * functions for absolute levels divert silence before that.
 */
#include "editor/Formatters.h"

#include <charconv>
#include <cmath>

namespace
{
const juce::String minusInfinity = juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e"); // U+2212 U+221E

bool isSilence (float dB) noexcept
{
    return ! std::isfinite (dB) || dB <= -99.0f;
}
} // namespace

juce::String formatFixed (double value, int decimals)
{
    if (! std::isfinite (value))
        return std::isnan (value) ? "nan" : (value > 0 ? "inf" : "-inf");

    // std::to_chars is specified as printf in the C locale, whatever the process locale.
    char text[400];
    // The 400 characters hold the longest result: 309 digits before the point, a sign, the point
    // and 17 decimals make 328.
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, juce::jlimit (0, 17, decimals));
    if (result.ec != std::errc())
        return {};
    return juce::String (text, (size_t) (result.ptr - text));
}

juce::String formatLevelValue (float dB)
{
    return isSilence (dB) ? minusInfinity : formatFixed (dB, 1);
}

juce::String formatDecibels (float dB)
{
    if (isSilence (dB))
        return minusInfinity + " dB";
    return (dB > 0.049f ? "+" : "") + formatFixed (dB, 1) + " dB";
}

juce::String formatLevelChange (double dB, bool plusSign)
{
    // Without this case -0.04 would reach formatFixed and come out as "-0.0".
    if (std::isfinite (dB) && std::abs (dB) < 0.05)
        return "0.0";
    return (plusSign && dB > 0.049 ? "+" : "") + formatFixed (dB, 1);
}

juce::String formatFrequency (double hz)
{
    // The unrounded value picks unit and decimals: 1234 gives "1.23 kHz", 12340 gives "12.3 kHz".
    if (hz >= 1000.0)
        return formatFixed (hz / 1000.0, hz < 10000.0 ? 2 : 1) + " kHz";
    return formatFixed (std::nearbyint (hz), 0) + " Hz";
}
