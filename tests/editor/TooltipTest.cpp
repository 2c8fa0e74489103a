/*
 * Checks how tooltip text is laid out, where its box lands and which components may show one. The
 * layout tests read the colours and faces of the runs in a juce::TextLayout, and the placement
 * test rebuilds the expected box from that same layout plus fixed margins. The filter test first
 * calls the predicate directly; asking the window for real tips also needs a focused desktop
 * window, so that half is skipped when none can be had.
 */
#include "editor/HxLookAndFeel.h"
#include "editor/HxTooltipWindow.h"
#include "editor/Palette.h"
#include "editor/TooltipLayout.h"
#include "editor/UiFonts.h"

#include "XErrorTolerance.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The range indexes the string the layout was made from, so the source passed in must match it
// character for character from the start.
juce::String lineText (const juce::TextLayout::Line& line, const juce::String& source)
{
    return source.substring (line.stringRange.getStart(), line.stringRange.getEnd());
}

// A layout without runs gives true, since nothing contradicts the colour.
bool allRunsHaveColour (const juce::TextLayout& layout, juce::Colour colour)
{
    for (const auto& line : layout)
        for (const auto* run : line.runs)
            if (run->colour != colour)
                return false;
    return true;
}

TEST (TooltipLayout, HeadingBeforeTheColonGetsItsOwnAccentLine)
{
    const auto text = juce::String::fromUTF8 ("Mode Mix : la chaîne, les niveaux, Learn et la ligne R128 ; l'analyse est repliée");
    const auto layout = makeTooltipLayout (text, 320.0f);

    ASSERT_GE (layout.getNumLines(), 2);
    const auto& heading = layout.getLine (0);
    ASSERT_FALSE (heading.runs.isEmpty());
    EXPECT_EQ (heading.runs.getFirst()->colour, Palette::accent);
    EXPECT_EQ (heading.runs.getFirst()->font.getTypefacePtr().get(), getEmbeddedTypeface (1).get());
    // The trim drops any white space the line's range takes in after the heading.
    EXPECT_EQ (lineText (heading, text + "\n").trim(), "Mode Mix");

    const auto& body = layout.getLine (1);
    EXPECT_EQ (body.runs.getFirst()->colour, Palette::text);
    EXPECT_EQ (body.runs.getFirst()->font.getTypefacePtr().get(), getEmbeddedTypeface (0).get());
    EXPECT_LE (layout.getWidth(), 320.0f);
    EXPECT_GT (layout.getWidth(), 100.0f);
}

TEST (TooltipLayout, HeadingMustStartBetweenIndex1And48)
{
    struct Case
    {
        juce::String text;
        bool heading;
    };
    // The separator's index equals the heading's length: 0 in the first case, 1 for "A", then 48
    // and 49 for the repeated letters. With two separators the first one, at index 4, already
    // gives a heading.
    const Case cases[] = {
        {" : pas de titre", false},
        {"A : un titre d'une lettre", true},
        {juce::String::repeatedString ("x", 48) + " : titre long", true},
        {juce::String::repeatedString ("x", 49) + " : trop long", false},
        {"Pas de séparateur", false},
        {"Deux : points : ici", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto layout = makeTooltipLayout (c.text, 320.0f);
        // A heading shows itself as at least one run whose colour is not the body's.
        EXPECT_EQ (! allRunsHaveColour (layout, Palette::text), c.heading);
    }
}

TEST (TooltipLayout, LayoutIsShrunkToItsLines)
{
    const auto layout = makeTooltipLayout ("Court", 320.0f);
    ASSERT_EQ (layout.getNumLines(), 1);
    EXPECT_FLOAT_EQ (layout.getLine (0).getLineBounds().getX(), 0.0f);
    // The width asked for was 320, yet the result must match the measured word to within a pixel.
    EXPECT_NEAR (layout.getWidth(), makeUiFont (12.5f).getStringWidthFloat ("Court"), 1.0f);
}

TEST (TooltipBounds, BoxOpensAwayFromTheCentreAndStaysInside)
{
    HxLookAndFeel lookAndFeel;
    const juce::Rectangle<int> screen (0, 0, 1600, 1200);
    const juce::String tip ("Plus : remettre les gains à 0");
    const auto layout = makeTooltipLayout (tip, 320.0f);
    // The text size is rounded up to whole pixels before the margins are added: 24 across and 16
    // down.
    const auto bw = (int) std::ceil (layout.getWidth()) + 24, bh = (int) std::ceil (layout.getHeight()) + 16;

    const auto topLeft = lookAndFeel.getTooltipBounds (tip, {100, 100}, screen);
    // In the top left quarter the box opens right and down: 100 + 24 = 124 and 100 + 6 = 106.
    EXPECT_EQ (topLeft, juce::Rectangle<int> (124, 106, bw, bh));

    const auto bottomRight = lookAndFeel.getTooltipBounds (tip, {1500, 1100}, screen);
    // In the bottom right quarter it opens left and up, so its right edge is at 1500 - 12 = 1488
    // and its bottom at 1100 - 6 = 1094.
    EXPECT_EQ (bottomRight, juce::Rectangle<int> (1500 - bw - 12, 1100 - bh - 6, bw, bh));

    const auto corner = lookAndFeel.getTooltipBounds (tip, {1599, 5}, screen);
    EXPECT_TRUE (screen.contains (corner));
}

/** Puts a focused window on the (Xvfb) desktop, which makes the process the foreground one:
    only then does the framework hand out tooltips at all. */
bool makeProcessForeground (juce::Component& window)
{
    if (std::getenv ("DISPLAY") == nullptr || ! editortest::tolerateXErrors())
        return false;
    window.setSize (200, 100);
    window.setWantsKeyboardFocus (true);
    window.addToDesktop (0);
    window.setVisible (true);
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    // Focus arrives through the window system's events, so each pass asks again and then runs the
    // message loop for 20 ms to let them in.
    while (! juce::Process::isForegroundProcess() && juce::Time::getMillisecondCounter() < end)
    {
        window.grabKeyboardFocus();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    // Asked afresh, because the loop also ends when the three seconds run out.
    return juce::Process::isForegroundProcess();
}

TEST (HxTooltipWindow, FilterRefusesEveryComponentWithoutTip)
{
    HxTooltipWindow window (nullptr, 500);
    window.setFilter (HxTooltipWindow::carriesTipProperty);

    juce::TextButton tagged ("PLUS"), untagged ("MIX");
    tagged.setTooltip ("Plus : remettre les gains");
    untagged.setTooltip (juce::String::fromUTF8 ("Mix : la chaîne"));
    tagged.getProperties().set ("tip", false); // the value does not matter
    EXPECT_TRUE (HxTooltipWindow::carriesTipProperty (tagged));
    EXPECT_FALSE (HxTooltipWindow::carriesTipProperty (untagged));

    // Must stay alive until the last getTipFor call, as it is what keeps the process in the
    // foreground.
    juce::Component desktopWindow;
    if (! makeProcessForeground (desktopWindow))
        GTEST_SKIP() << "no focusable display: the framework shows no tooltip at all, so the filter cannot be told apart";

    // In the foreground the framework would show both: only the filter holds one back.
    EXPECT_EQ (window.getTipFor (tagged), "Plus : remettre les gains");
    EXPECT_EQ (window.getTipFor (untagged), juce::String());

    window.setFilter ([] (juce::Component&)
        { return true; });
    EXPECT_EQ (window.getTipFor (untagged), juce::String::fromUTF8 ("Mix : la chaîne"));
    // A null filter has to let every tip through, not block them or be called.
    window.setFilter (nullptr);
    EXPECT_EQ (window.getTipFor (untagged), juce::String::fromUTF8 ("Mix : la chaîne"));
}
} // namespace
