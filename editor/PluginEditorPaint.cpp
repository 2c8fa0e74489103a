#include "editor/PluginEditor.h"

#include "editor/BrandLogo.h"
#include "editor/CardColumns.h"
#include "editor/Formatters.h"
#include "editor/LevelBars.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

namespace
{
juce::Image createNoiseImage()
{
    juce::Image image (juce::Image::ARGB, 512, 512, true, juce::SoftwareImageType());
    uint64_t state = 20241117u;
    auto draw = [&state]
    {
        state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1ull);
        const double u = (double) (uint32_t) (state >> 16) / 4294967296.0;
        return juce::jmin (u, 0.9999999);
    };
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < 512; ++y)
    {
        const double d = (draw() - 0.5) * 0.08;
        for (int x = 0; x < 512; ++x)
        {
            const double u1 = draw(), u2 = draw(), u3 = draw();
            const double v = juce::jlimit (0.0, 1.0, ((u1 + u2 + u3 - 1.5) * 0.55 + d) * 0.5 + 0.5);
            const auto level = (juce::uint8) juce::roundToInt (v * 255.0);
            pixels.setPixelColour (x, y, juce::Colour (level, level, level));
        }
    }
    return image;
}

const juce::Image& getNoiseImage()
{
    static const juce::Image image = createNoiseImage();
    return image;
}

bool containsAny (const juce::String& lower, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (lower.contains (juce::String::fromUTF8 (w)))
            return true;
    return false;
}

juce::Colour statusColourBeside (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    return containsAny (lower, {"invalide", "échec", "impossible", "refus", "erreur", "rien à", "aucune", "introuvable",
                                   "suspect", "plus de place", "non reconnu", "non vide"})
               ? Palette::warning
               : Palette::accent;
}

juce::Colour statusColourInStrip (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    return containsAny (lower, {"invalide", "échec", "echec", "impossible", "refus", "erreur", "rien à", "aucune",
                                   "introuvable", "suspect", "crash", "plus de place", "interrompu", "pas utilisable", "limitée", "limitee",
                                   "maximal", "non reconnu"})
               ? Palette::warning
               : Palette::accent;
}

juce::Rectangle<float> span (juce::Rectangle<float> r, float a, float b)
{
    return {r.getX() + a * r.getWidth(), r.getY(), (b - a) * r.getWidth(), r.getHeight()};
}
} // namespace

juce::String PluginEditor::makeInfoText (const juce::String& separator) const
{
    const int mode = getMeterModeIndex();
    const float in = readMeter (processor.inputMeter, mode), out = readMeter (processor.outputMeter, mode);
    const float delta = (in > -99.0f && out > -99.0f) ? out - in : 0.0f;
    const double rate = processor.getPreparedSampleRate();
    const double latencyMs = rate > 0.0 ? processor.chainLatency.load() * 1000.0 / rate : 0.0;
    const float load = shownCpuLoadMs != 0 ? shownCpuLoad : processor.cpuLoad.load();
    auto text = juce::String::fromUTF8 ("Δ chaîne ") + formatLevelChange (delta, false) + " dB" + separator + "Latence " + formatFixed (latencyMs, 1) + " ms" + separator + "CPU " + formatFixed (std::isfinite (load) ? load * 100.0 : 0.0, 1) + " %";
    const auto skipped = processor.skippedBlocks.load();
    if (skipped != 0)
        text << juce::String::fromUTF8 ("  ·  sauts ") << juce::String (skipped);
    return text;
}

void PluginEditor::paint (juce::Graphics& g)
{
    loudnessReadoutArea = {};
    const float w = (float) getWidth(), h = (float) getHeight(), s = getUiScale();
    // The gradient, texture and vignette cost more than everything else together in the
    // software renderer, and every repaint of a meter or card redraws them underneath: draw
    // them once per size and copy them afterwards.
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 0.001f)
    {
        if (backgroundCache.getWidth() != getWidth() || backgroundCache.getHeight() != getHeight())
        {
            backgroundCache = juce::Image (juce::Image::RGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), false, juce::SoftwareImageType());
            juce::Graphics cg (backgroundCache);
            cg.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2d33), 0.0f, 0.0f, Palette::panel, 0.0f, h, false));
            cg.fillAll();
            paintBackgroundTexture (cg, {0.0f, 0.0f, w, h});
        }
        g.drawImageAt (backgroundCache, 0, 0);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2d33), 0.0f, 0.0f, Palette::panel, 0.0f, h, false));
        g.fillAll();
        paintBackgroundTexture (g, {0.0f, 0.0f, w, h});
    }

    const float f = getHeaderFoldProgress();
    const float a = (1.0f - 0.3f * f) * s;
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

    if (openRackStage < 0 && tab == EditorTab::chain && ! expanded)
    {
        for (int i = 0; i < (processor.cols2 ? 2 : 1); ++i)
        {
            const auto area = layoutRects.columnHeadingAreas[(size_t) i];
            if (area.isEmpty() || ! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
                continue;
            const float cw = area.getWidth(), ch = area.getHeight();
            const bool wide = cw >= 900.0f * s;
            const auto cols = getCardColumns (! wide, cw, false);
            const auto labelFont = makeLabelFont (juce::jlimit (10.5f, 12.0f, ch / 2.0f));
            g.setColour (Palette::textDim);
            g.setFont (labelFont);
            g.drawText ("#", juce::Rectangle<float> (area.getX(), area.getY(), 0.05f * cw, ch), juce::Justification::centred, false);
            const float e = cw >= 500.0f ? cols[13] : cols[1] - 0.01f;
            g.drawText ("PLUG-IN", juce::Rectangle<float> (area.getX() + 0.05f * cw, area.getY(), (e - 0.05f) * cw, ch), juce::Justification::centredLeft, false);
            if (cw >= 500.0f && wide)
            {
                g.drawText ("NIVEAU", span (area, cols[0], cols[1]), juce::Justification::centredLeft, false);
                g.setFont (makeUiFont (11.0f));
                g.setColour (Palette::textDim.withAlpha (0.85f));
                const float x = area.getX() + cols[0] * cw + 64.0f * s;
                g.drawText (juce::String::fromUTF8 ("barre = sortie  ·  trait = entrée"),
                    juce::Rectangle<float> (x, area.getY(), juce::jmax (area.getX() + cols[1] * cw - x, 0.0f), ch), juce::Justification::centredLeft, false);
                g.setColour (Palette::textDim);
            }
            else if (cw >= 500.0f)
            {
                g.setFont (makeUiFont (11.0f));
                g.drawText (juce::String::fromUTF8 ("sortie │ entrée"), span (area, cols[0], cols[1]), juce::Justification::centredLeft, false);
            }
            g.setFont (labelFont);
            g.drawText (juce::String::fromUTF8 ("Δ / Σ dB"), span (area, cols[2], cols[3]), juce::Justification::centred, false);
            g.drawText ("GAIN", span (area, cols[4], cols[5]), juce::Justification::centred, false);
            g.drawText ("LEARN", span (area, cols[6] - 0.012f, 0.857f), juce::Justification::centred, false);
        }
    }

    paintStatusAndInfo (g);
}

void PluginEditor::paintStatusAndInfo (juce::Graphics& g)
{
    const float s = getUiScale();
    const int mode = getMeterModeIndex();
    const float in = readMeter (processor.inputMeter, mode), out = readMeter (processor.outputMeter, mode);
    const auto status = processor.getStatusMessage();

    if (! layoutRects.sideMeterAreas[0].isEmpty())
    {
        drawSideMeter (g, layoutRects.sideMeterAreas[0], juce::String::fromUTF8 ("ENTRÉE"), in, 0);
        drawSideMeter (g, layoutRects.sideMeterAreas[1], "SORTIE", out, 1);
        auto area = layoutRects.loudnessArea;
        if (! area.isEmpty())
        {
            float W = area.getWidth();
            const float x = area.getX(), y = area.getY(), H = area.getHeight();
            const auto font = makeUiFont (11.5f * s);
            g.setFont (font);
            const auto infoArea = getInfoTextArea (status.isNotEmpty());
            const float n = infoArea.getWidth();
            g.setColour (Palette::textDim);
            g.drawText (makeInfoText (juce::String::fromUTF8 ("  ·  ")), infoArea, juce::Justification::centredRight, false);
            W -= n;
            const float p = juce::jmin (330.0f * s, 0.55f * W, W);
            loudnessReadoutArea = {x + W - p, y, p, H};
            const auto* meter = processor.getProgramMeter();
            auto line = formatR128Line (meter, false) + juce::String::fromUTF8 ("   ·");
            if (font.getStringWidthFloat (line) > p)
                line = formatR128Line (meter, true) + juce::String::fromUTF8 ("   ·");
            g.setColour (Palette::text.withAlpha (0.85f));
            g.drawText (line, loudnessReadoutArea, juce::Justification::centredRight, false);
            W -= p;
            if (status.isNotEmpty())
            {
                g.setColour (statusColourBeside (status));
                g.setFont (makeUiFont (12.0f * s, true));
                g.drawText (status, juce::Rectangle<float> (x, y, W, H), juce::Justification::centredLeft, true);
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

    g.setColour (Palette::control);
    g.fillRoundedRectangle (strip, 10.0f * s);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (strip.getX() + 0.5f, strip.getY() + 0.5f, juce::jmax (strip.getWidth() - 1.0f, 0.0f), juce::jmax (strip.getHeight() - 1.0f, 0.0f), 10.0f * s, 1.0f);

    const float x = strip.getX() + 14.0f * s, y = strip.getY() + 8.0f * s;
    const float iw = juce::jmax (strip.getWidth() - 28.0f * s, 0.0f), ih = juce::jmax (strip.getHeight() - 16.0f * s, 0.0f);
    const float mw = 0.56f * iw, rh = 0.42f * ih;
    drawStripMeterRow (g, x, y, mw, rh, juce::String::fromUTF8 ("ENTRÉE CHAÎNE"), in, 0);
    drawStripMeterRow (g, x, y + 0.52f * ih, mw, rh, juce::String::fromUTF8 ("SORTIE CHAÎNE"), out, 1);

    if (status.isNotEmpty())
    {
        g.setColour (statusColourInStrip (status));
        g.setFont (column.statusFont);
        g.drawFittedText (status, column.status.toNearestInt(), juce::Justification::centredLeft, column.statusLines);
    }
    g.setColour (Palette::textDim);
    g.setFont (column.infoFont);
    // A narrow strip squeezes the line rather than letting it run out of the strip.
    g.drawFittedText (makeInfoText (juce::String::fromUTF8 ("   ·   ")), column.info.toNearestInt(), juce::Justification::centredLeft, 1, 0.7f);
    if (column.readoutsAsLine)
    {
        g.setColour (Palette::text.withAlpha (0.85f));
        g.setFont (makeUiFont (0.62f * column.readouts.getHeight(), true));
        g.drawFittedText (formatR128Line (processor.getProgramMeter(), true), column.readouts.toNearestInt(), juce::Justification::centredLeft, 1, 0.7f);
    }
    else
    {
        drawLoudnessReadouts (g, column.readouts);
    }
}

PluginEditor::StripColumn PluginEditor::layoutStripColumn (bool statusShown) const
{
    StripColumn column;
    const auto strip = layoutRects.levelStripArea;
    if (strip.isEmpty())
        return column;
    const float s = getUiScale();
    const float iw = juce::jmax (strip.getWidth() - 28.0f * s, 0.0f), ih = juce::jmax (strip.getHeight() - 16.0f * s, 0.0f);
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
        statusH = juce::jlimit (oneLine, 0.58f * ih, ih - infoMin - readoutsMin);
        column.statusLines = statusH >= 2.0f * column.statusFont.getHeight() ? 2 : 1;
    }
    const float remaining = juce::jmax (ih - statusH, 0.0f);
    const float infoH = juce::jmin (juce::jmax (0.3f * remaining, infoMin), remaining);
    column.status = {rx, y, rw, statusH};
    column.info = {rx, y + statusH, rw, infoH};
    column.readouts = {rx, y + statusH + infoH, rw, remaining - infoH};
    column.readoutsAsLine = column.readouts.getHeight() < readoutsMin;
    return column;
}

juce::Rectangle<float> PluginEditor::getInfoTextArea (bool statusShown) const
{
    if (! layoutRects.sideMeterAreas[0].isEmpty())
    {
        const auto area = layoutRects.loudnessArea;
        const float W = area.getWidth(), n = juce::jmin (300.0f * getUiScale(), 0.56f * W, W);
        return {area.getRight() - n, area.getY(), n, area.getHeight()};
    }
    return layoutStripColumn (statusShown).info;
}

void PluginEditor::paintBackgroundTexture (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 0.001f)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.setTiledImageFill (getNoiseImage(), 0, 0, 0.04f);
        g.fillRect (area);
    }
    const auto centre = area.getCentre();
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, centre.x, centre.y,
        Palette::black.withAlpha (0.3f), area.getX(), area.getY(), true));
    g.fillRect (area);
}

void PluginEditor::paintOverChildren (juce::Graphics& g)
{
    if (openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged() && ! expanded && g.clipRegionIntersects (cards[0]->getBounds().getUnion (cards[15]->getBounds()).getUnion (cards[7]->getBounds())))
        paintLevelConnectors (g);

    if (globalBypassShown && ! inGreyscaleSnapshot)
    {
        const auto area = g.getClipBounds().getIntersection (getLocalBounds());
        if (area.isEmpty())
            return;
        inGreyscaleSnapshot = true;
        const float scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
        auto snapshot = createComponentSnapshot (area, true, scale);
        inGreyscaleSnapshot = false;
        snapshot = snapshot.convertedToFormat (juce::Image::ARGB);
        {
            juce::Image::BitmapData data (snapshot, juce::Image::BitmapData::readWrite);
            for (int y = 0; y < data.height; ++y)
                for (int x = 0; x < data.width; ++x)
                {
                    const auto c = data.getPixelColour (x, y);
                    const auto mean = (juce::uint8) (((int) c.getRed() + c.getGreen() + c.getBlue()) / 3);
                    data.setPixelColour (x, y, juce::Colour (mean, mean, mean, c.getAlpha()));
                }
        }
        g.setOpacity (1.0f);
        g.drawImage (snapshot, area.toFloat());
    }
}

void PluginEditor::paintLevelConnectors (juce::Graphics& g)
{
    const float s = getUiScale();
    const int mode = getMeterModeIndex();
    const float chainIn = readMeter (processor.inputMeter, mode);
    const auto p = levelBarProportion;

    for (int column = 0; column < 2; ++column)
    {
        float running = chainIn;
        bool havePrevious = false;
        juce::Rectangle<float> prevBar;
        float prevT = 0.0f, prevTy = 0.0f, prevG = 0.0f;
        for (int k = 0; k < 8; ++k)
        {
            auto& card = *cards[(size_t) (column * 8 + k)];
            const int rackStage = card.getRackStage();
            if (card.isInRack() || ! card.isTopLevel() || ! card.isVisible() || card.getWidth() < 500)
                continue;
            if (rackStage < 0 && ! processor.getUnit (card.getLocation()).hasPlugin.load())
                continue;

            const auto bar = card.getLevelBarArea().translated ((float) card.getX(), (float) card.getY());
            const float t = 0.42f * bar.getHeight();
            const float ty = bar.getY() + bar.getHeight() / 2.0f - t / 2.0f - (rackStage >= 0 ? 0.17f * bar.getHeight() : 0.0f);
            const float gap = rackStage >= 0 ? 15.0f : 0.0f;
            const bool byp = card.isBypassOn();
            const float level = byp ? running
                                    : (rackStage >= 0 ? readMeter (processor.getStages()[rackStage].outMeter, mode)
                                                      : readUnitMeter (processor.getUnit (card.getLocation()), true, mode));
            if (havePrevious)
            {
                const float top = prevTy + prevT + prevG + 2.0f * s, bottom = ty - 2.0f * s;
                if (bottom - top > 4.0f * s && running > -99.0f && level > -99.0f)
                {
                    const float fromX = prevBar.getX() + p (running) * prevBar.getWidth();
                    const float toX = bar.getX() + p (level) * bar.getWidth();
                    const float mid = (top + bottom) / 2.0f;
                    juce::Path path;
                    path.startNewSubPath (fromX, top);
                    path.lineTo (fromX, mid);
                    path.lineTo (toX, mid);
                    path.lineTo (toX, bottom);
                    juce::Colour colour;
                    if (byp || std::abs (level - running) < 0.1f)
                        colour = Palette::textDim.withAlpha (0.45f);
                    else
                        colour = (level > running ? Palette::amber : juce::Colour (0xff6aa8ff)).withAlpha (0.85f);
                    g.setColour (colour);
                    g.strokePath (path, juce::PathStrokeType (1.5f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
                }
            }
            else if (! byp)
            {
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
}
