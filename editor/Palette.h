#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The fixed colours of the editor, read by name by the look-and-feel, the editor and every view.
    They never change at run time; a colour "at alpha a" is one of these with withAlpha (a). */
struct Palette
{
    static inline const juce::Colour background{0xff121417};
    static inline const juce::Colour panel{0xff16181c};
    static inline const juce::Colour control{0xff25282d};
    static inline const juce::Colour raised{0xff343840};
    static inline const juce::Colour outline{0xff40454e};
    static inline const juce::Colour textDim{0xff9ca2ac};
    static inline const juce::Colour text{0xffeceef1};
    static inline const juce::Colour accent{0xff38cfc4};
    static inline const juce::Colour amber{0xffe9a64a};
    static inline const juce::Colour warning{0xffed828c};
    static inline const juce::Colour white{0xffffffff};
    static inline const juce::Colour black{0xff000000};
    static inline const juce::Colour button{0xff353941};

    /** Bands of a multiband rack and branches of a parallel rack, in this order. */
    static inline const std::array<juce::Colour, 5> bandColours{juce::Colour (0xff7fcf6e), juce::Colour (0xff6aa8ff),
        juce::Colour (0xffb98cff), juce::Colour (0xffe9a64a), juce::Colour (0xffe8697d)};

    /** The band colour of any index, negative ones included (index mod 5). */
    static juce::Colour bandColour (int index) noexcept
    {
        const auto n = (int) bandColours.size();
        return bandColours[(size_t) (((index % n) + n) % n)];
    }
};
