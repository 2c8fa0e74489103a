/*
 * Draws the whole panel and computes the texts and scales it shows. paint() sets the frequency
 * limit, lays down the backdrop, picks the record from getShownResult() and hands it to the gain,
 * phase or harmonic view according to the tab, then adds the readout and notices. The views turn
 * values into pixels through shared mappings that clamp to the plot, so curves beyond the scale
 * run along its edge. Order matters: maxFrequency has to be set before anything is drawn, and
 * pureDelayFitShown before makePhaseScales() reads it. The readout, the scales and the status text
 * are built by const methods that return data, so they can be had without painting.
 */
#include "analysis/AnalysisPanel.h"

#include "analysis/CurveSmoothing.h"
#include "editor/BoxedText.h"
#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour spectrumColour{0xff3b9cff}, harmonicColour{0xff35d07f}, aliasColour{0xffff4d5e};

juce::String utf (const char* text) { return juce::String::fromUTF8 (text); }

// Position and size are rounded separately, so the right edge can differ by a pixel from the
// rounded true edge: x = 0.4 with width 10.4 ends at 10, not 11. Negative sizes become 0, which
// gives an empty clip region instead of an invalid one.
juce::Rectangle<int> whole (juce::Rectangle<float> r)
{
    return {(int) std::nearbyint (r.getX()), (int) std::nearbyint (r.getY()), (int) std::nearbyint (juce::jmax (0.0f, r.getWidth())), (int) std::nearbyint (juce::jmax (0.0f, r.getHeight()))};
}

// Folds an angle into -180 up to but not including 180. 190 gives floor (0.53 + 0.5) = 1 turn
// removed, so -170; 180 itself becomes -180.
float wrapDegrees (float v) { return v - std::floor (v / 360.0f + 0.5f) * 360.0f; }

/** A number as printf's %g would show it, without fixed decimals. */
juce::String plainNumber (double v)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros, so 22.5 and 5760 print as they
    // are; 32 characters hold its longest output.
    std::snprintf (text, sizeof (text), "%g", v);
    return text;
}

// Linear in value over the logarithm of frequency: halfway between 100 Hz and 1000 Hz lies at
// about 316 Hz, not 550. F must be ascending. Frequencies outside the grid get the first or last
// value, and fewer than two points give 0.
float interpolateAt (const std::vector<float>& F, const std::vector<float>& V, float f)
{
    const size_t n = juce::jmin (F.size(), V.size());
    if (n < 2)
        return 0.0f;
    size_t k = 0;
    // Stops at n - 2 at the latest, so that k + 1 stays a valid index for the lines below.
    while (k + 1 <= n - 2 && F[k + 1] <= f)
        ++k;
    // A zero or repeated grid frequency can turn the quotient into NaN, which jlimit lets through;
    // the isfinite test then falls back to V[k].
    const float t = juce::jlimit (0.0f, 1.0f, std::log (f / F[k]) / std::log (F[k + 1] / F[k]));
    return V[k] + (V[k + 1] - V[k]) * (std::isfinite (t) ? t : 0.0f);
}

juce::String noteText (float f)
{
    static const char* const names[]{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // MIDI numbering, with A4 = 69 at 440 Hz. For 1000 Hz m is 83.21, so the note is 83 and the
    // remainder 21 cents, which reads "B5 +21c". f has to be above 0 for the logarithm.
    const double m = 12.0 * std::log2 (f / 440.0) + 69.0;
    const int note = (int) std::round (m);
    const int cents = (int) std::round ((m - note) * 100.0);
    // The double modulo and the floor keep name and octave right for negative note numbers too,
    // where plain % and integer division would go wrong. Negative cents bring their own minus
    // sign.
    return juce::String (names[((note % 12) + 12) % 12]) + juce::String ((int) std::floor (note / 12.0) - 1)
           + (cents >= 0 ? " +" : " ") + juce::String (cents) + "c";
}
} // namespace

//==============================================================================
float PluginEditor::AnalysisPanel::gainToY (float v) const
{
    // The stored range index is clamped before it picks the half-span, so a value outside 0 to 5
    // cannot read past the table. drawGainView() picks its span the same way, and the two must
    // agree or the scale labels would leave the curve.
    const float d = gainHalfSpansDb[juce::jlimit (0, 5, processor.anRange2)];
    // With a half-span of 12 dB around 0, +6 dB gives 0.5 and lands a quarter of the height below
    // the top edge.
    return plotArea.getY() + plotArea.getHeight() / 2.0f - juce::jlimit (-1.0f, 1.0f, (v - gainCentreDb) / d) * plotArea.getHeight() / 2.0f;
}

float PluginEditor::AnalysisPanel::harmonicToY (float v) const
{
    // The automatic scale runs from 0 down to -140 dB, so -35 dB lies a quarter of the height
    // below the top. drawHarmonicView() repeats this choice of limits for its value lines; change
    // both together. In manual mode top must differ from bottom, as their difference is the
    // divisor.
    const float top = harmonicRangeManual ? harmonicTopDb : 0.0f, bottom = harmonicRangeManual ? harmonicBottomDb : -140.0f;
    return plotArea.getBottom() - juce::jlimit (0.0f, 1.0f, (v - bottom) / (top - bottom)) * plotArea.getHeight();
}

// The two flags split the work: the lines go into the cached backdrop, while the frequency labels
// are drawn on each paint. The lines flag also brings the plot's ground and frame.
void PluginEditor::AnalysisPanel::drawFrequencyGrid (juce::Graphics& g, float s, bool lines, bool labels)
{
    if (lines)
    {
        g.setColour (Palette::background.withAlpha (0.6f));
        g.fillRoundedRectangle (plotArea, 4.0f * s);
        g.setColour (Palette::raised.withAlpha (0.35f));
        for (float f : {30.f, 40.f, 60.f, 70.f, 80.f, 90.f, 300.f, 400.f, 600.f, 700.f, 800.f, 900.f, 3000.f, 4000.f, 6000.f, 7000.f, 8000.f, 9000.f})
            g.fillRect (juce::Rectangle<float> (std::round (frequencyToX (f)) - 0.5f, plotArea.getY(), 1.0f, plotArea.getHeight()));
    }
    g.setFont (makeUiFont (11.0f * s));
    for (float f : {20.f, 50.f, 100.f, 200.f, 500.f, 1000.f, 2000.f, 5000.f, 10000.f, 20000.f, 50000.f, 100000.f})
    {
        // The 0.1 % margin absorbs rounding in maxFrequency. At 96 kHz the harmonic view ends at
        // 47904 Hz, so 20k is its last label; at 192 kHz it ends at 95808 Hz and 50k appears as
        // well.
        if (f > 1.001f * maxFrequency)
            continue;
        const float x = std::round (frequencyToX (f));
        if (lines)
        {
            g.setColour (Palette::raised.withAlpha (0.95f));
            // The main lines run on down to the bottom of the coherence strip, so both areas read
            // against one frequency axis. The height is held at 0 in case the strip ends above the
            // plot.
            g.fillRect (juce::Rectangle<float> (x - 0.5f, plotArea.getY(), 1.0f, juce::jmax (0.0f, coherenceStrip.getBottom() - plotArea.getY())));
        }
        if (labels)
        {
            g.setColour (Palette::textDim);
            const auto label = f >= 1000.0f ? juce::String ((int) (f / 1000.0f)) + "k" : juce::String ((int) f);
            drawBoxedText (g, label, juce::Rectangle<float> (x - 22.0f * s, frequencyLabelStrip.getY(), 44.0f * s, frequencyLabelStrip.getHeight()), juce::Justification::centred);
        }
    }
    if (lines)
    {
        // The frame comes last so that it lies over the ends of the grid lines.
        g.setColour (Palette::outline);
        g.drawRoundedRectangle (plotArea, 4.0f * s, 1.0f);
    }
}

// Draws a horizontal scale line with an optional label in the column on either side; an empty
// string leaves that side blank. The line sits on a rounded y, while the labels are centred on the
// exact one.
void PluginEditor::AnalysisPanel::drawValueLine (juce::Graphics& g, float y, const juce::String& left, const juce::String& right, float s, bool strong, juce::Colour leftColour, juce::Colour rightColour)
{
    g.setColour (strong ? Palette::textDim.withAlpha (0.65f) : Palette::raised.withAlpha (0.85f));
    g.fillRect (juce::Rectangle<float> (plotArea.getX(), std::round (y) - 0.5f, plotArea.getWidth(), 1.0f));
    g.setFont (makeUiFont (11.0f * s));
    if (left.isNotEmpty())
    {
        g.setColour (leftColour);
        drawBoxedText (g, left, juce::Rectangle<float> (leftValueColumn.getX(), y - 8.0f * s, leftValueColumn.getWidth() - 5.0f * s, 16.0f * s), juce::Justification::centredRight);
    }
    if (right.isNotEmpty())
    {
        g.setColour (rightColour);
        drawBoxedText (g, right, juce::Rectangle<float> (rightValueColumn.getX() + 5.0f * s, y - 8.0f * s, rightValueColumn.getWidth() - 5.0f * s, 16.0f * s), juce::Justification::centredLeft);
    }
}

void PluginEditor::AnalysisPanel::drawViewTitle (juce::Graphics& g, float s, const juce::String& text)
{
    g.setColour (Palette::text);
    g.setFont (makeUiFont (12.5f * s, true));
    g.drawText (text, juce::Rectangle<float> (plotArea.getX() + 8.0f * s, plotArea.getY() + 4.0f * s, juce::jmax (0.0f, plotArea.getWidth() - 16.0f * s), juce::jmin (juce::jmax (0.0f, plotArea.getHeight() - 8.0f * s), 18.0f * s)), juce::Justification::centredLeft, true);
}

// Joins the points first to last with a Catmull-Rom spline written as Bézier segments, so the
// curve passes through each point. value returns a pixel y, not a measured quantity. A range with
// fewer than two points, or one that ends beyond freqs, gives an empty path; first must not be
// negative.
juce::Path PluginEditor::AnalysisPanel::buildCurvePath (const std::vector<float>& freqs, const std::function<float (int)>& value, int first, int last) const
{
    juce::Path path;
    if (first >= last || last >= (int) freqs.size())
        return path;
    auto P = [&] (int i) { return juce::Point<float> (frequencyToX (freqs[(size_t) i]), value (i)); };
    path.startNewSubPath (P (first));
    for (int i = first; i < last; ++i)
    {
        // At either end the missing neighbour is replaced by the end point itself, which keeps the
        // indices inside the range.
        const auto p0 = P (juce::jmax (first, i - 1)), p1 = P (i), p2 = P (i + 1), p3 = P (juce::jmin (last, i + 2));
        // The control points lie a sixth of the neighbours' distance away: for x positions 0, 6,
        // 12 and 18 the middle segment runs from 6 to 12 with controls at 8 and 10.
        path.cubicTo (p1 + (p2 - p0) / 6.0f, p2 - (p3 - p1) / 6.0f, p2);
    }
    return path;
}

void PluginEditor::AnalysisPanel::drawMaskedCurve (juce::Graphics& g, const AnalysisResult& r, const std::function<float (int)>& value, juce::Colour colour, float width, bool bothPasses, bool glow, bool breakAtJumps)
{
    const int n = (int) r.freq.size();
    if (n < 2)
        return;
    juce::Graphics::ScopedSaveState save (g);
    // The clip reaches one pixel above and below the plot, so that a stroke lying on the edge
    // because its value was clamped is not cut as hard.
    g.reduceClipRegion (whole ({plotArea.getX(), plotArea.getY() - 1.0f, juce::jmax (plotArea.getWidth(), 0.0f), juce::jmax (plotArea.getHeight() + 2.0f, 0.0f)}));
    const juce::PathStrokeType stroke (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    for (int pass = bothPasses ? 0 : 1; pass <= 1; ++pass)
    {
        for (int i = 0; i < n;)
        {
            if ((int) CurveSmoothing::isReliablePoint (r, i) != pass)
            {
                ++i;
                continue;
            }
            int j = i;
            // Extends the stretch while the reliability stays the same. With breakAtJumps a step
            // of more than half the plot height also ends it: on a ±180° scale, going from 170° to
            // -170° moves about 94 % of the height, which is a fold and not a real slope.
            while (j + 1 < n && (int) CurveSmoothing::isReliablePoint (r, j + 1) == pass
                   && (! breakAtJumps || std::abs (value (j + 1) - value (j)) <= plotArea.getHeight() / 2.0f))
                ++j;
            // A single isolated point has no segment to stroke and is left out: with reliabilities
            // 1 1 1 0 1, pass 1 draws points 0 to 2 and nothing for the last.
            if (j > i)
            {
                const auto path = buildCurvePath (r.freq, value, i, j);
                // The wide, faint stroke goes first so that the line itself stays crisp on top of
                // it.
                if (pass == 1 && glow)
                {
                    g.setColour (colour.withAlpha (0.14f));
                    g.strokePath (path, juce::PathStrokeType (3.4f * width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                }
                g.setColour (pass == 1 ? colour : colour.withAlpha (0.3f));
                g.strokePath (path, stroke);
            }
            i = j + 1;
        }
    }
}

// Draws a stored curve dashed along its full length, without the reliability mask that
// drawMaskedCurve() applies. The dashes of all stretches are gathered in one path and painted in
// one go under a single clip.
void PluginEditor::AnalysisPanel::drawReferenceCurve (juce::Graphics& g, const AnalysisResult& ref, const std::function<float (int)>& value, juce::Colour colour, float width, bool breakAtJumps)
{
    const int n = (int) ref.freq.size();
    if (n < 2)
        return;
    juce::Path dashed;
    // Dash and gap scale with the line: at a width of 1.4 they are 7 and 5.6 pixels. The count
    // passed below has to stay even, as the entries are dash and gap pairs.
    const float dashes[]{5.0f * width, 4.0f * width};
    const juce::PathStrokeType stroke (width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (int i = 0; i < n;)
    {
        int j = i;
        while (j + 1 < n && (! breakAtJumps || std::abs (value (j + 1) - value (j)) <= plotArea.getHeight() / 2.0f))
            ++j;
        if (j > i)
        {
            juce::Path outline;
            // createDashedStroke() returns the outline of the dashes, which is why the result is
            // filled below and not stroked.
            stroke.createDashedStroke (outline, buildCurvePath (ref.freq, value, i, j), dashes, 2);
            dashed.addPath (outline);
        }
        i = j + 1;
    }
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (whole (plotArea));
    g.setColour (colour);
    g.fillPath (dashed);
}

void PluginEditor::AnalysisPanel::drawGainView (juce::Graphics& g, float s, const AnalysisResult& r)
{
    const float d = gainHalfSpansDb[juce::jlimit (0, 5, processor.anRange2)], c = gainCentreDb;
    auto label = [] (float v)
    {
        // A value within 0.01 of a whole number prints without decimals: 6 gives "+6", 1.5 gives
        // "+1.5".
        const bool decimals = std::abs (v - std::round (v)) >= 0.01f;
        return (v > 0.0f ? "+" : "") + (decimals ? formatFixed (v, 1) : juce::String ((int) std::round (v)));
    };
    for (float v : {c - d, c - d / 2.0f, c + d / 2.0f, c + d})
        drawValueLine (g, gainToY (v), label (v), {}, s, false, Palette::textDim, Palette::textDim);
    // The 0 dB line is drawn just when 0 lies inside the window. With a centre of 20 and a
    // half-span of 12 it does not, and gainToY() would clamp it onto the bottom edge under a false
    // label.
    if (d > std::abs (c))
        drawValueLine (g, gainToY (0.0f), "0 dB", {}, s, true, Palette::textDim, Palette::textDim);
    // A shifted centre gets its own line; with the centre at 0 the line above already marks it.
    if (c != 0.0f)
        drawValueLine (g, gainToY (c), (c > 0.0f ? "+" : "") + formatFixed (c, 1), {}, s, false, Palette::textDim, Palette::textDim);

    // A held display may be of another length than the result the difference was checked on.
    const bool delta = isDeltaActive() && referenceCopy.mag.size() >= r.mag.size();
    drawViewTitle (g, s, delta ? utf ("écart actuel − référence (0 dB = identique)") : utf ("sortie / entrée de la chaîne"));
    // In the difference view the reference is already part of the plotted curve, so it is not
    // drawn a second time.
    if (referenceShown && ! delta && referenceCopy.mag.size() == referenceCopy.freq.size())
        drawReferenceCurve (g, referenceCopy, [this] (int i) { return gainToY (referenceCopy.mag[(size_t) i]); }, Palette::text.withAlpha (0.65f), 1.4f * s, false);

    const int n = (int) juce::jmin (r.freq.size(), r.mag.size());
    // The subtraction pairs points by index. It relies on the length test in delta, without which
    // a shorter reference would be read past its end.
    auto value = [this, &r, delta] (int i) { return gainToY (r.mag[(size_t) i] - (delta ? referenceCopy.mag[(size_t) i] : 0.0f)); };
    if (n >= 2)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (whole (plotArea));
        // The tinted area closes along the 0 dB level. When 0 dB is outside the window, gainToY()
        // puts that side on the nearer edge and the tint reaches there.
        auto area = buildCurvePath (r.freq, value, 0, n - 1);
        area.lineTo (frequencyToX (r.freq[(size_t) n - 1]), gainToY (0.0f));
        area.lineTo (frequencyToX (r.freq[0]), gainToY (0.0f));
        area.closeSubPath();
        g.setColour (Palette::accent.withAlpha (0.13f));
        g.fillPath (area);
    }
    // Both passes are on here, so unreliable stretches stay visible but faint; the phase view
    // leaves them out.
    drawMaskedCurve (g, r, value, Palette::accent, 2.1f * s, true, true, false);
}

void PluginEditor::AnalysisPanel::drawCoherenceStrip (juce::Graphics& g, float s, const AnalysisResult& r)
{
    g.setColour (Palette::background);
    g.fillRoundedRectangle (coherenceStrip, 3.0f * s);
    const size_t n = juce::jmin (r.coh.size(), r.freq.size());
    if (n > 0)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (whole (coherenceStrip));
        // The extra 0.8 pixel makes neighbouring bars overlap and hides hairline gaps: a 600 pixel
        // strip with 300 points gets bars 2.8 wide.
        const float b = juce::jmax (1.0f, coherenceStrip.getWidth() / (float) n + 0.8f);
        for (size_t i = 0; i < n; ++i)
        {
            const float c = r.coh[i];
            const float level = c < 0.0f ? 0.0f : juce::jmin (c, 1.0f);
            const auto colour = level >= 0.8f ? Palette::accent : (level >= 0.5f ? Palette::amber : Palette::warning);
            // Opacity runs from 0.16 at coherence 0 to 0.58 at 1, so poor regions are pale but
            // still show their warning colour.
            g.setColour (colour.withAlpha (level * 0.42f + 0.16f));
            g.fillRect (juce::Rectangle<float> (frequencyToX (r.freq[i]) - b / 2.0f, coherenceStrip.getY() + 3.0f * s, b, juce::jmax (2.0f, coherenceStrip.getHeight() - 6.0f * s)));
        }
    }
    g.setColour (Palette::textDim);
    g.setFont (makeLabelFont (10.5f));
    drawBoxedText (g, utf ("COHÉR."), juce::Rectangle<float> (coherenceStrip.getX() - 50.0f * s, coherenceStrip.getY(), 46.0f * s, coherenceStrip.getHeight()), juce::Justification::centredRight);
}

//==============================================================================
PluginEditor::AnalysisPanel::PhaseScales PluginEditor::AnalysisPanel::makePhaseScales (const AnalysisResult& r) const
{
    // Derives both vertical scales from the record, so that the view's lines, curves and title
    // agree. It reads pureDelayFitShown, which paint() fills beforehand.
    PhaseScales p;
    // Both reference curves must reach as far as the record's, as the loop and drawPhaseView()
    // subtract them index by index; otherwise the view falls back to the plain display.
    p.delta = isDeltaActive() && referenceCopy.ph.size() >= r.ph.size() && referenceCopy.gd.size() >= r.gd.size();
    const size_t n = r.freq.size();
    float maxPhase = 0.0f, maxDelay = 0.0f;
    for (size_t i = 5; i < n && i < r.ph.size() && i < r.gd.size() && i < r.coh.size(); ++i)
    {
        // Points of low coherence have erratic phase and would blow up the scales, so they do not
        // count. The first five points are left out of the search as well, though the curves still
        // include them.
        if (r.coh[i] < 0.5f)
            continue;
        float ph = r.ph[i], gd = r.gd[i];
        if (p.delta)
        {
            // The difference is folded because whole turns between two unwrapped phases mean
            // nothing: 350° against -5° differs by 355°, shown as -5°.
            ph = wrapDegrees (ph - referenceCopy.ph[i]);
            gd -= referenceCopy.gd[i];
        }
        maxPhase = juce::jmax (maxPhase, std::abs (ph));
        maxDelay = juce::jmax (maxDelay, std::abs (gd));
    }
    // Folding is used when the chosen view asks for it or the unwrapped phase passes two turns. A
    // difference has been folded already and needs no flag.
    p.wrapped = ! p.delta && (processor.anPhaseView == 2 || maxPhase > 720.0f);
    p.phaseSpan = 5760.0f;
    if (p.wrapped)
        p.phaseSpan = 180.0f;
    else
        for (float span : {45.f, 90.f, 180.f, 360.f, 720.f, 1440.f, 2880.f, 5760.f})
            if (span >= maxPhase)
            {
                p.phaseSpan = span;
                break;
            }
    // Same search for the delay: 3.2 ms gives a span of 5 ms. Beyond 100 ms the span stays at 100
    // and the curve runs along the edge.
    p.delaySpan = 100.0f;
    for (float span : {0.1f, 0.2f, 0.5f, 1.f, 2.f, 5.f, 10.f, 20.f, 50.f, 100.f})
        if (span >= maxDelay)
        {
            p.delaySpan = span;
            break;
        }
    // Without a fitted delay nothing was removed, so the title must not speak of excess phase.
    p.excessShown = tab() == 1 && processor.anPhaseView == 0 && ! p.delta && pureDelayFitShown.found;

    if (p.delta)
        p.title = utf ("écart de phase (turquoise) · de délai de groupe (ambre) vs référence");
    else if (p.excessShown)
        p.title = utf ("phase excédentaire") + (p.wrapped ? utf (" repliée ±180°") : juce::String())
                  + utf (" (turquoise) · délai de groupe (ambre) · retard retiré ") + formatFixed (pureDelayFitShown.delaySeconds * 1000.0, 3)
                  + " ms (" + formatFixed (pureDelayFitShown.delaySamples, 1) + utf (" éch.)");
    else if (p.wrapped)
        p.title = utf ("phase repliée ±180° (turquoise) · délai de groupe (ambre, axe droit)");
    else
        p.title = utf ("phase (turquoise) · délai de groupe (ambre, axe droit)");
    return p;
}

// Draws phase against the left scale and group delay against the right one, both with zero at
// mid-height. The record comes from paint(), which has already removed the pure delay where the
// excess view is on.
void PluginEditor::AnalysisPanel::drawPhaseView (juce::Graphics& g, float s, const AnalysisResult& r)
{
    const auto p = makePhaseScales (r);
    const auto phaseColour = Palette::accent.withAlpha (0.85f), delayColour = Palette::amber.withAlpha (0.9f);
    const float mid = plotArea.getY() + plotArea.getHeight() / 2.0f, half = plotArea.getHeight() / 2.0f;
    auto yPhase = [=] (float v) { return mid - juce::jlimit (-1.0f, 1.0f, v / p.phaseSpan) * half; };
    auto yDelay = [=] (float v) { return mid - juce::jlimit (-1.0f, 1.0f, v / p.delaySpan) * half; };

    // One set of lines serves both scales. With spans of 45° and 0.1 ms the upper half line reads
    // 22.5° on the left and 0.05 on the right; delay spans below 1 ms need the second decimal.
    for (float k : {-1.0f, -0.5f, 0.5f, 1.0f})
        drawValueLine (g, yPhase (k * p.phaseSpan), plainNumber (k * p.phaseSpan) + utf ("°"), formatFixed (k * p.delaySpan, p.delaySpan < 1.0f ? 2 : 1), s, false, phaseColour, delayColour);
    drawValueLine (g, yPhase (0.0f), "0", "0 ms", s, true, phaseColour, delayColour);
    drawViewTitle (g, s, p.title);

    if (referenceShown && ! p.delta)
    {
        const auto& ref = referenceForDisplay();
        // The reference is folded under the same flag as the live curve, or the two would be
        // plotted on different scales. Its curve is broken at folds for the same reason.
        if (ref.ph.size() == ref.freq.size())
            drawReferenceCurve (g, ref, [&] (int i) { return yPhase (p.wrapped ? wrapDegrees (ref.ph[(size_t) i]) : ref.ph[(size_t) i]); }, Palette::text.withAlpha (0.65f), 1.4f * s, p.wrapped);
        if (ref.gd.size() == ref.freq.size())
            drawReferenceCurve (g, ref, [&] (int i) { return yDelay (ref.gd[(size_t) i]); }, Palette::amber.withAlpha (0.6f), 1.2f * s, false);
    }

    const size_t n = r.freq.size();
    // The curves are read by the index of r.freq, so a record with a missing or shorter one is not
    // drawn.
    if (n >= 2 && r.gd.size() == n && r.ph.size() == n)
    {
        // The delay goes first and thinner, so the phase curve lies on top where they cross.
        drawMaskedCurve (g, r, [&] (int i) { return yDelay (r.gd[(size_t) i] - (p.delta ? referenceCopy.gd[(size_t) i] : 0.0f)); }, Palette::amber.withAlpha (0.85f), 1.3f * s, false, false, false);
        drawMaskedCurve (g, r, [&] (int i)
            {
            const float v = r.ph[(size_t) i];
            return yPhase (p.delta ? wrapDegrees (v - referenceCopy.ph[(size_t) i]) : (p.wrapped ? wrapDegrees (v) : v)); },
            Palette::accent, 2.1f * s, false, true, p.wrapped);
    }

    // Tells the user why parts of the curves are missing. Very small records are skipped, since a
    // percentage of so few points says little.
    if (r.valid && r.signalPresent && r.coh.size() == n && n > 8)
    {
        int count = 0;
        for (size_t i = 0; i < n; ++i)
            count += CurveSmoothing::isReliablePoint (r, (int) i) ? 1 : 0;
        // 150 reliable points out of 300 give 50 and show the note. The value is rounded before
        // the test, so 59.5 counts as 60 and shows none.
        const int percent = (int) std::round (count * 100.0 / (double) n);
        if (percent < 60)
        {
            g.setColour (Palette::amber.withAlpha (0.95f));
            g.setFont (makeUiFont (11.5f * s));
            g.drawText (utf ("Phase fiable sur ") + juce::String (percent) + utf (" % du spectre seulement : la chaîne varie dans le temps (réverb, retard modulé, chorus…). Les zones non fiables ne sont pas tracées."),
                juce::Rectangle<float> (plotArea.getX() + 8.0f * s, plotArea.getY() + 22.0f * s, juce::jmax (0.0f, plotArea.getWidth() - 16.0f * s), juce::jmax (0.0f, juce::jmin (juce::jmax (0.0f, plotArea.getHeight()), 40.0f * s) - 22.0f * s)),
                juce::Justification::centredLeft, true);
        }
    }
}

//==============================================================================
juce::String PluginEditor::AnalysisPanel::makeDistortionText (const AnalysisResult& r)
{
    // The figures mean something just for a sine with a known fundamental; otherwise the text is
    // empty and drawHarmonicView() gives the whole row to the title.
    if (! (r.sineHarmonics && r.fundamentalHz > 0.0f))
        return {};
    // The percentage is the decibel ratio turned back into amplitude: -60 dB gives 100 · 10^-3 =
    // 0.1 %.
    return "THD " + formatFixed (r.thdDb, 1) + " dB (" + formatFixed (100.0 * std::pow (10.0, r.thdDb / 20.0), 4) + " %)   THD+N "
           + formatFixed (r.thdnDb, 1) + "   SINAD " + formatFixed (r.sinadDb, 1) + "   bruit " + plainNumber (r.noiseDb) + "/bin   f0 "
           + formatFrequency (r.fundamentalHz);
}

juce::String PluginEditor::AnalysisPanel::makeAliasSummary (const AnalysisResult& r)
{
    // drawHarmonicView() uses this same test to decide whether lines are drawn, so the summary and
    // the picture agree.
    const bool harmonicsFound = r.fundamentalHz > 0.0f && ! r.lineHz.empty() && r.lineHz.size() == r.lineDb.size();
    if (! harmonicsFound)
        return "signal non tonal : pas de raies";
    const size_t count = r.aliasHz.size();
    // The alias lists are parallel; if their lengths differ they are treated like an empty set, as
    // in drawHarmonicView().
    if (count == 0 || r.aliasDb.size() != count || r.aliasOrder.size() != count)
        return utf ("Aliasing : aucun détecté");
    // The second figure is signed and relative to the fundamental: a total of -90 dBFS with f0 at
    // -10 gives -80.
    return "Aliasing " + formatFixed (r.aliasTotalDb, 1) + " dBFS  (" + formatFixed (r.aliasTotalDb - r.fundamentalDb, 1) + " dB sous f0) " + utf ("·") + " "
           + juce::String ((int) count) + (count >= 2 ? " raies" : " raie");
}

// Reserves room for a label and returns false, leaving the list unchanged, when it would overlap
// one already placed; the caller then omits its text. Earlier labels win, so the order of the
// calls is the order of priority. The list has to be cleared at the start of each drawing.
bool PluginEditor::AnalysisPanel::placeLabel (juce::Rectangle<float> r)
{
    // One pixel is taken off top and bottom, so boxes that touch or overlap by up to two pixels in
    // height are still accepted.
    r = {r.getX(), r.getY() + 1.0f, r.getWidth(), juce::jmax (0.0f, r.getHeight() - 2.0f)};
    for (const auto& placed : placedLabels)
        if (! r.isEmpty() && ! placed.isEmpty() && r.getX() < placed.getRight() && placed.getX() < r.getRight() && r.getY() < placed.getBottom() && placed.getY() < r.getBottom())
            return false;
    placedLabels.push_back (r);
    return true;
}

void PluginEditor::AnalysisPanel::drawHarmonicView (juce::Graphics& g, float s, const AnalysisResult& r)
{
    placedLabels.clear();
    // These limits must match those in harmonicToY().
    const float top = harmonicRangeManual ? harmonicTopDb : 0.0f, bottom = harmonicRangeManual ? harmonicBottomDb : -140.0f;
    // Keeps the number of lines moderate: the automatic span of 140 dB uses steps of 20, a manual
    // span of 100 dB steps of 10.
    const float span = top - bottom, step = span > 120.0f ? 20.0f : 10.0f;
    // Starts at the first multiple of the step inside the range: a bottom of -95 with step 10
    // begins at -90. The 0.01 lets the top line through despite float rounding.
    for (float v = std::ceil (bottom / step) * step; v <= top + 0.01f; v += step)
        drawValueLine (g, harmonicToY (v), juce::String ((int) std::round (v)), {}, s, std::abs (v) < 0.01f, Palette::textDim, Palette::textDim);

    const float plotBottom = plotArea.getBottom();
    const bool harmonicsFound = r.fundamentalHz > 0.0f && ! r.lineHz.empty() && r.lineHz.size() == r.lineDb.size();
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (whole (plotArea));
        const size_t n = r.spectrumHz.size();
        if (n >= 3 && r.spectrumDb.size() == n)
        {
            juce::Path line;
            line.startNewSubPath (frequencyToX (r.spectrumHz[0]), harmonicToY (r.spectrumDb[0]));
            for (size_t i = 1; i < n; ++i)
                line.lineTo (frequencyToX (r.spectrumHz[i]), harmonicToY (r.spectrumDb[i]));
            // The fill needs a path closed along the bottom edge, while the stroke uses the open
            // one; otherwise the outline would also run down the sides.
            auto closed = line;
            closed.lineTo (frequencyToX (r.spectrumHz[n - 1]), plotBottom);
            closed.lineTo (frequencyToX (r.spectrumHz[0]), plotBottom);
            closed.closeSubPath();
            g.setGradientFill (juce::ColourGradient (spectrumColour.withAlpha (0.2f), 0.0f, plotArea.getY(), spectrumColour.withAlpha (0.02f), 0.0f, plotBottom, false));
            g.fillPath (closed);
            g.setColour (spectrumColour);
            g.strokePath (line, juce::PathStrokeType (1.2f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
        // The fundamental's own label is placed first: a harmonic's label gives way to it.
        const juce::Rectangle<float> fundamentalBox (frequencyToX (r.fundamentalHz) - 126.0f * s, juce::jmax (harmonicToY (r.fundamentalDb), plotArea.getY() + 44.0f * s), 120.0f * s, 14.0f * s);
        if (harmonicsFound)
            placeLabel (fundamentalBox);
        if (harmonicsFound)
        {
            // Far to the left, so that the first label passes the spacing test.
            float lastLabelX = -1.0e9f;
            g.setFont (makeUiFont (11.5f * s, true));
            for (size_t i = 0; i < r.lineHz.size(); ++i)
            {
                const float x = frequencyToX (r.lineHz[i]), y = harmonicToY (r.lineDb[i]);
                // Index 0 is the fundamental and index i is harmonic i + 1. Up to the tenth
                // harmonic the lines are thicker and stronger, and the second to tenth also get an
                // amber dot at the bottom.
                const float w = i <= 9 ? 1.5f : 1.0f;
                g.setColour (harmonicColour.withAlpha (i == 0 ? 0.95f : (i <= 9 ? 0.85f : 0.32f)));
                g.fillRect (juce::Rectangle<float> (std::round (x) - w / 2.0f, y, w, plotBottom - y));
                if (i >= 1 && i <= 9)
                {
                    g.setColour (Palette::amber);
                    g.fillEllipse (x - 2.0f * s, plotBottom - 7.0f * s, 4.0f * s, 4.0f * s);
                }
                // Lines closer than 46 units to the last labelled one get no label. lastLabelX
                // moves on only when a label was really drawn, so a rejected one does not block
                // its successor.
                if (i <= 8 && x - lastLabelX >= 46.0f * s)
                {
                    // Centres the box on its line but keeps it between the left and right edges of
                    // the plot.
                    const float X = x - 32.0f * s < plotArea.getX() ? plotArea.getX() : juce::jmin (plotArea.getRight() - 64.0f * s, x - 32.0f * s);
                    const juce::Rectangle<float> box (X, juce::jmax (y - 17.0f * s, plotArea.getY() + 44.0f * s), 64.0f * s, 14.0f * s);
                    if (placeLabel (box))
                    {
                        lastLabelX = x;
                        g.setColour (harmonicColour);
                        // The label gives the level relative to the fundamental: -70 dBFS with f0
                        // at -10 reads "H3 -60.0" for the third harmonic.
                        drawBoxedText (g, "H" + juce::String ((int) i + 1) + " " + formatFixed (r.lineDb[i] - r.fundamentalDb, 1), box, juce::Justification::centred);
                    }
                }
            }
        }
        if (harmonicsFound)
        {
            g.setColour (Palette::accent);
            g.setFont (makeUiFont (12.0f * s, true));
            drawBoxedText (g, "f0 " + formatFrequency (r.fundamentalHz) + "  " + formatFixed (r.fundamentalDb, 1), fundamentalBox, juce::Justification::centredRight);
        }
        const size_t count = r.aliasHz.size();
        if (harmonicsFound && count > 0 && r.aliasDb.size() == count && r.aliasOrder.size() == count)
        {
            std::vector<size_t> order (count);
            for (size_t k = 0; k < count; ++k)
                order[k] = k;
            // Sorting indices keeps the parallel alias lists untouched. The order is strongest
            // first and the loop below walks it backwards, so stronger lines are painted over
            // weaker ones.
            std::stable_sort (order.begin(), order.end(), [&r] (size_t a, size_t b) { return r.aliasDb[a] > r.aliasDb[b]; });
            g.setColour (aliasColour.withAlpha (0.8f));
            for (auto it = order.rbegin(); it != order.rend(); ++it)
            {
                const float x = frequencyToX (r.aliasHz[*it]), y = harmonicToY (r.aliasDb[*it]);
                g.fillRect (juce::Rectangle<float> (std::round (x) - 0.75f, y, 1.5f, plotBottom - y));
                juce::Path triangle;
                triangle.addTriangle (x, y - 3.6f * s, x - 3.0f * s, y, x + 3.0f * s, y);
                g.fillPath (triangle);
            }
        }
    }

    // The text rows are laid out after the clip has been lifted. In a very low plot their heights
    // shrink to 0 and do not go negative.
    const juce::Rectangle<float> inner (plotArea.getX() + 8.0f * s, plotArea.getY() + 4.0f * s, juce::jmax (0.0f, plotArea.getWidth() - 16.0f * s), juce::jmax (0.0f, plotArea.getHeight() - 8.0f * s));
    const float h1 = juce::jmin (inner.getHeight(), 16.0f * s);
    const juce::Rectangle<float> row1 (inner.getX(), inner.getY(), inner.getWidth(), h1);
    const juce::Rectangle<float> row2 (inner.getX(), inner.getY() + h1, inner.getWidth(), juce::jmin (inner.getHeight() - h1, 18.0f * s));
    const auto scaleText = harmonicRangeManual ? juce::String ((int) std::round (bottom)) + utf (" à ") + juce::String ((int) std::round (top)) + " dB" : utf ("auto 0 à −140 dB");
    const auto figures = makeDistortionText (r);
    const auto figuresFont = makeUiFont (12.0f * s, true);
    const float figuresWidth = figures.isEmpty() ? 0.0f : figuresFont.getStringWidthFloat (figures) + 12.0f * s;
    // Beside the figures the title drops the usage hint, then the scale, rather than run under them.
    const auto titleFont = makeUiFont (11.0f * s);
    const float titleRoom = juce::jmax (0.0f, row1.getWidth() - figuresWidth);
    const juce::String titles[]{utf ("Spectre de sortie (dBFS)  |  échelle ") + scaleText + utf ("  (molette, double-clic = auto)"),
        utf ("Spectre de sortie (dBFS)  |  échelle ") + scaleText, utf ("Spectre de sortie (dBFS)")};
    // The candidates run from longest to shortest and the first that fits wins; the shortest is
    // the fallback even when it does not fit.
    auto title = titles[2];
    for (const auto& t : titles)
        if (titleFont.getStringWidthFloat (t) <= titleRoom)
        {
            title = t;
            break;
        }
    g.setColour (Palette::textDim);
    g.setFont (titleFont);
    drawBoxedText (g, title, row1.withWidth (titleRoom), juce::Justification::centredLeft);
    if (figures.isNotEmpty())
    {
        g.setColour (Palette::amber);
        g.setFont (figuresFont);
        drawBoxedText (g, figures, row1, juce::Justification::centredRight);
    }

    float cursor = row2.getX();
    // Draws a dot and its text, then moves the cursor on by the given width plus 18 units, so the
    // entries start at 0, 64 and 156. The widths are fixed and not measured: a longer text needs a
    // larger number here.
    auto legend = [&] (juce::Colour colour, const juce::String& text, float width)
    {
        g.setColour (colour);
        g.fillEllipse (cursor, row2.getCentreY() - 3.0f * s, 6.0f * s, 6.0f * s);
        g.setColour (Palette::textDim);
        g.setFont (makeUiFont (11.0f * s));
        drawBoxedText (g, text, juce::Rectangle<float> (cursor + 10.0f * s, row2.getY(), width, row2.getHeight()), juce::Justification::centredLeft);
        cursor += 10.0f * s + width + 8.0f * s;
    };
    legend (spectrumColour, "spectre", 46.0f * s);
    legend (harmonicColour, "harmoniques", 74.0f * s);
    legend (aliasColour, utf ("aliasing (repli au-delà de Nyquist)"), 210.0f * s);
    const auto summary = makeAliasSummary (r);
    // Grey when there are no lines to judge, green when no alias was found, red otherwise.
    g.setColour (! harmonicsFound ? Palette::textDim : (r.aliasHz.empty() ? harmonicColour : aliasColour));
    g.setFont (makeUiFont (12.0f * s, true));
    drawBoxedText (g, summary, row2, juce::Justification::centredRight);

    g.setColour (Palette::textDim);
    g.setFont (makeUiFont (11.0f * s));
    drawBoxedText (g, "dBFS", juce::Rectangle<float> (rightValueColumn.getX() + 5.0f * s, plotArea.getY(), rightValueColumn.getWidth(), 16.0f * s), juce::Justification::centredLeft);
}

//==============================================================================
PluginEditor::AnalysisPanel::Readout PluginEditor::AnalysisPanel::makeHoverReadout (const AnalysisResult& r) const
{
    // An early return leaves lines empty, which drawHoverReadout() takes as nothing to show.
    Readout out;
    const float s = scale();
    // A pinned frequency takes precedence over the pointer. Both members use -1 for none, so an
    // absent pointer falls left of the plot and ends in the return below.
    const bool pinned = pinnedFrequency > 0.0f;
    float x = pinned ? frequencyToX (pinnedFrequency) : hoverX;
    if (x < plotArea.getX() || x > plotArea.getRight())
        return out;
    float f = pinned ? pinnedFrequency : xToFrequency (x);
    f = juce::jmax (f, 20.0f);
    const int t = tab();

    if (t == 2)
    {
        if (r.spectrumHz.size() < 2 || r.spectrumDb.size() != r.spectrumHz.size())
            return out;
        // Snaps to the nearest line within 9 units. best shrinks with each hit and carries over
        // into the alias loop, so an alias must be strictly closer than the harmonic found before;
        // at equal distance the harmonic stays.
        float best = 9.0f * s, level = 0.0f;
        juce::String label;
        if (r.lineHz.size() == r.lineDb.size())
            for (size_t i = 0; i < r.lineHz.size(); ++i)
            {
                const float d = std::abs (frequencyToX (r.lineHz[i]) - x);
                if (d < best)
                {
                    best = d;
                    f = r.lineHz[i];
                    level = r.lineDb[i];
                    label = i == 0 ? juce::String ("f0") : "H" + juce::String ((int) i + 1);
                    out.snapped = true;
                    out.alias = false;
                }
            }
        if (r.aliasHz.size() == r.aliasDb.size() && r.aliasHz.size() == r.aliasOrder.size())
            for (size_t k = 0; k < r.aliasHz.size(); ++k)
            {
                const float d = std::abs (frequencyToX (r.aliasHz[k]) - x);
                if (d < best)
                {
                    best = d;
                    f = r.aliasHz[k];
                    level = r.aliasDb[k];
                    label = "H" + juce::String (r.aliasOrder[k]) + " (aliasing)";
                    out.snapped = out.alias = true;
                }
            }
        // After snapping, the crosshair moves onto the line itself; without a hit the level is
        // read from the spectrum at the pointer's frequency.
        if (out.snapped)
            x = frequencyToX (f);
        else
            level = interpolateAt (r.spectrumHz, r.spectrumDb, f);
        const float y = harmonicToY (level);
        const auto freqText = f < 1000.0f ? formatFixed (f, 1) + " Hz" : formatFixed (f / 1000.0f, 3) + " kHz";
        out.lines.add (out.snapped ? label + "   " + freqText : "f = " + freqText);
        auto line2 = "niveau = " + formatFixed (level, 1) + " dBFS";
        // Levels relative to the fundamental are added for harmonics and aliases; for f0 itself
        // the figure would be 0.
        if (out.snapped && label != "f0")
            line2 << "   (" << formatFixed (level - r.fundamentalDb, 1) << " dBc)";
        out.lines.add (line2);
        const float w = out.snapped ? 230.0f * s : 150.0f * s;
        float bx = x + 12.0f * s;
        // A box that would cross the right edge flips to the other side of the crosshair.
        if (bx + w > plotArea.getRight())
            bx = x - 12.0f * s - w;
        const float v = y - 18.0f * s;
        // Stays 40 units below the plot's top, clear of the two text rows, and 4 units above its
        // bottom.
        const float by = v < plotArea.getY() + 40.0f * s ? plotArea.getY() + 40.0f * s : juce::jmin (v, plotArea.getBottom() - 36.0f * s - 4.0f * s);
        out.x = x;
        out.y = y;
        out.box = {bx, by, w, 36.0f * s};
        return out;
    }

    const size_t n = r.freq.size();
    if (n < 2 || r.mag.size() != n || r.ph.size() != n || r.gd.size() != n || r.coh.size() != n)
        return out;
    // A reference with another number of points cannot be compared, so its lines are left out and
    // the difference mode is switched off for the readout.
    const bool refAvailable = referenceShown && referenceCopy.freq.size() == n;
    const bool delta = isDeltaActive() && refAvailable;
    const auto& refDisplay = referenceForDisplay();
    const float gain = interpolateAt (r.freq, r.mag, f), phase = interpolateAt (r.freq, r.ph, f);
    const float delay = interpolateAt (r.freq, r.gd, f), coherence = interpolateAt (r.freq, r.coh, f);
    const float gRef = refAvailable ? interpolateAt (referenceCopy.freq, referenceCopy.mag, f) : 0.0f;
    // Phase and delay come from referenceForDisplay(), the source drawPhaseView() uses for the
    // dashed curves, while the gain comes from the stored copy, as in the gain view.
    const float phRef = refAvailable ? interpolateAt (refDisplay.freq, refDisplay.ph, f) : 0.0f;
    const float gdRef = refAvailable ? interpolateAt (refDisplay.freq, refDisplay.gd, f) : 0.0f;

    // Precision follows the range: "99.5 Hz", "440 Hz", "1.234 kHz".
    const auto freqText = f < 100.0f ? formatFixed (f, 1) + " Hz" : (f < 1000.0f ? juce::String ((int) std::round (f)) + " Hz" : formatFixed (f / 1000.0f, 3) + " kHz");
    // Both branches below put frequency, gain, phase and delay at indices 0 to 3. The short
    // readout picks its lines by these positions, so an insertion among them must be matched
    // there.
    juce::StringArray lines;
    lines.add (freqText + "  " + noteText (f));
    if (! delta)
    {
        lines.add ("gain " + formatDecibels (gain));
        // Beyond two turns the folded angle leads and the unwrapped one follows in brackets: 1000°
        // reads -80.0° with 1000 after it.
        auto phaseLine = "phase " + formatFixed (std::abs (phase) > 720.0f ? wrapDegrees (phase) : phase, 1) + utf ("°");
        if (std::abs (phase) > 720.0f)
            phaseLine << utf ("  (dépliée ") << plainNumber (phase) << utf ("°") << ")";
        lines.add (phaseLine);
        lines.add (utf ("délai groupe ") + formatFixed (delay, 2) + " ms");
        if (refAvailable)
        {
            lines.add (utf ("Δ réf. gain ") + formatDecibels (gain - gRef));
            lines.add (utf ("Δ réf. phase ") + formatFixed (wrapDegrees (phase - phRef), 1) + utf ("°"));
        }
    }
    else
    {
        lines.add (utf ("Δ gain ") + formatDecibels (gain - gRef));
        lines.add (utf ("Δ phase ") + formatFixed (wrapDegrees (phase - phRef), 1) + utf ("°"));
        lines.add (utf ("Δ délai groupe ") + formatFixed (delay - gdRef, 2) + " ms");
    }
    lines.add (utf ("cohérence ") + formatFixed (coherence, 2));
    if (t == 1)
        lines.add (utf ("latence retirée ") + formatFixed (r.latencySamples * 1000.0 / r.sampleRate, 1) + " ms");

    float w;
    if (! pinned)
    {
        // While hovering, the gain view shows frequency and gain, the phase view frequency, phase
        // and delay. Pinning shows the full list.
        out.lines.add (lines[0]);
        if (t == 0)
            out.lines.add (lines[1]);
        else
        {
            out.lines.add (lines[2]);
            out.lines.add (lines[3]);
        }
        w = 150.0f * s;
    }
    else
    {
        out.lines = lines;
        out.lines.add (utf ("clic : libérer / déplacer"));
        w = 176.0f * s;
    }
    // Must match the 15 units per line and the 4 unit top margin used in drawHoverReadout(); two
    // lines give 38.
    const float h = (float) out.lines.size() * 15.0f * s + 8.0f * s;
    float bx = x + 12.0f * s;
    if (bx + w > plotArea.getRight())
        bx = x - 12.0f * s - w;
    float by;
    // With a pin and no pointer over the panel there is no y to follow, so the box takes a fixed
    // place near the top.
    if (hoverY < 0.0f)
        by = plotArea.getY() + 24.0f * s;
    else
    {
        const float v = hoverY + 16.0f * s;
        by = v < plotArea.getY() + 4.0f * s ? plotArea.getY() + 4.0f * s : juce::jmin (v, plotArea.getBottom() - h - 4.0f * s);
    }
    out.x = x;
    // This y is on the gain scale and follows the difference curve when that is shown.
    // drawHoverReadout() uses it for the dot of the gain view; the phase view draws none.
    out.y = gainToY (delta ? gain - gRef : gain);
    out.box = {bx, by, w, h};
    return out;
}

void PluginEditor::AnalysisPanel::drawHoverReadout (juce::Graphics& g, float s, const AnalysisResult& r)
{
    const auto readout = makeHoverReadout (r);
    if (readout.lines.isEmpty())
        return;
    const bool pinned = pinnedFrequency > 0.0f;
    const float x = std::round (readout.x);
    if (tab() == 2)
    {
        g.setColour (Palette::text.withAlpha (0.45f));
        g.fillRect (juce::Rectangle<float> (x, plotArea.getY(), 1.0f, plotArea.getHeight()));
        g.fillRect (juce::Rectangle<float> (plotArea.getX(), std::round (readout.y), plotArea.getWidth(), 1.0f));
        g.setColour (readout.alias ? aliasColour : (readout.snapped ? harmonicColour : spectrumColour));
        g.fillEllipse (juce::Rectangle<float> (7.0f * s, 7.0f * s).withCentre ({readout.x, readout.y}));
        g.setColour (Palette::panel.withAlpha (0.92f));
        g.fillRoundedRectangle (readout.box, 6.0f * s);
        g.setColour (Palette::outline);
        g.drawRoundedRectangle (readout.box, 6.0f * s, 1.0f);
        const auto inner = readout.box.reduced (8.0f * s, 3.0f * s);
        g.setColour (Palette::text);
        g.setFont (makeUiFont (12.0f * s, true));
        // The harmonic readout consists of exactly two lines, set against the top and bottom of
        // the box, which is why they are indexed directly here.
        const float lh = juce::jmin (inner.getHeight(), 14.0f * s);
        drawBoxedText (g, readout.lines[0], inner.withHeight (lh), juce::Justification::centredLeft);
        drawBoxedText (g, readout.lines[1], inner.withTrimmedTop (inner.getHeight() - lh), juce::Justification::centredLeft);
        return;
    }

    g.setColour (pinned ? Palette::accent.withAlpha (0.85f) : Palette::text.withAlpha (0.55f));
    g.fillRect (juce::Rectangle<float> (x, plotArea.getY(), 1.0f, juce::jmax (0.0f, coherenceStrip.getBottom() - plotArea.getY())));
    // The horizontal line follows a free pointer inside the plot; a pinned readout belongs to a
    // frequency and has no height to mark.
    if (! pinned && hoverY >= plotArea.getY() && hoverY <= plotArea.getBottom())
    {
        g.setColour (Palette::text.withAlpha (0.25f));
        g.fillRect (juce::Rectangle<float> (plotArea.getX(), std::round (hoverY), plotArea.getWidth(), 1.0f));
    }
    if (tab() == 0)
    {
        g.setColour (Palette::panel);
        g.fillEllipse (juce::Rectangle<float> (10.0f * s, 10.0f * s).withCentre ({readout.x, readout.y}));
        g.setColour (Palette::accent);
        g.fillEllipse (juce::Rectangle<float> (7.0f * s, 7.0f * s).withCentre ({readout.x, readout.y}));
    }
    g.setColour (Palette::panel.withAlpha (0.92f));
    g.fillRoundedRectangle (readout.box, 6.0f * s);
    g.setColour (pinned ? Palette::accent.withAlpha (0.7f) : Palette::outline);
    g.drawRoundedRectangle (readout.box, 6.0f * s, 1.0f);
    for (int i = 0; i < readout.lines.size(); ++i)
    {
        // The last line of a pinned readout is the usage hint that makeHoverReadout() appends, so
        // it is set smaller and dimmer.
        const bool hint = pinned && i == readout.lines.size() - 1;
        g.setColour (hint ? Palette::textDim : (i == 0 ? Palette::accent : Palette::text));
        g.setFont (hint ? makeUiFont (11.0f * s) : makeUiFont (12.5f * s, true));
        drawBoxedText (g, readout.lines[i], juce::Rectangle<float> (readout.box.getX() + 8.0f * s, readout.box.getY() + 4.0f * s + (float) i * 15.0f * s, readout.box.getWidth() - 12.0f * s, 15.0f * s), juce::Justification::centredLeft);
    }
}

void PluginEditor::AnalysisPanel::drawSineFrequencyStrip (juce::Graphics& g, float s)
{
    const auto& st = sineFrequencyStrip;
    if (! (st.getWidth() > 0.0f && st.getHeight() > 0.0f))
        return;
    // Limits just what is drawn; the processor's own frequency is left as it is. The inner jmax
    // keeps the upper limit from falling below the lower one.
    const float f = juce::jlimit (20.0f, juce::jmax (maxFrequency, 20.0f), processor.testFrequencyHz.load());
    const float xf = frequencyToX (f);
    // The label takes the upper 14 units and the track is centred in the rest: in a strip 30 high
    // it lies at 14 + 8 = 22.
    const float lh = juce::jmin (st.getHeight(), 14.0f * s), yc = st.getY() + lh + (st.getHeight() - lh) / 2.0f;
    g.setColour (Palette::background);
    g.fillRoundedRectangle (st.getX(), yc - 1.5f * s, st.getWidth(), 3.0f * s, 1.5f * s);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle (st.getX(), yc - 1.5f * s, juce::jmax (0.0f, xf - st.getX()), 3.0f * s, 1.5f * s);
    const float radius = (sineDragging ? 7.5f : 6.0f) * s;
    const auto thumb = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre ({xf, yc});
    g.setColour (Palette::accent);
    g.fillEllipse (thumb);
    g.setColour (Palette::panel);
    g.drawEllipse (thumb, 1.5f * s);

    const auto label = makeSineFrequencyLabel (f);
    const auto font = makeUiFont (12.0f * s, true);
    const float width = font.getStringWidthFloat (label) + 8.0f * s;
    // The label follows the thumb but stops at the ends of the strip. If it is wider than the
    // strip, the inner jmax pins it to the left edge.
    const float lx = juce::jlimit (st.getX(), juce::jmax (st.getX(), st.getRight() - width), xf - width / 2.0f);
    g.setFont (font);
    g.setColour (Palette::text);
    drawBoxedText (g, label, juce::Rectangle<float> (lx, st.getY(), width, lh), juce::Justification::centred);
}

void PluginEditor::AnalysisPanel::drawTestInvitation (juce::Graphics& g, float s)
{
    g.setColour (Palette::textDim);
    g.setFont (makeUiFont (15.0f * s, true));
    const auto text = tab() == 1 ? utf ("Lecture en pause, choisis un signal puis ▶ TEST") : utf ("Lecture en pause, puis ▶ TEST");
    const juce::Rectangle<float> area (plotArea.getX() + 30.0f * s, plotArea.getY(), juce::jmax (0.0f, plotArea.getWidth() - 60.0f * s), juce::jmax (0.0f, plotArea.getHeight()));
    g.drawFittedText (text, whole (area), juce::Justification::centred, 4);
}

//==============================================================================
juce::String PluginEditor::AnalysisPanel::getTestSignalText() const
{
    const bool running = processor.testRequested.load();
    if (tab() == 2)
        return "Sinus fixe";
    // The remaining time is counted from the progress: 0.4 gives 0.6 · 15 = 9 s. Progress beyond 1
    // shows 0, not a negative time.
    if (tab() == 1)
        return running ? utf ("Bruit rose · ") + juce::String ((int) std::nearbyint (juce::jmax (0.0f, 1.0f - testProgress) * 15.0f)) + " s restantes"
                       : utf ("Bruit rose · ") + juce::String (15) + " s";
    return {};
}

juce::String PluginEditor::AnalysisPanel::getStatusText() const
{
    const int t = tab();
    const bool running = processor.testRequested.load();
    // The phase and harmonic tabs need a running test or a held result. paint() tests the same
    // condition and draws the invitation, whose texts repeat these; keep both in step.
    if (t > 0 && ! running && ! (holdResult && displayResult.valid))
        return t == 1 ? utf ("Lecture en pause, choisis un signal puis ▶ TEST") : utf ("Lecture en pause, puis ▶ TEST");
    const auto& F = getShownResult();
    if (F.valid)
        return {};
    // The more specific cause comes first: with too long a latency, advice about missing signal
    // would mislead.
    if (F.latencyTooLong)
        return utf ("Latence de la chaîne trop grande pour l'analyse.");
    if (t == 0 && processor.transportPlaying.load())
        return utf ("Signal trop faible ou absent\nVérifie que la piste envoie du son dans la chaîne");
    if (t == 0)
        return utf ("En attente de signal\nLance la lecture dans l'hôte : la courbe apparaît dès que du son traverse la chaîne");
    return {};
}

// Draws what stays the same between layouts. Anything it depends on has to be part of BackdropKey,
// or the cached image would go stale.
void PluginEditor::AnalysisPanel::paintBackdrop (juce::Graphics& g, float s)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    g.setColour (Palette::control);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f * s);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, W - 1.0f, H - 1.0f, 10.0f * s, 1.0f);
    // Before the test-signal box and the sine strip, which lie outside the grid.
    drawFrequencyGrid (g, s, true, false);
}

// Paints from back to front and has several early exits, so whatever must happen on each paint
// stands before the first of them. PlotLayer calls this too, shifted to the panel's coordinates,
// for repaints of the plot alone.
void PluginEditor::AnalysisPanel::paint (juce::Graphics& g)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    // The destructor updates the average on whichever return is taken. A cost of 4 ms followed by
    // a paint of 10 ms becomes 0.7 · 4 + 0.3 · 10 = 5.8.
    struct CostUpdate
    {
        double start;
        double& cost;
        ~CostUpdate() { cost = 0.7 * cost + 0.3 * (juce::Time::getMillisecondCounterHiRes() - start); }
    } costUpdate{start, paintCostMs};

    const float s = scale();
    const int t = tab();
    // Before the processor is prepared the rate may be 0; 48 kHz stands in so that the axis is
    // defined.
    double rate = processor.getPreparedSampleRate();
    if (rate <= 0.0)
        rate = 48000.0;
    // The harmonic view reaches almost to Nyquist from 88.2 kHz on: 96 kHz gives 47904 Hz. It is
    // set before any drawing because the grid, the backdrop key and the sine strip read it.
    maxFrequency = (t == 2 && rate >= 88200.0) ? (float) (0.499 * rate) : 20000.0f;

    // The ground, the frame and the grid change only with the layout: at one pixel per pixel
    // they are drawn once into an image and copied from there.
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 1.0e-4f)
    {
        const BackdropKey key{getWidth(), getHeight(), s, maxFrequency, plotArea, coherenceStrip, frequencyLabelStrip};
        // A change in any part of the key redraws the image; an unchanged key costs just the copy.
        if (backdrop.isNull() || ! (key == backdropKey))
        {
            // The sides are at least 1 pixel, as an image cannot be empty. It starts out cleared,
            // so the corners outside the rounded ground stay transparent.
            backdrop = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
            juce::Graphics bg (backdrop);
            paintBackdrop (bg, s);
            backdropKey = key;
        }
        g.drawImageAt (backdrop, 0, 0);
        // The labels are drawn each time, so that a check of the texts sees them.
        drawFrequencyGrid (g, s, false, true);
    }
    else
    {
        paintBackdrop (g, s);
        drawFrequencyGrid (g, s, false, true);
    }

    const bool running = processor.testRequested.load();
    if (t >= 1 && testSignalBox.getWidth() > 0.0f && testSignalBox.getHeight() > 0.0f)
    {
        const auto box = testSignalBox.reduced (0.0f, 2.0f * s);
        g.setColour (Palette::background);
        g.fillRoundedRectangle (box, 6.0f * s);
        if (running && t == 1)
        {
            g.setColour (Palette::amber.withAlpha (0.45f));
            // The amber bar grows with the test: at a progress of 0.4 it covers 40 % of the box.
            g.fillRoundedRectangle (box.withWidth (juce::jlimit (0.0f, 1.0f, testProgress) * box.getWidth()), 6.0f * s);
        }
        g.setFont (makeUiFont (12.5f * s, true));
        g.setColour (running ? Palette::text : Palette::textDim);
        drawBoxedText (g, getTestSignalText(), box, juce::Justification::centred);
    }

    const auto& F = getShownResult();
    // Stands before the early returns, so the painted state is noted even when the invitation
    // takes the place of a curve.
    rememberPainted (F);
    drawSineFrequencyStrip (g, s);

    if (t > 0 && processor.testStoppedByTransport.load() && processor.transportPlaying.load())
    {
        const juce::Rectangle<float> banner (plotArea.getX() + 10.0f * s, plotArea.getY() + 8.0f * s, plotArea.getWidth() - 20.0f * s, 24.0f * s);
        g.setColour (Palette::amber.withAlpha ((juce::uint8) 0x2e));
        g.fillRoundedRectangle (banner, 8.0f * s);
        g.setColour (Palette::amber);
        g.setFont (makeUiFont (12.5f * s, true));
        g.drawText (utf ("Test impossible : la lecture de l'hôte est en cours. Mets-la en pause (aucun son ne doit entrer), puis relance ▶ TEST."), banner, juce::Justification::centred, true);
    }

    if (t > 0 && ! running && ! (holdResult && displayResult.valid))
    {
        drawTestInvitation (g, s);
        return;
    }

    if (F.valid)
    {
        // Cleared first, so that a delay fitted in an earlier paint cannot linger in the title
        // when the excess view is off.
        pureDelayFitShown = {};
        // Declared outside the branch because drawn may refer to it until the readout is finished.
        AnalysisResult excess;
        const bool useExcess = t == 1 && processor.anPhaseView == 0 && ! isDeltaActive();
        if (useExcess)
            excess = F.withoutPureDelay (&pureDelayFitShown);
        const auto& drawn = useExcess ? excess : F;
        if (t == 0)
            drawGainView (g, s, F);
        else if (t == 1)
            drawPhaseView (g, s, drawn);
        else
            drawHarmonicView (g, s, F);
        if (t < 2)
            drawCoherenceStrip (g, s, F);
        // The readout gets the same record as the curve, so its phase and delay match what is
        // drawn.
        drawHoverReadout (g, s, drawn);

        if (t < 2)
        {
            const float mc = F.meanCoherence();
            // A negative mean is passed over; from 0 up to 0.9 the note warns that the curve is an
            // average.
            if (mc >= 0.0f && mc < 0.9f)
            {
                // b works out to 6 units above the plot's bottom, and the text box is hung upwards
                // from there; in a plot under 12 units high its height becomes 0.
                const float u = juce::jmax (0.0f, plotArea.getHeight() - 12.0f * s), h = juce::jmin (u, 18.0f * s), b = plotArea.getY() + 6.0f * s + u;
                g.setColour (Palette::textDim.withAlpha (0.85f));
                g.setFont (makeUiFont (11.0f * s));
                drawBoxedText (g, utf ("Réponse moyenne : la chaîne dépend du niveau"), juce::Rectangle<float> (plotArea.getX() + 10.0f * s, b - h, juce::jmax (0.0f, plotArea.getWidth() - 20.0f * s), h), juce::Justification::centredLeft);
            }
            if (F.signalPresent && F.drifting)
            {
                const float k = F.settleSeconds;
                juce::String suffix;
                if (k >= 1.0f)
                {
                    // Below 10 s the estimate is rounded up, so 3.2 shows 4; above that it goes to
                    // the nearest 5, so 12 shows 10 and 13 shows 15. Under one second no time is
                    // given.
                    const int n = k < 10.0f ? (int) std::ceil (k) : 5 * (int) std::round (k / 5.0f);
                    if (n >= 1)
                        suffix = utf (" · encore ≈ ") + juce::String (n) + " s";
                }
                const auto text = utf ("Grave en convergence (< 50 Hz)") + suffix;
                const auto font = makeUiFont (11.5f * s, true);
                const float bw = font.getStringWidthFloat (text) + 16.0f * s;
                const juce::Rectangle<float> box (plotArea.getRight() - 10.0f * s - bw, plotArea.getY() + 8.0f * s, bw, 20.0f * s);
                g.setColour (Palette::amber.withAlpha (0.18f));
                g.fillRoundedRectangle (box, 8.0f * s);
                g.setColour (Palette::amber);
                g.setFont (font);
                drawBoxedText (g, text, box, juce::Justification::centred);
            }
        }
        return;
    }

    // Reached when there is no valid record. The text is empty while a first test is running
    // without a latency problem, and the plot then stays blank.
    const auto status = getStatusText();
    if (status.isNotEmpty())
    {
        g.setColour (Palette::textDim);
        g.setFont (makeUiFont (15.0f * s, true));
        g.drawFittedText (status, whole (plotArea), juce::Justification::centred, 3);
    }
}
