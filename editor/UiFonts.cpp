#include "editor/UiFonts.h"

#include <QuorvaneFonts.h>

#include <array>

namespace
{
juce::Typeface::Ptr loadFace (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

const std::array<juce::Typeface::Ptr, 3>& embeddedFaces()
{
    // Created in the order Regular, SemiBold, Bold; released at program exit.
    static const std::array<juce::Typeface::Ptr, 3> faces{
        loadFace (QuorvaneFonts::InterRegular_otf, QuorvaneFonts::InterRegular_otfSize),
        loadFace (QuorvaneFonts::InterSemiBold_otf, QuorvaneFonts::InterSemiBold_otfSize),
        loadFace (QuorvaneFonts::InterBold_otf, QuorvaneFonts::InterBold_otfSize)};
    return faces;
}

// Also lifts a NaN height to the minimum.
float atLeast12 (float height) noexcept
{
    return height >= 12.0f ? height : 12.0f;
}

juce::Font makeFont (int face, float height, float kerning)
{
    juce::Font font (getEmbeddedTypeface (face));
    font.setHeight (height);
    font.setExtraKerningFactor (kerning);
    return font;
}
} // namespace

juce::Typeface::Ptr getEmbeddedTypeface (int index)
{
    return embeddedFaces()[(size_t) juce::jlimit (0, 2, index)];
}

juce::Font makeUiFont (float height, bool bold)
{
    const auto h = atLeast12 (height);
    const auto face = bold ? (h >= 17.0f ? 2 : 1) : 0;
    const auto kerning = h < 13.0f ? 0.025f : (h >= 17.0f ? -0.012f : 0.0f);
    return makeFont (face, h, kerning);
}

juce::Font makeLabelFont (float height)
{
    return makeFont (1, atLeast12 (height), 0.075f);
}
