/*
 * Paints what the editor draws itself around and above its cards: background, header, column
 * headings, meters, status and loudness texts, and the lines that link the level bars. Costly
 * layers are kept as images and copied, but only when one logical pixel is one physical pixel; at
 * other scales they are drawn directly. Places are worked out by separate layout methods, so that
 * painting and other users of a box get the same one. A paint also stores loudnessReadoutArea,
 * even where the clip leaves the readouts out. Connectors are computed on a tick, compared with
 * those on screen, and painted from that stored list.
 */
#include "editor/PluginEditor.h"

#include "editor/BoxedText.h"
#include "editor/BrandLogo.h"
#include "editor/CardColumns.h"
#include "editor/Formatters.h"
#include "editor/LevelBars.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

namespace
{
// The seed is fixed, so the grain is the same on every run and in every editor. The order of the
// draws is part of the result: one per row, then three per pixel.
juce::Image createNoiseImage()
{
    juce::Image image (juce::Image::ARGB, 512, 512, true, juce::SoftwareImageType());
    uint64_t state = 20241117u;
    auto draw = [&state]
    {
        // A linear congruential generator kept to 48 bits by the mask.
        state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1ull);
        // The low 16 bits are dropped because they repeat soonest in such a generator. The
        // remaining 32 bits divided by 2^32 give a value from 0 to just under 1.
        const double u = (double) (uint32_t) (state >> 16) / 4294967296.0;
        return juce::jmin (u, 0.9999999);
    };
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < 512; ++y)
    {
        // One offset for the whole row, between -0.04 and 0.04, which adds faint horizontal
        // streaks to the grain.
        const double d = (draw() - 0.5) * 0.08;
        for (int x = 0; x < 512; ++x)
        {
            const double u1 = draw(), u2 = draw(), u3 = draw();
            // Three uniform draws add up to a bell shape around 1.5, so mid grey is the most
            // frequent. The extremes are 0.0675 and 0.9325, or levels 17 to 238, so the limit is a
            // mere guard for changed factors.
            const double v = juce::jlimit (0.0, 1.0, ((u1 + u2 + u3 - 1.5) * 0.55 + d) * 0.5 + 0.5);
            const auto level = (juce::uint8) juce::roundToInt (v * 255.0);
            pixels.setPixelColour (x, y, juce::Colour (level, level, level));
        }
    }
    return image;
}

const juce::Image& getNoiseImage()
{
    // Built on the first call and then shared by every editor in the process.
    static const juce::Image image = createNoiseImage();
    return image;
}

// Finds the words anywhere in the text, even inside longer ones: "refus" also matches "refusé".
// The words must be given in lower case, since the callers lower the text first.
bool containsAny (const juce::String& lower, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (lower.contains (juce::String::fromUTF8 (w)))
            return true;
    return false;
}

// The colour is derived from the wording alone. A new error message has to contain one of these
// words, or it appears in the accent colour like an ordinary notice.
juce::Colour statusColourBeside (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    return containsAny (lower, {"invalide", "échec", "impossible", "refus", "erreur", "rien à", "aucune", "introuvable",
                                   "suspect", "plus de place", "non reconnu", "non vide"})
               ? Palette::warning
               : Palette::accent;
}

// Has its own word list, separate from the one above: "crash" and "interrompu" count as warnings
// here but not there, and a word meant for both places has to be added to both.
juce::Colour statusColourInStrip (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    return containsAny (lower, {"invalide", "échec", "echec", "impossible", "refus", "erreur", "rien à", "aucune",
                                   "introuvable", "suspect", "crash", "plus de place", "interrompu", "pas utilisable", "limitée", "limitee",
                                   "maximal", "non reconnu"})
               ? Palette::warning
               : Palette::accent;
}

// Cuts a vertical slice out of r, with a and b as fractions of its width: for x = 100 and a width
// of 1000, 0.2 to 0.5 gives x = 300 and a width of 300.
juce::Rectangle<float> span (juce::Rectangle<float> r, float a, float b)
{
    return {r.getX() + a * r.getWidth(), r.getY(), (b - a) * r.getWidth(), r.getHeight()};
}
} // namespace

juce::String PluginEditor::makeInfoText (const juce::String& separator) const
{
    const int mode = getMeterModeIndex();
    const float in = metersRead ? textChainLevels[0] : readMeter (processor.inputMeter, mode);
    const float out = metersRead ? textChainLevels[1] : readMeter (processor.outputMeter, mode);
    // With silence on either side the difference would be a huge meaningless number, so it reads
    // as zero.
    const float delta = (in > -99.0f && out > -99.0f) ? out - in : 0.0f;
    const double rate = processor.getPreparedSampleRate();
    // The latency is counted in samples: 512 at 48000 Hz gives 10.7 ms. A rate of zero would
    // divide by zero and yields 0 ms instead.
    const double latencyMs = rate > 0.0 ? processor.chainLatency.load() * 1000.0 / rate : 0.0;
    // A zero time means that no load has been picked for display yet, so the live one is used. The
    // load is a fraction: 0.125 reads as 12.5 %.
    const float load = shownCpuLoadMs != 0 ? shownCpuLoad : processor.cpuLoad.load();
    auto text = juce::String::fromUTF8 ("Δ chaîne ") + formatLevelChange (delta, false) + " dB" + separator + "Latence " + formatFixed (latencyMs, 1) + " ms" + separator + "CPU " + formatFixed (std::isfinite (load) ? load * 100.0 : 0.0, 1) + " %";
    const auto skipped = processor.skippedBlocks.load();
    // The count of skipped blocks appears once there is something to count, so the usual text
    // stays short.
    if (skipped != 0)
        text << juce::String::fromUTF8 ("  ·  sauts ") << juce::String (skipped);
    return text;
}

void PluginEditor::paint (juce::Graphics& g)
{
    // Cleared before anything is drawn, so that a layout without readouts leaves no old place
    // reacting to the mouse; paintStatusAndInfo sets it again where they exist.
    loudnessReadoutArea = {};
    const float w = (float) getWidth(), h = (float) getHeight(), s = getUiScale();
    {
        // The level strip's image carries the background under it.
        juce::Graphics::ScopedSaveState save (g);
        // The strip can be left out at a scale of 1 alone. At other scales paintStripBody draws
        // the bare rounded shape, and its corners need this background behind them.
        if (! layoutRects.levelStripArea.isEmpty() && std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 0.001f)
            g.excludeClipRegion (layoutRects.levelStripArea.getSmallestIntegerContainer());
        paintBackground (g, {});
    }

    const float f = getHeaderFoldProgress();
    const float a = (1.0f - 0.3f * f) * s;
    // The maker's line is hidden in exactly the case where the notice about the folded analysis is
    // drawn further down.
    const bool showMaker = ! (processor.anOpen && h < 600.0f);
    // Most repaints are a meter or a card: what lies outside the clip is not even laid out.
    const juce::Rectangle<float> logoArea (24.0f * s, (1.0f - 0.5f * f) * 12.0f * s, 300.0f * s, 34.0f * a);
    if (g.clipRegionIntersects (logoArea.expanded (4.0f * s).getSmallestIntegerContainer()))
        drawBrandLogo (g, logoArea, a, f, makeUiFont (8.5f * a, true), showMaker);

    if (processor.anOpen && h < 600.0f)
    {
        g.setColour (Palette::amber);
        g.setFont (makeUiFont (12.5f * s));
        g.drawText (juce::String::fromUTF8 ("Analyse repliée : agrandis la fenêtre en hauteur"), juce::Rectangle<float> (58.0f * s, 44.0f * s, 420.0f * s, 18.0f * s),
            juce::Justification::centredLeft, true);
    }

    // Headings belong to the compact chain view: no rack open, chain tab selected, not expanded.
    if (openRackStage < 0 && tab == EditorTab::chain && ! expanded)
    {
        for (int i = 0; i < (processor.cols2 ? 2 : 1); ++i)
        {
            const auto area = layoutRects.columnHeadingAreas[(size_t) i];
            if (area.isEmpty() || ! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
                continue;
            const float cw = area.getWidth(), ch = area.getHeight();
            // This limit grows with the interface scale, whereas the 500 used below is in plain
            // pixels; between the two the column gets the short legend without its NIVEAU heading.
            const bool wide = cw >= 900.0f * s;
            const auto cols = getCardColumns (! wide, cw, false);
            const auto labelFont = makeLabelFont (juce::jlimit (10.5f, 12.0f, ch / 2.0f));
            g.setColour (Palette::textDim);
            g.setFont (labelFont);
            drawBoxedText (g, "#", juce::Rectangle<float> (area.getX(), area.getY(), 0.05f * cw, ch), juce::Justification::centred);
            // Right end of the name column as a fraction of the width. The first 5 % hold the
            // number sign, which is why the text box is (e - 0.05) * cw wide.
            const float e = cw >= 500.0f ? cols[13] : cols[1] - 0.01f;
            drawBoxedText (g, "PLUG-IN", juce::Rectangle<float> (area.getX() + 0.05f * cw, area.getY(), (e - 0.05f) * cw, ch), juce::Justification::centredLeft);
            if (cw >= 500.0f && wide)
            {
                drawBoxedText (g, "NIVEAU", span (area, cols[0], cols[1]), juce::Justification::centredLeft);
                const auto legendFont = makeUiFont (11.0f);
                g.setFont (legendFont);
                g.setColour (Palette::textDim.withAlpha (0.85f));
                // The legend starts 64 scaled pixels into the level column, leaving that room for
                // the NIVEAU heading in front of it.
                const float x = area.getX() + cols[0] * cw + 64.0f * s;
                const juce::Rectangle<float> legendBox (x, area.getY(), juce::jmax (area.getX() + cols[1] * cw - x, 0.0f), ch);
                // The long legend where it fits beside NIVEAU, else the short one.
                auto legend = juce::String::fromUTF8 ("barre = sortie  ·  trait = entrée");
                if (legendFont.getStringWidthFloat (legend) > legendBox.getWidth())
                    legend = juce::String::fromUTF8 ("sortie │ entrée");
                // If even the short legend is too wide it is left out, not squeezed.
                if (legendFont.getStringWidthFloat (legend) <= legendBox.getWidth())
                    drawBoxedText (g, legend, legendBox, juce::Justification::centredLeft);
                g.setColour (Palette::textDim);
            }
            else if (cw >= 500.0f)
            {
                g.setFont (makeUiFont (11.0f));
                drawBoxedText (g, juce::String::fromUTF8 ("sortie │ entrée"), span (area, cols[0], cols[1]), juce::Justification::centredLeft);
            }
            // Both branches above may have switched to the legend's font, so the label font is set
            // again for the headings that follow.
            g.setFont (labelFont);
            // A narrow column squeezes the heading a little rather than losing its unit.
            drawBoxedText (g, juce::String::fromUTF8 ("Δ / Σ dB"), span (area, cols[2], cols[3]), juce::Justification::centred, 0.8f);
            drawBoxedText (g, "GAIN", span (area, cols[4], cols[5]), juce::Justification::centred);
            drawBoxedText (g, "LEARN", span (area, cols[6] - 0.012f, 0.857f), juce::Justification::centred);
        }
    }

    paintStatusAndInfo (g);
    paintDropHint (g);
}

// Serves two layouts: side meters with an analysis line, and a level strip with a text column. An
// empty rectangle in layoutRects means that the part is absent, so the layout code decides here
// which of them is drawn.
void PluginEditor::paintStatusAndInfo (juce::Graphics& g)
{
    const float s = getUiScale();
    const int mode = getMeterModeIndex();
    // Bars use shownChainLevels, while the numbers beside them use textChainLevels. Until the
    // first tick has stored both, the processor's meters are read directly.
    const float in = metersRead ? shownChainLevels[0] : readMeter (processor.inputMeter, mode);
    const float out = metersRead ? shownChainLevels[1] : readMeter (processor.outputMeter, mode);
    const auto status = processor.getStatusMessage();
    const auto reaches = [&g] (juce::Rectangle<float> r)
    { return g.clipRegionIntersects (r.getSmallestIntegerContainer()); };

    // The first area stands for the pair: if it is empty, the second meter and the analysis line
    // are skipped as well.
    if (! layoutRects.sideMeterAreas[0].isEmpty())
    {
        if (reaches (layoutRects.sideMeterAreas[0]))
            drawSideMeter (g, layoutRects.sideMeterAreas[0], juce::String::fromUTF8 ("ENTRÉE"), in, 0);
        if (reaches (layoutRects.sideMeterAreas[1]))
            drawSideMeter (g, layoutRects.sideMeterAreas[1], "SORTIE", out, 1);
        auto area = layoutRects.loudnessArea;
        if (! area.isEmpty())
        {
            // The readouts' place is kept for the tooltip and the click even when this repaint
            // does not reach the line.
            const auto line = layoutAnalysisLine();
            loudnessReadoutArea = line.readouts;
            if (reaches (area))
            {
                g.setFont (line.font);
                g.setColour (Palette::textDim);
                drawBoxedText (g, makeInfoText (juce::String::fromUTF8 ("  ·  ")), line.info, juce::Justification::centredRight, line.minimumScale);
                g.setColour (Palette::text.withAlpha (0.85f));
                drawBoxedText (g, formatR128Line (processor.getProgramMeter(), line.shortReadouts) + juce::String::fromUTF8 ("   ·"), line.readouts,
                    juce::Justification::centredRight, line.minimumScale);
                // The status gets what the other two texts leave over, which can be nothing at all
                // in a narrow window.
                if (status.isNotEmpty() && line.status.getWidth() > 0.0f)
                {
                    // A status line may be longer than any place: it is the one text cut short.
                    g.setColour (statusColourBeside (status));
                    g.setFont (makeUiFont (12.0f * s, true));
                    g.drawText (status, line.status, juce::Justification::centredLeft, true);
                }
            }
        }
    }

    const auto strip = layoutRects.levelStripArea;
    if (strip.isEmpty())
        return;

    // The readouts' place is known even when this repaint does not reach the strip, so that
    // the loudness tooltip and click keep working.
    const auto column = layoutStripColumn (status.isNotEmpty());
    loudnessReadoutArea = column.readouts;
    if (! g.clipRegionIntersects (strip.getSmallestIntegerContainer()))
        return;

    // Only the parts of the strip that this repaint reaches are drawn, each clipped to its
    // own box first (a shape is clipped against every rectangle of the region repainted).
    juce::Graphics::ScopedSaveState saveStrip (g);
    g.reduceClipRegion (strip.getSmallestIntegerContainer());
    // The body has to come first, since it covers the whole strip and would hide the rows and
    // texts.
    paintStripBody (g, strip);

    // The same margins of 14 and 8 appear in layoutStripColumn, and so does the 56 % share of the
    // rows. Changing one side alone would make the meters overlap the text column or drift away
    // from it.
    const float x = strip.getX() + 14.0f * s, y = strip.getY() + 8.0f * s;
    const float iw = juce::jmax (strip.getWidth() - 28.0f * s, 0.0f), ih = juce::jmax (strip.getHeight() - 16.0f * s, 0.0f);
    // Two rows of 42 % each, the second starting at 52 %: with ih = 100 they cover 0 to 42 and 52
    // to 94.
    const float mw = 0.56f * iw, rh = 0.42f * ih;
    for (int i = 0; i < 2; ++i)
    {
        const float rowY = y + (i == 0 ? 0.0f : 0.52f * ih);
        const auto rowBox = juce::Rectangle<float> (x, rowY, mw, rh).expanded (2.0f).getSmallestIntegerContainer();
        if (! g.clipRegionIntersects (rowBox))
            continue;
        juce::Graphics::ScopedSaveState saveRow (g);
        g.reduceClipRegion (rowBox);
        drawStripMeterRow (g, x, rowY, mw, rh, juce::String::fromUTF8 (i == 0 ? "ENTRÉE CHAÎNE" : "SORTIE CHAÎNE"), i == 0 ? in : out, i);
    }

    if (status.isNotEmpty() && reaches (column.status))
    {
        g.setColour (statusColourInStrip (status));
        g.setFont (column.statusFont);
        // The number of lines was settled together with the box height in layoutStripColumn, so
        // the text is fitted to the room reserved for it.
        g.drawFittedText (status, column.status.toNearestInt(), juce::Justification::centredLeft, column.statusLines);
    }
    if (reaches (column.info))
    {
        g.setColour (Palette::textDim);
        g.setFont (column.infoFont);
        // A narrow strip squeezes the line rather than letting it run out of the strip.
        drawBoxedText (g, makeInfoText (juce::String::fromUTF8 ("   ·   ")), column.info.toNearestInt().toFloat(), juce::Justification::centredLeft, 0.7f);
    }
    if (! reaches (column.readouts))
        return;
    // When the box is too low for labels above values, the loudness is written as one line whose
    // font follows the height of the box.
    if (column.readoutsAsLine)
    {
        g.setColour (Palette::text.withAlpha (0.85f));
        g.setFont (makeUiFont (0.62f * column.readouts.getHeight(), true));
        drawBoxedText (g, formatR128Line (processor.getProgramMeter(), true), column.readouts.toNearestInt().toFloat(), juce::Justification::centredLeft, 0.7f);
    }
    else
    {
        drawLoudnessReadouts (g, column.readouts);
    }
}

// Copies the strip's body from stripCache, rebuilding it when the key no longer matches, or draws
// it directly at scales where the image would have to be resampled.
void PluginEditor::paintStripBody (juce::Graphics& g, juce::Rectangle<float> strip)
{
    const float s = getUiScale();
    // Used for the screen and for the cached image alike, so both look the same. The outline is
    // moved in by half a pixel so that its one-pixel line falls on whole pixels.
    const auto drawBody = [s] (juce::Graphics& cg, juce::Rectangle<float> r)
    {
        cg.setColour (Palette::control);
        cg.fillRoundedRectangle (r, 10.0f * s);
        cg.setColour (Palette::outline);
        cg.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (r.getWidth() - 1.0f, 0.0f), juce::jmax (r.getHeight() - 1.0f, 0.0f), 10.0f * s, 1.0f);
    };
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) >= 0.001f)
    {
        drawBody (g, strip);
        return;
    }
    // Its rounded body and outline are the same on every tick, while its rows and numbers
    // repaint small parts of it: drawn once per place, then copied as a fill of the rectangles
    // being repainted (an image drawn as such would first become an edge table of their
    // bounds, most of the strip, cut against each).
    const auto area = strip.getSmallestIntegerContainer();
    // The editor's size is part of the key because the image includes the background, whose
    // gradient and vignette change with the size even if the strip stays where it is.
    const std::array<float, 6> key{strip.getX(), strip.getY(), strip.getWidth(), strip.getHeight(), (float) getWidth(), (float) getHeight()};
    if (stripCache.isNull() || key != stripCacheKey)
    {
        stripCacheKey = key;
        // The image has no alpha and is not cleared, which works because the background drawn next
        // covers every pixel of it.
        stripCache = juce::Image (juce::Image::RGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), false, juce::SoftwareImageType());
        juce::Graphics cg (stripCache);
        // Passing the strip's position makes the image's top-left pixel show the background of
        // that very spot; the body is then shifted by the same amount.
        paintBackground (cg, area.getPosition());
        drawBody (cg, strip - area.getPosition().toFloat());
    }
    // The clip's bounds are one rectangle around all regions being repainted. Filling it is
    // enough, as the clip itself still keeps the other pixels untouched.
    const auto part = g.getClipBounds().getIntersection (area);
    if (part.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save (g);
    // The tile is anchored at the strip's corner, not at the part being filled, so each partial
    // repaint lines up with what is already on screen.
    g.setTiledImageFill (stripCache, area.getX(), area.getY(), 1.0f);
    g.fillRect (part);
}

// Splits the right side of the strip into status, info and readouts, from top to bottom. The
// result depends on statusShown, so a caller who wants the painted boxes must pass whether a
// status is being shown now. An empty strip gives an empty column.
PluginEditor::StripColumn PluginEditor::layoutStripColumn (bool statusShown) const
{
    StripColumn column;
    const auto strip = layoutRects.levelStripArea;
    if (strip.isEmpty())
        return column;
    const float s = getUiScale();
    const float iw = juce::jmax (strip.getWidth() - 28.0f * s, 0.0f), ih = juce::jmax (strip.getHeight() - 16.0f * s, 0.0f);
    // The column starts 10 scaled pixels after the rows and ends 10 before the inner edge. With s
    // = 1 and iw = 1000 it starts 584 from the strip's left and is 420 wide.
    const float rx = strip.getX() + 14.0f * s + 0.56f * iw + 10.0f * s, rw = juce::jmax (iw - 0.56f * iw - 20.0f * s, 0.0f);
    const float y = strip.getY() + 8.0f * s;
    column.statusFont = makeUiFont (0.2f * ih, true);
    column.infoFont = makeUiFont (0.19f * ih);

    // The shares of the column (status 58 %, then info 30 % of the rest) hold while the fonts,
    // which never go below 12 px, fit into them; in a low strip the status gives up its second
    // line first, then the readouts shrink to the one-line loudness text.
    const float infoMin = column.infoFont.getHeight();
    const float readoutsMin = getLoudnessReadoutsMinHeight();
    float statusH = 0.0f;
    if (statusShown)
    {
        const float oneLine = juce::jmin (column.statusFont.getHeight(), 0.58f * ih);
        // The status gets what the other two can spare, between one line and 58 %. With ih = 100,
        // infoMin = 19, readoutsMin = 30 and a status font 20 high, 51 are left, which is enough
        // for two lines.
        statusH = juce::jlimit (oneLine, 0.58f * ih, ih - infoMin - readoutsMin);
        column.statusLines = statusH >= 2.0f * column.statusFont.getHeight() ? 2 : 1;
    }
    const float remaining = juce::jmax (ih - statusH, 0.0f);
    // Info takes 30 % of the rest, but at least its font's height: of 49 remaining, 30 % would be
    // 14.7, so a font 19 high gets 19 and the readouts keep 30. The outer jmin stops it from
    // exceeding what is there.
    const float infoH = juce::jmin (juce::jmax (0.3f * remaining, infoMin), remaining);
    column.status = {rx, y, rw, statusH};
    column.info = {rx, y + statusH, rw, infoH};
    column.readouts = {rx, y + statusH + infoH, rw, remaining - infoH};
    // Below the minimum for label and value the readouts turn into one line, which both the
    // painting and the choice of its font rely on.
    column.readoutsAsLine = column.readouts.getHeight() < readoutsMin;
    return column;
}

// Measures text and may try several fonts, so the result is stored for the area it was made for
// and handed out again while that area stays the same. The method is const and still writes
// analysisLine and analysisLineFor.
PluginEditor::AnalysisLine PluginEditor::layoutAnalysisLine() const
{
    const auto area = layoutRects.loudnessArea;
    if (analysisLineFor == area && ! area.isEmpty())
        return analysisLine;
    AnalysisLine line;
    const float s = getUiScale();
    // Measured on the widest values each text can show, so that the places hold still while
    // the values change.
    const auto infoSample = juce::String::fromUTF8 ("Δ chaîne +88.8 dB  ·  Latence 888.8 ms  ·  CPU 88.8 %");
    const auto longSample = juce::String::fromUTF8 ("R128  M -88.8  S -88.8  I -88.8 LUFS  TP -88.8 dBTP  LRA 88.8 LU   ·");
    const auto shortSample = juce::String::fromUTF8 ("M -88.8  S -88.8  I -88.8  TP -88.8   ·");
    const float gap = 12.0f * s, room = juce::jmax (area.getWidth() - gap, 0.0f);
    line.font = makeUiFont (11.5f * s);
    float info = line.font.getStringWidthFloat (infoSample) + 2.0f;
    float readouts = line.font.getStringWidthFloat (longSample) + 2.0f;
    // First economy: the short loudness text at full font size. The font shrinks only if that is
    // not enough.
    if (info + readouts > room)
    {
        line.shortReadouts = true;
        readouts = line.font.getStringWidthFloat (shortSample) + 2.0f;
    }
    if (info + readouts > room)
    {
        // A smaller font first, then squeezed: both texts stay whole.
        const float ratio = room / (info + readouts);
        line.font = makeUiFont (11.5f * s * ratio);
        // Measured again, because the width of a text need not shrink by exactly the ratio, for
        // instance when the font has a smallest size.
        info = line.font.getStringWidthFloat (infoSample) + 2.0f;
        readouts = line.font.getStringWidthFloat (shortSample) + 2.0f;
        if (info + readouts > room)
        {
            // If 330 are still needed for 300, the texts may be squeezed to 0.91 of their width.
            // Squeezing stops at 0.6, and the places shrink by the same factor so that they match
            // what drawBoxedText is allowed to do.
            line.minimumScale = juce::jmax (0.6f, room / (info + readouts));
            info *= line.minimumScale;
            readouts *= line.minimumScale;
        }
    }
    // Last guard for a tiny area: info is served first and the readouts get the rest, so neither
    // width is negative.
    info = juce::jmin (info, area.getWidth());
    readouts = juce::jmin (readouts, juce::jmax (area.getWidth() - info, 0.0f));
    // Placed from the right: info at the edge, the readouts against it, the status in what is
    // left. With a width of 1000, info 300, readouts 400 and a gap of 12, the status runs from 0
    // to 288.
    line.info = {area.getRight() - info, area.getY(), info, area.getHeight()};
    line.readouts = {line.info.getX() - readouts, area.getY(), readouts, area.getHeight()};
    line.status = {area.getX(), area.getY(), juce::jmax (line.readouts.getX() - gap - area.getX(), 0.0f), area.getHeight()};
    analysisLine = line;
    analysisLineFor = area;
    return line;
}

// Gives the place of the info text in whichever layout is active, with the side meters taking
// precedence as they do in the painting. The status matters for the strip alone, where it pushes
// the info down.
juce::Rectangle<float> PluginEditor::getInfoTextArea (bool statusShown) const
{
    if (! layoutRects.sideMeterAreas[0].isEmpty())
        return layoutAnalysisLine().info;
    return layoutStripColumn (statusShown).info;
}

// The returned image follows the editor's size, and a call after a resize replaces it.
const juce::Image& PluginEditor::getBackgroundImage()
{
    // The gradient, texture and vignette cost more than everything else together in the
    // software renderer, and every repaint of a meter or card redraws them underneath: drawn
    // once per size and copied afterwards.
    if (backgroundCache.getWidth() != juce::jmax (1, getWidth()) || backgroundCache.getHeight() != juce::jmax (1, getHeight()))
    {
        // An empty editor still gets an image of one pixel. The size test above uses the same
        // minimum, so a zero width does not cause a rebuild on every call.
        backgroundCache = juce::Image (juce::Image::RGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), false, juce::SoftwareImageType());
        juce::Graphics cg (backgroundCache);
        paintBackgroundDirect (cg);
    }
    return backgroundCache;
}

// Draws without any cache and is what fills the cache, so it must not call getBackgroundImage or
// paintBackground.
void PluginEditor::paintBackgroundDirect (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2d33), 0.0f, 0.0f, Palette::panel, 0.0f, h, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
    paintBackgroundTexture (g, {0.0f, 0.0f, w, h});
}

// The origin is the point of the editor that lies at the context's (0, 0): zero when painting the
// editor itself, the strip's corner when filling the strip's image.
void PluginEditor::paintBackground (juce::Graphics& g, juce::Point<int> origin)
{
    juce::Graphics::ScopedSaveState save (g);
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 0.001f)
    {
        // As a fill of the rectangles being repainted: the editor's region holds many of them
        // (cards, connectors, meters), and an image drawn as such would first become an edge
        // table of their bounds cut against each.
        g.setTiledImageFill (getBackgroundImage(), -origin.x, -origin.y, 1.0f);
        // Subtracting the origin moves the editor's bounds into the context's coordinates, so
        // nothing is filled beyond the editor, where the tile would start to repeat.
        g.fillRect (g.getClipBounds().getIntersection (getLocalBounds() - origin));
    }
    else
    {
        g.addTransform (juce::AffineTransform::translation ((float) -origin.x, (float) -origin.y));
        paintBackgroundDirect (g);
    }
}

void PluginEditor::paintBackgroundTexture (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The grain is laid one image pixel to one physical pixel and at 4 % opacity; at other scales
    // it is left out and the vignette remains.
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 0.001f)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.setTiledImageFill (getNoiseImage(), 0, 0, 0.04f);
        g.fillRect (area);
    }
    const auto centre = area.getCentre();
    // A radial gradient from the centre to a corner, so all four corners reach 30 % black. In 800
    // by 600 the radius is 500 and the middle of the left edge, 400 away, gets 24 %.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, centre.x, centre.y,
        Palette::black.withAlpha (0.3f), area.getX(), area.getY(), true));
    g.fillRect (area);
}

// Runs after the cards have been drawn, so the connectors lie on top of them and the grey version
// includes everything below.
void PluginEditor::paintOverChildren (juce::Graphics& g)
{
    // Cards 0 and 7 are the first and last of one column of eight and card 15 is the last of the
    // other, so their union spans both columns.
    if (openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged() && ! expanded && g.clipRegionIntersects (cards[0]->getBounds().getUnion (cards[15]->getBounds()).getUnion (cards[7]->getBounds())))
        paintLevelConnectors (g);

    if (globalBypassShown && ! inGreyscaleSnapshot)
    {
        const auto area = g.getClipBounds().getIntersection (getLocalBounds());
        if (area.isEmpty())
            return;
        // The snapshot paints this component again and comes back into this method. The flag stops
        // that inner pass from taking a snapshot of its own, which would recurse without end; it
        // still draws the connectors, so they turn grey too.
        inGreyscaleSnapshot = true;
        const float scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
        auto snapshot = createComponentSnapshot (area, true, scale);
        inGreyscaleSnapshot = false;
        snapshot = snapshot.convertedToFormat (juce::Image::ARGB);
        {
            // The pixel access sits in its own block so that it is released before the image is
            // drawn.
            juce::Image::BitmapData data (snapshot, juce::Image::BitmapData::readWrite);
            for (int y = 0; y < data.height; ++y)
                for (int x = 0; x < data.width; ++x)
                {
                    const auto c = data.getPixelColour (x, y);
                    // A plain average, not weighted by brightness: (200, 100, 60) becomes 120. The
                    // sum is taken as int, since three bytes can reach 765.
                    const auto mean = (juce::uint8) (((int) c.getRed() + c.getGreen() + c.getBlue()) / 3);
                    data.setPixelColour (x, y, juce::Colour (mean, mean, mean, c.getAlpha()));
                }
        }
        // The opacity left by an earlier colour would otherwise let the coloured picture show
        // through the grey one.
        g.setOpacity (1.0f);
        g.drawImage (snapshot, area.toFloat());
    }
}

// Fills the front of out and returns how many entries are valid; the rest keep whatever they held.
// A connector leads from the bar of one eligible card to the next one below it in the same column,
// bent where the level changes.
int PluginEditor::computeLevelConnectors (std::array<Connector, numTopLevelSlots>& out) const
{
    int count = 0;
    if (! (openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged() && ! expanded))
        return count;
    const float s = getUiScale();
    const int mode = getMeterModeIndex();
    const float chainIn = metersRead ? shownChainLevels[0] : readMeter (processor.inputMeter, mode);
    const auto p = levelBarProportion;

    for (int column = 0; column < 2; ++column)
    {
        // Level in dB as the signal leaves the cards passed so far. Each column starts again from
        // the level at the chain's input.
        float running = chainIn;
        bool havePrevious = false;
        juce::Rectangle<float> prevBar;
        float prevT = 0.0f, prevTy = 0.0f, prevG = 0.0f;
        for (int k = 0; k < 8; ++k)
        {
            auto& card = *cards[(size_t) (column * 8 + k)];
            const int rackStage = card.getRackStage();
            // A skipped card does not break the line: the next eligible one is linked to the last
            // one that was accepted.
            if (card.isInRack() || ! card.isTopLevel() || ! card.isVisible() || card.getWidth() < 500)
                continue;
            if (rackStage < 0 && ! processor.getUnit (card.getLocation()).hasPlugin.load())
                continue;

            // The bar's area is relative to its card, so the card's position is added to make bars
            // of different cards comparable.
            const auto bar = card.getLevelBarArea().translated ((float) card.getX(), (float) card.getY());
            const float t = 0.42f * bar.getHeight();
            // The line meets a band of 42 % of the bar's height, centred, and raised by 17 % for a
            // rack. With a height of 40 the band is 16.8 high and starts 11.6 down, or 4.8 for a
            // rack.
            const float ty = bar.getY() + bar.getHeight() / 2.0f - t / 2.0f - (rackStage >= 0 ? 0.17f * bar.getHeight() : 0.0f);
            const float gap = rackStage >= 0 ? 15.0f : 0.0f;
            const bool byp = card.isBypassOn();
            // A bypassed card passes the level on unchanged, so its line arrives at the value it
            // left with and is drawn dim.
            const float level = byp ? running : card.getShownOutputLevel();
            if (havePrevious)
            {
                const float top = prevTy + prevT + prevG + 2.0f * s, bottom = ty - 2.0f * s;
                // Needs more than 4 scaled pixels between the cards and a signal at both ends; a
                // silent end has no meaningful position on the bar.
                if (bottom - top > 4.0f * s && running > -99.0f && level > -99.0f && count < (int) out.size())
                {
                    auto& c = out[(size_t) count++];
                    c.fromX = prevBar.getX() + p (running) * prevBar.getWidth();
                    c.toX = bar.getX() + p (level) * bar.getWidth();
                    c.top = top;
                    c.bottom = bottom;
                    // Changes under 0.1 dB count as none and stay dim. Otherwise amber marks a
                    // rise and the blue a fall.
                    if (byp || std::abs (level - running) < 0.1f)
                        c.colour = Palette::textDim.withAlpha (0.45f);
                    else
                        c.colour = (level > running ? Palette::amber : juce::Colour (0xff6aa8ff)).withAlpha (0.85f);
                }
            }
            else if (! byp)
            {
                // The first card sets the level even when it is silent, so no line leaves it.
                // Further down, a silent card leaves the last audible level in place.
                running = level;
            }
            havePrevious = true;
            prevBar = bar;
            prevT = t;
            prevTy = ty;
            prevG = gap;
            if (! byp && level > -99.0f)
                running = level;
        }
    }
    return count;
}

// Compares the connectors of this tick with those on screen and collects in levelRepaints the
// areas that differ. The shown list is updated along with it, since painting reads that list and
// not the new one.
void PluginEditor::updateLevelConnectors()
{
    std::array<Connector, numTopLevelSlots> next;
    const int count = computeLevelConnectors (next);
    const float width = 1.5f * getUiScale();
    const auto boundsOf = [width] (const Connector& c)
    {
        // Has to enclose everything paintLevelConnectors draws and therefore uses the same margin
        // as its box; a smaller one would leave traces of the old line behind.
        return juce::Rectangle<float>::leftTopRightBottom (juce::jmin (c.fromX, c.toX), c.top, juce::jmax (c.fromX, c.toX), c.bottom)
            .expanded (width + 1.0f, 1.0f)
            .getSmallestIntegerContainer();
    };
    // A connector that moves by less than half a pixel is left where it is.
    const auto same = [] (const Connector& a, const Connector& b)
    {
        // The comparison is with the position on screen, not with the last tick, so slow drift
        // adds up: moves of 0.3 and 0.3 pixels are skipped once and drawn the second time.
        return std::abs (a.fromX - b.fromX) < 0.5f && std::abs (a.toX - b.toX) < 0.5f && a.top == b.top && a.bottom == b.bottom && a.colour == b.colour;
    };
    // A negative count means that nothing is recorded as shown. The new list is then taken over
    // without asking for a repaint.
    if (numShownConnectors < 0)
    {
        shownConnectors = next;
        numShownConnectors = count;
        return;
    }
    // Runs to the longer of the two lists, so connectors that have vanished are erased. Entries
    // are paired by index: if one drops out early, those after it move up and are repainted as
    // well.
    for (int i = 0; i < juce::jmax (count, numShownConnectors); ++i)
    {
        const bool had = i < numShownConnectors, has = i < count;
        if (had && has && same (shownConnectors[(size_t) i], next[(size_t) i]))
            continue;
        // A vertical leg that moves repaints the stretch between its two places, as one
        // rectangle when the two overlap: two overlapping ones become several in the region.
        const auto before = had ? boundsOf (shownConnectors[(size_t) i]) : juce::Rectangle<int>();
        const auto after = has ? boundsOf (next[(size_t) i]) : juce::Rectangle<int>();
        if (before.intersects (after))
            levelRepaints.add (before.getUnion (after).getIntersection (getLocalBounds()));
        else
        {
            levelRepaints.add (before.getIntersection (getLocalBounds()));
            levelRepaints.add (after.getIntersection (getLocalBounds()));
        }
        if (has)
            shownConnectors[(size_t) i] = next[(size_t) i];
    }
    numShownConnectors = count;
}

// Draws each connector as a leg down from the upper bar, a horizontal leg halfway, and a leg down
// to the lower bar.
void PluginEditor::paintLevelConnectors (juce::Graphics& g)
{
    // The connectors of the last tick, which decided what to repaint; after a new layout,
    // the current ones.
    if (numShownConnectors < 0)
        numShownConnectors = computeLevelConnectors (shownConnectors);
    const float s = getUiScale();
    for (int i = 0; i < numShownConnectors; ++i)
    {
        const auto& c = shownConnectors[(size_t) i];
        // Clipped to its own box first: a path is clipped against every rectangle of the
        // region being repainted, and most of them lie elsewhere.
        const auto box = juce::Rectangle<float>::leftTopRightBottom (juce::jmin (c.fromX, c.toX), c.top, juce::jmax (c.fromX, c.toX), c.bottom)
                             .expanded (1.5f * s + 1.0f, 1.0f)
                             .getSmallestIntegerContainer();
        if (! g.clipRegionIntersects (box))
            continue;
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (box);
        // The mitred, butt-ended line of three straight legs is the union of three rectangles.
        // Above and below the whole pixel rows of the horizontal leg, the vertical legs are
        // plain rectangles (no edge table, and no pixel drawn twice: they end on row edges);
        // only those few rows are filled as one shape.
        const float mid = (c.top + c.bottom) / 2.0f, half = 0.75f * s;
        // For top = 100, bottom = 120 and s = 1 the middle is 110 and the band covers rows 109 to
        // 111, leaving plain legs from 100 to 109 and from 111 to 120. The limits keep the band
        // inside a very short connector.
        const float bandTop = juce::jmax (std::floor (mid - half), c.top), bandBottom = juce::jmin (std::ceil (mid + half), c.bottom);
        g.setColour (c.colour);
        if (bandTop > c.top)
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (c.fromX - half, c.top, c.fromX + half, bandTop));
        if (c.bottom > bandBottom)
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (c.toX - half, bandBottom, c.toX + half, c.bottom));
        juce::Path band;
        band.addRectangle (juce::Rectangle<float>::leftTopRightBottom (c.fromX - half, bandTop, c.fromX + half, mid + half));
        // Reaches half a line width past both legs, which fills the outer corners. The three
        // rectangles overlap, but filled as one path they are painted once, which matters because
        // the colours are translucent.
        band.addRectangle (juce::Rectangle<float>::leftTopRightBottom (juce::jmin (c.fromX, c.toX) - half, mid - half, juce::jmax (c.fromX, c.toX) + half, mid + half));
        band.addRectangle (juce::Rectangle<float>::leftTopRightBottom (c.toX - half, mid - half, c.toX + half, bandBottom));
        // The shape's edge table spans the clip's bounds: the band's few rows, not the box.
        g.reduceClipRegion (band.getBounds().getSmallestIntegerContainer());
        g.fillPath (band);
    }
}
