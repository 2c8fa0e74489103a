// Renders the shared look-and-feel pieces at two scales into PNG files of the build folder's
// snapshots/ for a reviewer, and checks on the way that every button text stays inside its button.
#include "editor/BrandLogo.h"
#include "editor/FoldChevron.h"
#include "editor/Formatters.h"
#include "editor/HxLookAndFeel.h"
#include "editor/LevelBars.h"
#include "editor/Palette.h"
#include "editor/SlidingSegments.h"
#include "editor/UiFonts.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <tuple>

namespace
{
/** Paints a button with forced mouse states, which a real button takes from the mouse. */
class ButtonTile : public juce::Component
{
public:
    // Only a reference is kept, so the button must outlive the tile.
    ButtonTile (juce::TextButton& b, bool hi, bool dn)
        : button (b)
        , highlighted (hi)
        , down (dn)
    {
    }

    void paint (juce::Graphics& g) override
    {
        // The button is never shown itself and so has no size of its own; it takes the tile's size
        // here, before the look and feel reads its bounds. The text check at the end of the file
        // relies on this size too.
        button.setSize (getWidth(), getHeight());
        auto& lf = getLookAndFeel();
        // The state flags are passed on as given, and the colour follows the toggle state, so
        // hover and pressed looks can be drawn without a mouse.
        lf.drawButtonBackground (g, button, button.findColour (button.getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId), highlighted, down);
        lf.drawButtonText (g, button, highlighted, down);
    }

private:
    juce::TextButton& button;
    bool highlighted, down;
};

// Turns a drawing function into a component, so pieces that are plain functions can be placed on
// the board like controls.
class PaintTile : public juce::Component
{
public:
    explicit PaintTile (std::function<void (juce::Graphics&, juce::Rectangle<float>)> p)
        : painter (std::move (p))
    {
    }
    void paint (juce::Graphics& g) override { painter (g, getLocalBounds().toFloat()); }

private:
    std::function<void (juce::Graphics&, juce::Rectangle<float>)> painter;
};

/** A board of the editor's controls on its background, laid out in units of s. */
class Gallery : public juce::Component
{
public:
    explicit Gallery (float scale)
        : s (scale)
    {
        // Set before the board is built, so that the children added later inherit it from their
        // parent.
        setLookAndFeel (&lookAndFeel);
        // At a scale of 1.6 the board measures 1600 x 1120 pixels.
        setSize ((int) (1000 * s), (int) (700 * s));
        build();
    }

    // Takes things down from the users to the used. The segments and tiles refer to buttons and
    // the call-out, so they go first. Buttons then let go of the look and feel, which JUCE
    // requires before it is destroyed. The board itself must let go as well, because its base
    // class is destroyed after the lookAndFeel member.
    ~Gallery() override
    {
        segments.reset();
        tiles.clear();
        callout.reset();
        for (auto& b : buttons)
            b->setLookAndFeel (nullptr);
        buttons.clear();
        sliders.clear();
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (Palette::background, 0.0f, Palette::panel, (float) getHeight()));
        g.fillAll();
        drawBrandLogo (g, {24 * s, 12 * s, 300 * s, 34 * s}, s, 0.0f, makeUiFont (8.5f * s, true), true);
        // The second logo is the fully folded form, drawn at 0.7 of the scale with its font
        // reduced by the same factor.
        drawBrandLogo (g, {360 * s, 12 * s, 300 * s, 34 * s}, 0.7f * s, 1.0f, makeUiFont (8.5f * 0.7f * s, true), true);
        // The symbols that the faces lack and the editor draws in their weight.
        g.setColour (Palette::text);
        for (int face = 0; face < 3; ++face)
        {
            g.setFont (juce::Font (getEmbeddedTypeface (face)).withHeight (15.0f * s));
            // One row for each embedded face, 22 units apart, starting at 590 units from the top.
            g.drawText (juce::String::fromUTF8 ("sortie │ entrée · RACK ∥ · Menu ⋯ · ↶ ↷ | ·"),
                juce::Rectangle<float> (560 * s, (400 + 22 * (float) face) * s + 190 * s, 420 * s, 20 * s), juce::Justification::centredLeft, false);
        }
    }

    /** The text buttons of the board with their bounds. */
    std::vector<juce::TextButton*> textButtons;

private:
    // The vector holds pointers, so the returned reference stays valid when later buttons make it
    // grow. The look and feel is set on each button because one drawn through a tile has no parent
    // to inherit it from.
    juce::TextButton& makeButton (const juce::String& text)
    {
        buttons.push_back (std::make_unique<juce::TextButton> (text));
        buttons.back()->setLookAndFeel (&lookAndFeel);
        return *buttons.back();
    }

    // Positions and sizes come in board units; they are multiplied by the scale and rounded to
    // whole pixels only here. The board keeps the tile alive until its destructor.
    void addTile (std::unique_ptr<juce::Component> tile, float x, float y, float w, float h)
    {
        tile->setBounds (juce::Rectangle<float> (x * s, y * s, w * s, h * s).toNearestInt());
        addAndMakeVisible (*tile);
        tiles.push_back (std::move (tile));
    }

    // The tile goes on the board in place of the button, while the button is recorded for the text
    // check.
    void addButton (juce::TextButton& b, float x, float y, float w, float h, bool hi = false, bool dn = false)
    {
        addTile (std::make_unique<ButtonTile> (b, hi, dn), x, y, w, h);
        textButtons.push_back (&b);
    }

    void build()
    {
        // The call-out serves only as the argument that the background drawing asks for. Giving it
        // a parent component keeps it from opening as a window on the desktop.
        calloutContent.setSize (100, 40);
        callout = std::make_unique<juce::CallOutBox> (calloutContent, juce::Rectangle<int> (0, 0, 10, 10), &calloutParent);

        // Row 1: button states.
        float x = 24;
        const float y1 = 70, h = 36;
        addButton (makeButton ("Normal"), x, y1, 90, h);
        // The steps are the width of the previous button plus a gap of 8: 90 + 8 = 98 here, and 68
        // and 92 after the buttons that are 60 and 84 wide.
        addButton (makeButton ("Survol"), x += 98, y1, 90, h, true);
        addButton (makeButton ("Appui"), x += 98, y1, 90, h, true, true);
        auto& on = makeButton ("ACTIF");
        on.setToggleState (true, juce::dontSendNotification);
        addButton (on, x += 98, y1, 90, h);
        auto& off = makeButton ("Inactif");
        off.setEnabled (false);
        addButton (off, x += 98, y1, 90, h);
        auto& offOn = makeButton ("BYP");
        offOn.setToggleState (true, juce::dontSendNotification);
        offOn.setColour (juce::TextButton::buttonOnColourId, Palette::amber);
        offOn.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
        addButton (offOn, x += 98, y1, 60, h);
        auto& learn = makeButton ("LEARN");
        learn.setToggleState (true, juce::dontSendNotification);
        learn.setColour (juce::TextButton::buttonOnColourId, Palette::amber);
        learn.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
        addButton (learn, x += 68, y1, 84, h);
        auto& plus = makeButton ("PLUS");
        // Options that a text button has no member for, such as the chevron, are passed as named
        // component properties. They must be in place before the board is painted.
        plus.getProperties().set ("chevron", true);
        // The width of 56 is extended by 16, to leave room for the chevron beside the text.
        addButton (plus, x += 92, y1, 56 + 16, h);

        // Row 2: joined pair, A/B, icons, left-aligned name.
        const float y2 = 120;
        auto& chain = makeButton (juce::String::fromUTF8 ("CHAÎNE"));
        chain.getProperties().set ("seg", "l");
        chain.setToggleState (true, juce::dontSendNotification);
        // The pair touches without a gap: this button starts at 24 and is 90 wide, and its partner
        // starts at 114.
        addButton (chain, 24, y2, 90, h);
        auto& presets = makeButton ("PRESETS");
        presets.getProperties().set ("seg", "r");
        addButton (presets, 114, y2, 90, h);
        x = 220;
        // Both buttons carry the same text and differ only in the property, so the two states can
        // be compared side by side.
        for (const int ab : {0, 1})
        {
            auto& b = makeButton ("A");
            b.getProperties().set ("abActive", ab);
            addButton (b, x, y2, 46, h);
            x += 54;
        }
        for (const char* icon : {"undo", "redo", "export", "full", "small"})
        {
            // These have no text, only an icon, so the text check passes over them.
            auto& b = makeButton ({});
            b.getProperties().set ("icon", icon);
            addButton (b, x, y2, 32, h);
            x += 40;
        }
        auto& name = makeButton ("QvTestGain");
        name.getProperties().set ("leftAligned", true);
        name.getProperties().set ("chevron", true);
        addButton (name, x + 8, y2, 220, h);

        // Row 3: sliding segments.
        const float y3 = 170;
        x = 24;
        for (const char* text : {"RMS", "LUFS", "CRÊTE"})
        {
            auto& b = makeButton (juce::String::fromUTF8 (text));
            // The segments work on real buttons with bounds on the board, so these are added as
            // children and not wrapped in tiles. The step of 68 equals their width, which leaves
            // no gap between them.
            b.setBounds (juce::Rectangle<float> (x * s, y3 * s, 68 * s, h * s).toNearestInt());
            addAndMakeVisible (b);
            textButtons.push_back (&b);
            segmentButtons.push_back (&b);
            x += 68;
        }
        // The middle segment is switched on before the segments are set up, so they find a chosen
        // button when they are fitted.
        segmentButtons[1]->setToggleState (true, juce::dontSendNotification);
        segments = std::make_unique<SlidingSegments>();
        segments->setSegments (*this, segmentButtons);
        segments->fitToButtons();

        // Row 3, right: gain sliders.
        x = 260;
        // Four variants in a row: a negative value, a positive one, zero with the "field"
        // property, and a disabled one that fills from the left.
        for (int i = 0; i < 4; ++i)
        {
            auto slider = std::make_unique<juce::Slider> (juce::Slider::LinearBar, juce::Slider::NoTextBox);
            slider->setRange (-24.0, 24.0, 0.1);
            slider->setTextValueSuffix (" dB");
            slider->setValue (i == 0 ? -12.3 : (i == 1 ? 6.0 : 0.0), juce::dontSendNotification);
            if (i == 2)
                slider->getProperties().set ("field", true);
            if (i == 3)
            {
                slider->getProperties().set ("fromLeft", true);
                // The range has to change before the value is set; under the old limit of 24 the
                // slider would cut 65 down to 24.
                slider->setRange (0.0, 100.0, 1.0);
                slider->setValue (65.0, juce::dontSendNotification);
                slider->setEnabled (false);
            }
            slider->setBounds (juce::Rectangle<float> ((x + 140 * i) * s, y3 * s, 130 * s, 26 * s).toNearestInt());
            addAndMakeVisible (*slider);
            sliders.push_back (std::move (slider));
        }

        // Row 4: level bars.
        const float y4 = 230;
        // Runs from far below the quiet end to above 0 dB and closes with NaN, so the bar and its
        // label are also drawn for a level that is not a number.
        const float levels[] = {-70.0f, -59.9f, -30.0f, -12.0f, -3.0f, -0.5f, 3.0f, std::numeric_limits<float>::quiet_NaN()};
        for (int i = 0; i < 8; ++i)
        {
            const auto dB = levels[i];
            // The level is captured by value because painting happens long after the loop has
            // moved on.
            addTile (std::make_unique<PaintTile> ([dB, this] (juce::Graphics& g, juce::Rectangle<float> r)
                         {
                             // removeFromTop also shrinks r, so the bar must be drawn first: of
                             // 150 units it takes 136, and the remaining 14 at the bottom hold the
                             // number.
                             drawVerticalLevelBar (g, r.removeFromTop (r.getHeight() - 14 * s), dB, false);
                             g.setColour (Palette::textDim);
                             g.setFont (makeUiFont (11.0f * s));
                             g.drawText (formatLevelValue (dB), r, juce::Justification::centred, false); }),
                24 + 46 * (float) i, y4, 40, 150);
        }
        // The first two bars show -9 dB, plain and then dimmed. The last two are grey, at -9 and
        // -6 dB.
        for (int i = 0; i < 4; ++i)
        {
            const bool dimmed = i == 1, grey = i >= 2;
            const float dB = i == 3 ? -6.0f : -9.0f;
            addTile (std::make_unique<PaintTile> ([=] (juce::Graphics& g, juce::Rectangle<float> r)
                         { drawHorizontalLevelBar (g, r, dB, dimmed, grey); }),
                420, y4 + 36 * (float) i, 320, 12);
        }

        // Row 5: a popup menu, a tooltip, a call-out, the fold chevron.
        const float y5 = 400;
        // The menu is painted straight through the look and feel, so no popup window has to open.
        // The tile's height of 161 units is made of five items of 28, a separator of 9 and margins
        // of 6 at the top and bottom.
        addTile (std::make_unique<PaintTile> ([this] (juce::Graphics& g, juce::Rectangle<float> r)
                     {
                         auto& lf = getLookAndFeel();
                         lf.drawPopupMenuBackground (g, (int) r.getWidth(), (int) r.getHeight());
                         struct Item { const char* text; bool separator, active, highlighted, ticked, sub; const char* shortcut; };
                         const Item items[] = {
                             { "Remettre les gains à 0", false, true, false, false, false, "" },
                             { "Gérer les plug-ins…", false, true, true, false, false, "Ctrl+P" },
                             { "", true, false, false, false, false, "" },
                             { "Espace vers l'hôte", false, true, false, true, false, "" },
                             { "Thème", false, true, false, false, true, "" },
                             { "Quorvane, version 0.9.15", false, false, false, false, false, "" },
                         };
                         int top = 6;
                         for (const auto& it : items)
                         {
                             int iw = 0, ih = 0;
                             // The look and feel decides each item's height, and top moves down by
                             // it, so separators can be lower than text items.
                             lf.getIdealPopupMenuItemSize (juce::String::fromUTF8 (it.text), it.separator, 0, iw, ih);
                             lf.drawPopupMenuItem (g, { 6, top, (int) r.getWidth() - 12, ih }, it.separator, it.active, it.highlighted, it.ticked, it.sub,
                                 juce::String::fromUTF8 (it.text), it.shortcut, nullptr, nullptr);
                             top += ih;
                         } }),
            24, y5, 260, 6 + 5 * 28 + 9 + 6);
        const auto tip = juce::String::fromUTF8 ("Mode Mix : la chaîne, les niveaux, Learn et la ligne R128 ; l'analyse est repliée");
        // The area of 4000 x 4000 is large enough not to confine the tooltip. The resulting size
        // is already in pixels, so it is divided by the scale below, because addTile multiplies by
        // it again.
        const auto tipBounds = lookAndFeel.getTooltipBounds (tip, {0, 0}, {0, 0, 4000, 4000});
        addTile (std::make_unique<PaintTile> ([this, tip] (juce::Graphics& g, juce::Rectangle<float> r)
                     { getLookAndFeel().drawTooltip (g, tip, (int) r.getWidth(), (int) r.getHeight()); }),
            300, y5, (float) tipBounds.getWidth() / s, (float) tipBounds.getHeight() / s);
        addTile (std::make_unique<PaintTile> ([this] (juce::Graphics& g, juce::Rectangle<float> r)
                     {
                         juce::Path box;
                         // The bubble keeps 12 units free at its top for an arrow that points to
                         // the middle of the upper edge.
                         box.addBubble (r.reduced (2.0f).withTrimmedTop (12.0f), r.reduced (2.0f), { r.getCentreX(), 2.0f }, 8.0f, 12.0f);
                         // The drawing function takes an image by reference for caching; a fresh
                         // one is enough for a single painting.
                         juce::Image unused;
                         getLookAndFeel().drawCallOutBoxBackground (*callout, g, box, unused); }),
            300, y5 + 100, 200, 80);
        for (int i = 0; i < 3; ++i)
        {
            auto chevron = std::make_unique<FoldChevron> ("fold");
            // Gives the amounts 0, 0.5 and 1: both end positions and the one halfway.
            chevron->setFoldAmount (0.5f * (float) i);
            chevron->setScale (s);
            addTile (std::move (chevron), 680 + 40 * (float) i, y5, 34, 22);
        }
    }

    float s;
    // Declared ahead of the controls that use it, so it is destroyed after them.
    HxLookAndFeel lookAndFeel;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    std::vector<std::unique_ptr<juce::Component>> tiles;
    std::vector<std::unique_ptr<juce::Slider>> sliders;
    // Points to buttons owned by the list above and must not be used once that list is cleared.
    std::vector<juce::Button*> segmentButtons;
    std::unique_ptr<SlidingSegments> segments;
    juce::Component calloutParent, calloutContent;
    std::unique_ptr<juce::CallOutBox> callout;
};

TEST (SnapshotGallery, ControlsRenderAtEveryScaleWithTheirTextInside)
{
    for (const float scale : {1.0f, 1.6f})
    {
        SCOPED_TRACE (scale);
        Gallery gallery (scale);
        // Rendering has to come before the loop below: buttons in tiles get their size only while
        // the board is painted.
        const auto image = editortest::renderComponent (gallery);
        // The scale is part of the file name, with one decimal, so the two sizes don't overwrite
        // each other.
        EXPECT_TRUE (editortest::writeSnapshot (image, "look-and-feel-" + juce::String (scale, 1)));

        for (auto* button : gallery.textButtons)
        {
            if (button->getButtonText().isEmpty())
                continue;
            SCOPED_TRACE (button->getButtonText());
            // Ink of the text colour (light or the dark on-text) compared against the body:
            // render the text alone and check it stays inside the button.
            juce::Image alone (juce::Image::ARGB, button->getWidth() + 20, button->getHeight() + 20, true);
            {
                // The block ends the graphics context before the pixels are read. The image has a
                // margin of 10 pixels on each side, and the origin is moved by the same amount, so
                // text that runs past the button is caught and not clipped away.
                juce::Graphics g (alone);
                g.setOrigin (10, 10);
                button->getLookAndFeel().drawButtonText (g, *button, false, false);
            }
            // Pixels with an alpha of 40 or less are ignored, so the faint edge of smoothed glyphs
            // doesn't count as text outside.
            const auto ink = editortest::inkBounds (alone, [] (juce::Colour c)
                { return c.getAlpha() > 40; });
            // Without this, a button whose text is not drawn at all would go unnoticed.
            ASSERT_FALSE (ink.isEmpty());
            EXPECT_TRUE (juce::Rectangle<int> (10, 10, button->getWidth(), button->getHeight()).contains (ink));
        }
    }
}

TEST (SnapshotGallery, BrandLogoSheet)
{
    const auto image = editortest::drawImage (720, 300, [] (juce::Graphics& g)
        {
            g.fillAll (Palette::background);
            float y = 10.0f;
            // The first three rows vary the size and the maker line with no folding; the last
            // three go through the fold at 0.25, 0.5 and 1.
            for (const auto& [s, fold, maker] : { std::tuple { 1.0f, 0.0f, true }, { 1.0f, 0.0f, false }, { 1.5f, 0.0f, true },
                     { 1.0f, 0.25f, true }, { 1.0f, 0.5f, true }, { 1.0f, 1.0f, true } })
            {
                // Folding takes away up to 30 percent of the size: at a scale of 1 the factor is
                // 0.85 when half folded and 0.7 when fully folded.
                const auto e = (1.0f - 0.3f * fold) * s;
                drawBrandLogo (g, { 24.0f * s, y, 300.0f * s, 34.0f * e }, e, fold, makeUiFont (8.5f * e, true), maker);
                // Each row moves down by its own height plus 14. The last one starts at about 259
                // and is 24 high, which fits the image height of 300.
                y += 34.0f * e + 14.0f;
            }
            drawLogoMark (g, 560.0f, 20.0f, 140.0f); });
    EXPECT_TRUE (editortest::writeSnapshot (image, "brand-logo"));

    // The wordmark gets an image of its own at a scale of 1.2, apart from the rest of the logo.
    const auto large = editortest::drawImage (600, 100, [] (juce::Graphics& g)
        {
            g.fillAll (Palette::background);
            drawWordmark (g, 20.0f, 14.0f, 1.2f); });
    EXPECT_TRUE (editortest::writeSnapshot (large, "wordmark-large"));
}
} // namespace
