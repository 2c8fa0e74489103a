/*
 * Checks the embedded typefaces, the rules that turn a requested size and weight into a font, and
 * whether the faces can draw what the program prints. Faces are told apart by pointer, which works
 * because an index keeps returning the same object. The coverage test collects characters from
 * string literals in the program's sources, found through QUORVANE_SOURCE_DIR, and looks each one
 * up in the three faces. Other tests draw text or measure outlines, so that a face which loads but
 * is not used, or has wrong strokes, is noticed.
 */
#include "editor/UiFonts.h"
#include "editor/HxLookAndFeel.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

namespace
{
// Compares typeface objects, not names: all three faces share the family name "Inter", so a name
// would not tell them apart.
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
    // The same pointer twice means no second parse. Indices outside 0 to 2 go to the nearest end:
    // -1 gives face 0 and 7 gives face 2.
    EXPECT_EQ (getEmbeddedTypeface (0).get(), getEmbeddedTypeface (0).get());
    EXPECT_EQ (getEmbeddedTypeface (-1).get(), getEmbeddedTypeface (0).get());
    EXPECT_EQ (getEmbeddedTypeface (7).get(), getEmbeddedTypeface (2).get());
}

// One row of the table: the size and weight asked for, then the face index, height and extra
// kerning expected. Bold does not fix the face by itself, since it gives face 1 below 17 and face
// 2 from 17 on.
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
    // The rows sit on both sides of each threshold: 12.9 and 13 for the kerning, 16.9 and 17 for
    // the kerning and the bold face. A request of 8 is raised to 12, and NaN must end at 12 too,
    // although it compares false with every number.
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
    // One size below the floor of 12, one on it and one above: 10.5 becomes 12 and 20 stays 20,
    // while the kerning does not vary with the size.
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
    // A juce::Font made from a height alone names the default sans serif, so this lookup goes
    // through the look and feel's substitution.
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
    // A blank image would differ from the system's text as well, so nearly opaque ink is required
    // before the pixels are compared.
    EXPECT_GT (editortest::maxAlpha (inter), 200);
    EXPECT_GT (editortest::countDifferentPixels (inter, system, 40), 50);
}
} // namespace

namespace
{
/** Every character of the string literals of the program's sources (not of its tests): what
    the editor can print, its own texts and the status lines of the processor it shows. */
std::map<juce::juce_wchar, juce::String> charactersOfTheSources()
{
    // Maps each character to the name of the first file it was found in, which the failure message
    // then shows.
    std::map<juce::juce_wchar, juce::String> found;
    const juce::File root (QUORVANE_SOURCE_DIR);
    for (const char* folder : {"editor", "views", "processor", "hosting", "services", "analysis", "common"})
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (folder), true, "*.cpp;*.h"))
        {
            const auto file = entry.getFile();
            juce::StringArray lines;
            file.readLines (lines);
            for (const auto& line : lines)
            {
                // Starts afresh on each line, because an ordinary literal cannot run past the end
                // of its line.
                bool inString = false;
                for (auto p = line.getCharPointer(); ! p.isEmpty();)
                {
                    const auto c = p.getAndAdvance();
                    // Stops at a line comment, so its characters are not collected. Slashes inside
                    // a literal, as in a web address, arrive with inString true and do not end the
                    // scan.
                    if (! inString && c == '/' && *p == '/')
                        break;
                    if (! inString && c == '\'' && ! p.isEmpty())
                    {
                        // A character literal such as '"' opens no string.
                        auto q = p;
                        q.getAndAdvance();
                        // Looks one character past the apostrophe for the closing one. For '"' it
                        // is there, and p jumps behind it. Otherwise, as for '\n', p stays put and
                        // the scan goes on with the next character.
                        if (*q == '\'')
                            p = q + 1;
                        continue;
                    }
                    if (c == '"')
                        inString = ! inString;
                    else if (inString && c == '\\')
                        p.getAndAdvance();
                    else if (inString && found.count (c) == 0)
                        found[c] = file.getFileName();
                }
            }
        }
    return found;
}

TEST (UiFonts, EveryCharacterTheProgramPrintsHasAGlyphInEachEmbeddedFace)
{
    const auto characters = charactersOfTheSources();
    // The sources are really read: their French texts bring accents and the symbols.
    ASSERT_GT (characters.size(), 80u);
    // U+2502 is the vertical line that the last test measures, written there as its UTF-8 bytes.
    ASSERT_EQ (characters.count (0x2502), 1u);

    for (int face = 0; face < 3; ++face)
    {
        auto typeface = getEmbeddedTypeface (face);
        // A character the face lacks maps to its missing-glyph outline.
        const auto outlineOf = [&typeface] (juce::juce_wchar c)
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
            juce::Path path;
            if (! glyphs.isEmpty())
                typeface->getOutlineForGlyph (glyphs.getFirst(), path);
            // The path's text form lets two outlines be compared by value.
            return path.toString();
        };
        // U+10FFFD is a private-use code point, so its outline serves as the sample of a character
        // the face does not have.
        const auto missing = outlineOf (0x10fffd);
        for (const auto& [c, file] : characters)
        {
            // Control characters and the space have no ink and would fail the check for an empty
            // outline.
            if (c < 0x21)
                continue;
            SCOPED_TRACE (testing::Message() << "face " << face << ", U+" << juce::String::toHexString ((int) c).toUpperCase() << " of " << file);
            const auto outline = outlineOf (c);
            EXPECT_FALSE (outline.isEmpty());
            EXPECT_TRUE (outline != missing) << "drawn as the missing-glyph box";
        }
    }
}

TEST (UiFonts, DrawnSymbolsHaveTheWeightOfTheFacesBar)
{
    // The bar and the parallel sign are as thick as the face's own "|", in each weight.
    float previousStem = 0.0f;
    for (int face = 0; face < 3; ++face)
    {
        SCOPED_TRACE (face);
        const auto font = juce::Font (getEmbeddedTypeface (face)).withHeight (100.0f);
        const auto ink = [&font] (const char* text)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, juce::String::fromUTF8 (text), 0.0f, 100.0f);
            juce::Path path;
            glyphs.createPath (path);
            return path.getBounds();
        };
        const auto bar = ink ("|"), line = ink ("\xe2\x94\x82"), parallel = ink ("\xe2\x88\xa5");
        EXPECT_NEAR (line.getWidth(), bar.getWidth(), 0.01f);
        EXPECT_GT (line.getHeight(), bar.getHeight() * 0.9f);
        // The sign is two stems and the gap between them. With a bar 8 wide it must be between 20
        // and 32; two touching stems would give only 16.
        EXPECT_GT (parallel.getWidth(), 2.5f * bar.getWidth());
        EXPECT_LT (parallel.getWidth(), 4.0f * bar.getWidth());
        EXPECT_GT (bar.getWidth(), previousStem);
        previousStem = bar.getWidth();
    }
}
} // namespace
