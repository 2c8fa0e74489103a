#include "editor/UiFonts.h"
#include "editor/HxLookAndFeel.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
bool usesFace (const juce::Font& font, int face)
{
    return font.getTypefacePtr().get() == getEmbeddedTypeface (face).get();
}

TEST (UiFonts, TheThreeEmbeddedFacesAreInterRegularSemiBoldAndBold)
{
    const char* styles[] = {"Regular", "Semi Bold", "Bold"};
    for (int i = 0; i < 3; ++i)
    {
        const auto face = getEmbeddedTypeface (i);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Inter");
        // Debian's faces spell the weight "Semi Bold" or "SemiBold" depending on the version.
        EXPECT_EQ (face->getStyle().removeCharacters (" "), juce::String (styles[i]).removeCharacters (" "));
        // Really parsed: glyphs have outlines, and a heavier face draws wider strokes.
        EXPECT_GT (juce::Font (face).withHeight (20.0f).getStringWidthFloat ("Quorvane"), 40.0f);
    }
    EXPECT_NE (getEmbeddedTypeface (0).get(), getEmbeddedTypeface (1).get());
    EXPECT_NE (getEmbeddedTypeface (1).get(), getEmbeddedTypeface (2).get());
}

TEST (UiFonts, FacesAreParsedOnceAndIndicesAreClamped)
{
    EXPECT_EQ (getEmbeddedTypeface (0).get(), getEmbeddedTypeface (0).get());
    EXPECT_EQ (getEmbeddedTypeface (-1).get(), getEmbeddedTypeface (0).get());
    EXPECT_EQ (getEmbeddedTypeface (7).get(), getEmbeddedTypeface (2).get());
}

struct FontCase
{
    float requested;
    bool bold;
    int face;
    float height;
    float kerning;
};

TEST (UiFonts, UiFontChoosesFaceHeightAndKerning)
{
    const FontCase cases[] = {
        {8.0f, true, 1, 12.0f, 0.025f},
        {12.9f, false, 0, 12.9f, 0.025f},
        {13.0f, false, 0, 13.0f, 0.0f},
        {16.9f, true, 1, 16.9f, 0.0f},
        {17.0f, true, 2, 17.0f, -0.012f},
        {30.0f, false, 0, 30.0f, -0.012f},
        {std::numeric_limits<float>::quiet_NaN(), true, 1, 12.0f, 0.025f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.requested << (c.bold ? " bold" : ""));
        const auto font = makeUiFont (c.requested, c.bold);
        EXPECT_TRUE (usesFace (font, c.face));
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), c.kerning);
    }
}

TEST (UiFonts, LabelFontIsSemiBoldAtLeast12PxWidelySpaced)
{
    for (const float requested : {10.5f, 12.0f, 20.0f})
    {
        const auto font = makeLabelFont (requested);
        EXPECT_TRUE (usesFace (font, 1));
        EXPECT_FLOAT_EQ (font.getHeight(), juce::jmax (requested, 12.0f));
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.075f);
    }
}

TEST (UiFonts, LookAndFeelMakesRegularTheDefaultSansSerifFace)
{
    HxLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (14.0f)).get(), getEmbeddedTypeface (0).get());
    EXPECT_TRUE (usesFace (lookAndFeel.getPopupMenuFont(), 0));
    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 13.5f);
}

TEST (UiFonts, EmbeddedTextRendersDifferentlyFromTheSystemDefault)
{
    // The machine's default face is DejaVu: the embedded face must be the one drawn.
    const auto draw = [] (const juce::Font& font)
    {
        return editortest::drawImage (200, 40, [&] (juce::Graphics& g)
            {
                g.setColour (juce::Colours::white);
                g.setFont (font);
                g.drawText ("Quorvane 12.4 dB", 0, 0, 200, 40, juce::Justification::centredLeft, false); });
    };
    const auto inter = draw (makeUiFont (16.0f));
    const auto system = draw (juce::Font (juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::plain));
    EXPECT_GT (editortest::maxAlpha (inter), 200);
    EXPECT_GT (editortest::countDifferentPixels (inter, system, 40), 50);
}
} // namespace
