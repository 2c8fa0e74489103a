/*
 * Turns meter readings into text and into bars, in two layouts: a vertical bar with its number
 * beneath it, and a horizontal row with label, bar, number and hold. Both layouts take the hold
 * from peakHold, which updatePeakHold has to advance on every tick. Once metersRead is set,
 * numbers come from values stored at the last tick; before that they come from the caller or
 * straight from the meter. The loudness tooltip depends on loudnessReadoutArea, which painting
 * fills in, so it has no place to react to until a paint has run.
 */
#include "editor/PluginEditor.h"

#include "editor/BoxedText.h"
#include "editor/Formatters.h"
#include "editor/LevelBars.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

namespace
{
// Marks drawn across both kinds of bar, in dB. The loops compare with exactly 0.0f to draw the 0
// dB mark stronger, so that entry must stay a plain literal.
const float tickLevels[] = {-48.0f, -36.0f, -24.0f, -12.0f, -6.0f, 0.0f};

// Any mode other than 1 or 2 falls through to RMS.
juce::String unitText (int mode)
{
    return mode == 1 ? juce::String ("LUFS") : (mode == 2 ? juce::String::fromUTF8 ("dB crête") : juce::String ("dB RMS"));
}

// The hold changes colour strictly above -1 dB: -0.9 gives the warning colour, -1.0 still the text
// colour.
juce::Colour holdColour (float hold)
{
    return (hold > -1.0f ? Palette::warning : Palette::text).withAlpha (0.9f);
}

// A missing meter, a NaN and an infinity all become the fallback, so callers can compare the
// result without further checks. The value is loaded once, so the number tested is the number
// returned even if another thread writes in between.
float loadOr (const std::atomic<float>* value, float fallback)
{
    if (value == nullptr)
        return fallback;
    const float v = value->load();
    return std::isfinite (v) ? v : fallback;
}
} // namespace

juce::String formatLoudnessValue (float value)
{
    // -69.9 and below counts as not measured and shows a dash; drawLoudnessReadouts applies the
    // same limit.
    return (std::isfinite (value) && value > -69.9f) ? formatFixed (value, 1) : juce::String::fromUTF8 ("–");
}

// A null meter makes every reading take its fallback and so ends in the bare dash line. The short
// form drops the R128 prefix, the units and the loudness range to save width.
juce::String formatR128Line (const ProgramLoudnessMeter* meter, bool shortForm)
{
    const float M = loadOr (meter ? &meter->momentaryLufs : nullptr, -120.0f);
    const float S = loadOr (meter ? &meter->shortTermLufs : nullptr, -120.0f);
    const float I = loadOr (meter ? &meter->integratedLufs : nullptr, -120.0f);
    const float TP = loadOr (meter ? &meter->truePeakDb : nullptr, -120.0f);
    const float LRA = loadOr (meter ? &meter->loudnessRangeLu : nullptr, 0.0f);
    // The loudness range plays no part in this test: the line collapses to a dash once the three
    // loudness values and the true peak are all at their floor.
    if (M <= -69.9f && S <= -69.9f && I <= -69.9f && TP <= -99.0f)
        return juce::String::fromUTF8 ("R128  –");
    if (shortForm)
        return "M " + formatLoudnessValue (M) + "  S " + formatLoudnessValue (S) + "  I " + formatLoudnessValue (I) + "  TP " + (TP > -99.0f ? formatFixed (TP, 1) : juce::String ("-"));
    auto line = "R128  M " + formatLoudnessValue (M) + "  S " + formatLoudnessValue (S) + "  I " + formatLoudnessValue (I) + " LUFS  TP " + (TP > -99.0f ? formatFixed (TP, 1) : juce::String::fromUTF8 ("–")) + " dBTP";
    if (LRA > 0.0f)
        line << "  LRA " << formatFixed (LRA, 1) << " LU";
    return line;
}

// A rise is taken over at once, then held for 1.5 s, then released gradually. Falling does not
// renew peakHoldTime, so once the release has begun it goes on at each call until the level
// catches up.
void PluginEditor::updatePeakHold (float level, int index)
{
    // Runs once per timer tick, so that an unchanged meter needs no drawing to keep its hold
    // up to date; the fall of 0.6 dB per 33 ms frame does not depend on the tick rate.
    const double now = juce::Time::getMillisecondCounterHiRes();
    // The first call has no earlier time and counts as one 33 ms frame. The cap of 100 ms means
    // that after a long pause the hold drops by 1.8 dB at most instead of collapsing in one step.
    const double elapsed = peakHoldUpdated[index] > 0.0 ? juce::jlimit (0.0, 100.0, now - peakHoldUpdated[index]) : 1000.0 / 30.0;
    peakHoldUpdated[index] = now;
    // A NaN would fail every comparison below and could end up stored in the hold, so it is turned
    // into silence first.
    if (! std::isfinite (level))
        level = LoudnessMeter::silenceDb;
    // An equal level counts as a new peak, so a steady signal keeps restarting the 1.5 s.
    if (level >= peakHold[index])
    {
        peakHold[index] = level;
        peakHoldTime[index] = now;
    }
    else if (now - peakHoldTime[index] > 1500.0)
    {
        // With the hold at -10, the level at -30 and 16.7 ms elapsed, the hold goes to -10.3. The
        // jmax stops it from sinking below the level itself.
        peakHold[index] = juce::jmax (peakHold[index] - 0.6f * (float) (elapsed * 30.0 / 1000.0), level);
    }
}

// Space is handed out in order of importance: label at the top, unit at the bottom, value above
// the unit, and the bar gets what is left between them. Each height is capped by what remains, so
// in a very low area the bar shrinks to nothing first and no height turns negative.
void PluginEditor::drawSideMeter (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& label, float level, int index)
{
    const float s = getUiScale();
    const int mode = getMeterModeIndex();
    g.setColour (Palette::control);
    g.fillRoundedRectangle (area, 10.0f * s);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (area.getWidth() - 1.0f, 0.0f), juce::jmax (area.getHeight() - 1.0f, 0.0f), 10.0f * s, 1.0f);

    const float xi = area.getX() + 6.0f * s, wi = juce::jmax (area.getWidth() - 12.0f * s, 0.0f);
    float y = area.getY() + 8.0f * s, remaining = juce::jmax (area.getHeight() - 16.0f * s, 0.0f);

    const float labelH = juce::jmin (remaining, 14.0f * s);
    g.setColour (Palette::textDim);
    g.setFont (makeLabelFont (10.0f * s));
    drawBoxedText (g, label, juce::Rectangle<float> (xi, y, wi, labelH).toNearestInt().toFloat(), juce::Justification::centred, 0.6f);
    y += labelH;
    remaining -= labelH;

    const float unitH = juce::jmin (remaining, 13.0f * s);
    g.setFont (makeUiFont (11.0f));
    drawBoxedText (g, unitText (mode), juce::Rectangle<float> (xi, y + remaining - unitH, wi, unitH), juce::Justification::centred);
    remaining -= unitH;

    const float valueH = juce::jmin (remaining, 16.0f * s);
    g.setColour (Palette::text);
    g.setFont (makeUiFont (12.5f * s, true));
    // The number comes from the separately stored text level, while the bar below follows the
    // level passed in; the two may differ for a moment.
    drawBoxedText (g, formatLevelValue (metersRead ? textChainLevels[(size_t) index] : level), juce::Rectangle<float> (xi, y + remaining - valueH, wi, valueH), juce::Justification::centred);
    remaining -= valueH;

    const float gapTop = juce::jmin (remaining, 4.0f * s);
    remaining -= gapTop;
    const float gapBottom = juce::jmin (remaining, 4.0f * s);
    const float H = remaining - gapBottom;
    const float bw = juce::jmin (0.6f * wi, 16.0f * s);
    const juce::Rectangle<float> bar (xi + (wi - bw) / 2.0f, y + gapTop, bw, H);
    g.setColour (Palette::background);
    g.fillRoundedRectangle (bar, bw / 2.0f);

    const float p = levelBarProportion (level);
    if (p > 0.0f)
    {
        // The gradient spans the whole bar, not the filled part, so a given height has the same
        // colour whatever the level: accent up to 72 % of the height, then amber, then the warning
        // colour at the top.
        juce::ColourGradient gradient (Palette::warning, 0.0f, bar.getY(), Palette::accent, 0.0f, bar.getBottom(), false);
        gradient.addColour (0.14, Palette::amber);
        gradient.addColour (0.28, Palette::accent);
        juce::Graphics::ScopedSaveState save (g);
        // The full rounded bar is drawn through a clip that uncovers its lower part: with H = 200
        // and p = 0.5 the bottom 100 pixels show. This keeps the rounded foot intact at every
        // level.
        g.reduceClipRegion (juce::Rectangle<float> (bar.getX(), bar.getBottom() - p * H, bw, p * H).getSmallestIntegerContainer());
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (bar, bw / 2.0f);
    }

    for (auto t : tickLevels)
    {
        g.setColour (Palette::background.withAlpha (t == 0.0f ? 0.9f : 0.55f));
        g.fillRect (juce::Rectangle<float> (bar.getX(), bar.getBottom() - levelBarProportion (t) * H - 0.5f, bw, 1.0f));
    }

    const float hold = peakHold[index];
    // At -60 dB or less no hold line is drawn, so a silent meter has none resting on its foot.
    if (hold > -60.0f)
    {
        g.setColour (holdColour (hold));
        g.fillRect (juce::Rectangle<float> (bar.getX() - 1.0f, bar.getBottom() - levelBarProportion (hold) * H - 1.0f, bw + 2.0f, 2.0f));
    }
}

// The label takes 26 % of the width and the rest is shared by bar, value and unit column. For w =
// 500, d is 370 and A is 111, of which the value gets about 60.
PluginEditor::StripRow PluginEditor::layoutStripRow (float x, float y, float w, float rh) const
{
    StripRow row;
    const float s = getUiScale();
    row.label = {x, y, 0.26f * w, rh};
    // The unit and hold column takes from the bar what its widest text needs, so that
    // "crête -60.0" is never cut; the value column keeps its own width.
    row.smallFont = makeUiFont (11.0f);
    row.valueFont = makeUiFont (0.7f * rh);
    const float d = 0.74f * w, A = 0.3f * d;
    const float holdTextWidth = juce::jmax (row.smallFont.getStringWidthFloat (juce::String::fromUTF8 ("crête -88.8")), row.smallFont.getStringWidthFloat (juce::String::fromUTF8 ("dB crête")));
    // Extra is the width the unit column lacks, limited to what the bar can give. With A = 111, s
    // = 1 and a text 60 wide, the column has 41 and needs 62, so about 21 moves over from the bar.
    const float extra = juce::jlimit (0.0f, juce::jmax (d - A - 0.3f * rh, 0.0f), holdTextWidth + 2.0f - juce::jmax (0.46f * A - 10.0f * s, 0.0f));
    // The value and unit columns start further left by the same amount that widens the unit
    // column, so the right edge of the row stays put.
    const float xa = x + 0.26f * w + d - A - extra;
    row.value = {xa, y, 0.54f * A, rh};
    const float ux = xa + 0.54f * A + 5.0f * s, uw = juce::jmax (0.46f * A - 10.0f * s, 0.0f) + extra;
    row.unit = {ux, y, uw, rh / 2.0f};
    row.hold = {ux, y + rh / 2.0f, uw, rh / 2.0f};
    row.bar = {x + 0.26f * w + 0.15f * rh, y + 0.2f * rh, juce::jmax (d - A - 0.3f * rh - extra, 0.0f), 0.6f * rh};
    return row;
}

void PluginEditor::drawStripMeterRow (juce::Graphics& g, float x, float y, float w, float rh, const juce::String& label, float level, int index)
{
    const int mode = getMeterModeIndex();
    const auto row = layoutStripRow (x, y, w, rh);
    g.setColour (Palette::textDim);
    g.setFont (makeLabelFont (0.5f * rh));
    drawBoxedText (g, label, row.label, juce::Justification::centredLeft);

    const float hold = peakHold[index];
    // The hold's number and its colour both use textHold so that they agree with each other, while
    // the line on the bar uses the current hold.
    const float textHold = metersRead ? textPeakHold[(size_t) index] : hold;
    g.setColour (Palette::text);
    g.setFont (row.valueFont);
    drawBoxedText (g, formatLevelValue (metersRead ? textChainLevels[(size_t) index] : level), row.value, juce::Justification::centredRight);

    g.setFont (row.smallFont);
    g.setColour (Palette::textDim);
    drawBoxedText (g, unitText (mode), row.unit, juce::Justification::centredLeft);
    g.setColour (textHold > -1.0f ? Palette::warning : Palette::textDim);
    drawBoxedText (g, holdReadout (formatLevelValue (textHold)), row.hold, juce::Justification::centredLeft);

    const auto bar = row.bar;
    drawHorizontalLevelBar (g, bar, level, false, false);
    for (auto t : tickLevels)
    {
        g.setColour (Palette::background.withAlpha (t == 0.0f ? 0.9f : 0.55f));
        g.fillRect (juce::Rectangle<float> (bar.getX() + levelBarProportion (t) * bar.getWidth() - 0.5f, bar.getY(), 1.0f, bar.getHeight()));
    }
    if (hold > -60.0f)
    {
        g.setColour (holdColour (hold));
        g.fillRect (juce::Rectangle<float> (bar.getX() + levelBarProportion (hold) * bar.getWidth() - 1.0f, bar.getY() - 1.0f, 2.0f, bar.getHeight() + 2.0f));
    }
}

// Gives the box of one value without its label, for index 0 to 3. The arithmetic has to stay the
// same as in drawLoudnessReadouts, or the box will no longer match the number drawn there.
juce::Rectangle<float> PluginEditor::getLoudnessValueArea (juce::Rectangle<float> area, int index)
{
    const auto labelFont = makeLabelFont (10.5f);
    const float cw = area.getWidth() / 4.0f;
    // With a label font 12 high, an area of 40 gives the label 16 and one of 20 gives it 12; the
    // area's own height is the upper limit.
    const float lh = juce::jmax (0.4f * area.getHeight(), juce::jmin (labelFont.getHeight(), area.getHeight()));
    return {area.getX() + (float) index * cw, area.getY() + lh, cw, area.getHeight() - lh};
}

void PluginEditor::drawLoudnessReadouts (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto* meter = processor.getProgramMeter();
    // The values of the last tick, which decided what to repaint; live ones before it.
    const float values[] = {metersRead ? shownLoudness[0] : loadOr (meter ? &meter->momentaryLufs : nullptr, -120.0f),
        metersRead ? shownLoudness[1] : loadOr (meter ? &meter->shortTermLufs : nullptr, -120.0f),
        metersRead ? shownLoudness[2] : loadOr (meter ? &meter->integratedLufs : nullptr, -120.0f),
        metersRead ? shownLoudness[3] : loadOr (meter ? &meter->truePeakDb : nullptr, -120.0f)};
    const juce::String labels[] = {juce::String::fromUTF8 ("M · LUFS"), juce::String::fromUTF8 ("S · LUFS"),
        juce::String::fromUTF8 ("I · LUFS"), juce::String::fromUTF8 ("TP · dBTP")};
    // The label keeps the height of its font when 40 % of the area is less than that.
    const auto labelFont = makeLabelFont (10.5f);
    const float cw = area.getWidth() / 4.0f;
    const float lh = juce::jmax (0.4f * area.getHeight(), juce::jmin (labelFont.getHeight(), area.getHeight())), vh = area.getHeight() - lh;
    for (int i = 0; i < 4; ++i)
    {
        const float x = area.getX() + (float) i * cw;
        g.setColour (Palette::textDim);
        g.setFont (labelFont);
        drawBoxedText (g, labels[i], juce::Rectangle<float> (x, area.getY(), cw, lh), juce::Justification::centredLeft);
        const float v = values[i];
        // The true peak has its own floor of -99, because a peak of, say, -80 dB is still a valid
        // reading where a loudness of -80 is not.
        const bool measured = i == 3 ? v > -99.0f : v > -69.9f;
        g.setFont (makeUiFont (juce::jmax (0.62f * vh, 13.0f), true));
        if (measured)
            g.setColour (i == 3 && v > -1.0f ? Palette::warning : Palette::text);
        else
            g.setColour (Palette::textDim.withAlpha (0.6f));
        drawBoxedText (g, measured ? formatFixed (v, 1) : juce::String::fromUTF8 ("–"), juce::Rectangle<float> (x, area.getY() + lh, cw, vh), juce::Justification::centredLeft);
    }
}

// layoutStripColumn compares the space it has with this height to choose between the four labelled
// readouts and the single line of text.
float PluginEditor::getLoudnessReadoutsMinHeight()
{
    return makeLabelFont (10.5f).getHeight() + makeUiFont (13.0f, true).getHeight();
}

juce::String PluginEditor::getTooltip()
{
    const auto mouse = getMouseXYRelative().toFloat();
    const float s = getUiScale(), f = getHeaderFoldProgress();
    // Follows the header as it folds, with the same top and height as the logo area in paint: at s
    // = 1 the top goes from 12 to 6 and the height from 34 to 23.8. Change both together.
    const float top = (1.0f - 0.5f * f) * 12.0f * s;
    if (mouse.x >= 24.0f * s && mouse.x < 224.0f * s && mouse.y >= top && mouse.y < top + (1.0f - 0.3f * f) * 34.0f * s)
        return "Quorvane, version 0.9.15";

    const auto r = loudnessReadoutArea;
    if (r.getWidth() > 0.0f && r.getHeight() > 0.0f && r.contains (mouse))
    {
        const auto* meter = processor.getProgramMeter();
        const float lra = loadOr (meter ? &meter->loudnessRangeLu : nullptr, 0.0f);
        // A range of zero stands for not measured yet, so the text explains the wait instead of
        // showing 0.0.
        auto text = lra > 0.0f ? "Plage de sonie LRA : " + formatFixed (lra, 1) + " LU"
                               : juce::String::fromUTF8 ("Plage de sonie LRA : pas encore mesurable (3 s de signal audible nécessaires)");
        return text + juce::String::fromUTF8 (" (EBU TECH 3342, portes -70 LUFS et -20 LU).  Clic : remet la sonie intégrée et la LRA à zéro.");
    }
    return {};
}
