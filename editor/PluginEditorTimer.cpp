/*
 * Keeps the editor in step with the processor by polling: each timer tick advances the fold
 * animation, adapts columns and buttons, then reads the meters. Meter values pass through a
 * snapshot of texts and pixel positions, and the difference between the last snapshot and the new
 * one decides which areas are repainted. Texts change more slowly than bars, so both keep their
 * own copies of the levels. The rest switches view mode, analysis and rack page, where the state
 * has to be set before the layout calls that read it.
 */
#include "editor/PluginEditor.h"

#include "analysis/AnalysisPanel.h"

#include "editor/Formatters.h"
#include "editor/LevelBars.h"
#include "editor/UiFonts.h"
#include "editor/UpdateNotice.h"
#include "processor/Parameters.h"

#include <cstdio>

void PluginEditor::timerCallback()
{
    // A wrapping 32-bit millisecond count: unsigned differences such as now - foldStartMs stay
    // right across the wrap.
    const auto now = juce::Time::getMillisecondCounter();

    if (updateNotice->poll())
        resized();

    // While fades run the display's pace drives the hosted editors; the timer steps in after
    // 20 ms without an update.
    if (! animating || now - lastHostedUpdateMs > 19)
        updateHostedEditors();

    // Folding applies to the chain tab in FOCUS and RACK alone; opening a rack page or enlarging
    // the analysis sends the goal back to 0, so the cards unfold with the same animation.
    const float foldGoal = (folded && processor.viewMode >= 2 && openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged()) ? 1.0f : 0.0f;
    // The faster rate lasts as long as something moves. The timer is restarted just when the rate
    // changes, with whole milliseconds: 16 ms for 60 Hz, 33 ms for 30 Hz.
    const int rate = (animating || foldProgress != foldGoal) ? 60 : 30;
    if (rate != timerHz)
    {
        timerHz = rate;
        startTimer (1000 / rate);
    }

    if (foldProgress != foldGoal)
    {
        // A start time of 0 means no fold is running. If the goal flips halfway, the animation
        // restarts from the progress reached, so the cards turn round without a jump.
        if (foldStartMs == 0 || foldTarget != foldGoal)
        {
            foldStartMs = now;
            foldFrom = foldProgress;
            foldTarget = foldGoal;
        }
        const float t = juce::jlimit (0.0f, 1.0f, (float) (now - foldStartMs) / 250.0f);
        if (t < 1.0f)
        {
            // Cubic ease-out, quick at first and slow at the end: 125 ms into a fold from 0 to 1,
            // t is 0.5 and the progress is already 0.875.
            const float e = 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t);
            foldProgress = foldFrom + (foldGoal - foldFrom) * e;
        }
        else
        {
            // The exact goal is stored, not a computed neighbour, because the != test above is
            // what ends the animation and lets the timer slow down.
            foldProgress = foldGoal;
            foldStartMs = 0;
        }
        layoutDirty = true;
        layoutColumns();
        resized();
        repaint();
    }

    bool column2Used = false;
    int mask = 0;
    for (int i = 0; i < numTopLevelSlots; ++i)
        if (! isSlotEmpty (i))
        {
            // One bit per occupied slot, so a single comparison below detects any unit added or
            // removed: slots 0 and 8 give 257. Slots from 8 on belong to the second column.
            mask |= 1 << i;
            column2Used = column2Used || i >= 8;
        }

    // A unit in the second column opens that column by itself and widens the editor to at least
    // 1100. It closes again once it is empty and the first column has room; while the first is
    // full it stays, so there is still a place for the next unit.
    if (column2Used && ! processor.cols2)
    {
        processor.cols2 = true;
        if (getWidth() < 1100)
            setSize (1100, getHeight());
        layoutColumns();
        resized();
        repaint();
    }
    else if (! column2Used && processor.cols2 && ! isFirstColumnFull())
    {
        setSecondColumn (false);
    }

    // Column layout is redone on a change of occupancy or of the column button's availability, not
    // on every tick.
    if (mask != usedSlotMask)
    {
        usedSlotMask = mask;
        layoutColumns();
        resized();
    }
    else if (isColumnButtonAvailable() != columnButton.isVisible())
    {
        layoutColumns();
        resized();
    }

    // The second column cannot be switched off while it still holds a unit.
    columnButton.setEnabled (! (processor.cols2 && column2Used));

    const int m = getMeterModeIndex();
    rmsButton.setToggleState (m == 0, juce::dontSendNotification);
    lufsButton.setToggleState (m == 1, juce::dontSendNotification);
    peakButton.setToggleState (m == 2, juce::dontSendNotification);
    meterModeSegments.syncToSelection (true);

    undoButton.setEnabled (processor.getNumUndoSteps() > 0);
    redoButton.setEnabled (processor.getNumRedoSteps() > 0);

    const int ab = processor.getActiveAbSlot();
    // The slot last drawn is kept as a property of the button, which limits repaints to real
    // changes. A missing property counts as slot 0.
    if ((int) abButton.getProperties().getWithDefault ("abActive", 0) != ab)
    {
        abButton.getProperties().set ("abActive", ab);
        abButton.repaint();
    }

    const bool learning = processor.learnOn.load();
    learnButton.setToggleState (learning, juce::dontSendNotification);
    const juce::String learnText = learning ? "STOP" : "LEARN";
    if (learnButton.getButtonText() != learnText)
        learnButton.setButtonText (learnText);
    const juce::String learnTip = learning
                                      ? (processor.learnConverged.load() ? juce::String::fromUTF8 ("Learn : convergé, arrêt automatique…")
                                                                         : juce::String::fromUTF8 ("Learn : mesure en cours… joue le passage le plus représentatif. Arrêt automatique à la convergence."))
                                      : juce::String::fromUTF8 ("Learn arrêté : les gains de compensation sont figés. Clique pour lancer la mesure.");
    // The tooltip is compared with the last one set, since this code runs on every tick.
    if (learnTip != cachedLearnTooltip)
    {
        cachedLearnTooltip = learnTip;
        learnButton.setTooltip (learnTip);
    }

    // The parameter is a float, on above 0.5; without a pointer to it the bypass counts as off.
    // The whole editor is repainted once per change.
    const bool bypassed = globalBypassValue != nullptr && globalBypassValue->load() > 0.5f;
    bypassButton.setToggleState (bypassed, juce::dontSendNotification);
    if (bypassed != globalBypassShown)
    {
        globalBypassShown = bypassed;
        repaint();
    }

    // Decided before the cards and meters are refreshed so that one tick uses one answer. The
    // period is counted in ticks, not in milliseconds.
    levelTextsDue = timerTicks++ % ticksPerLevelText == 0;
    if (openRackStage < 0)
        for (auto& card : cards)
            card->refresh();
    else
        refreshRackPage();
    if (processor.anOpen && getHeight() >= 600)
        analysisPanel->refresh (true);

    // A figure that changes on every block cannot be read: the CPU load shown is refreshed
    // twice a second, and the line around it is not repainted in between.
    if (shownCpuLoadMs == 0 || now - shownCpuLoadMs >= 500)
    {
        shownCpuLoad = processor.cpuLoad.load();
        // 0 is reserved for a load not read yet, so a counter that happens to be 0 is stored as 1.
        shownCpuLoadMs = juce::jmax (now, (juce::uint32) 1);
    }

    const int mode = getMeterModeIndex();
    shownChainLevels = {readMeter (processor.inputMeter, mode), readMeter (processor.outputMeter, mode)};
    for (int i = 0; i < 2; ++i)
        updatePeakHold (shownChainLevels[(size_t) i], i);
    // Bars follow every tick, figures just the due ones. The first pass fills the texts
    // regardless, so that the first snapshot holds measured values.
    if (levelTextsDue || ! metersRead)
    {
        textChainLevels = shownChainLevels;
        textPeakHold = {peakHold[0], peakHold[1]};
        const auto* meter = processor.getProgramMeter();
        const auto read = [] (const std::atomic<float>* v, float fallback)
        {
            const float x = v != nullptr ? v->load() : fallback;
            return std::isfinite (x) ? x : fallback;
        };
        // The order matters: makeMetersShown picks its thresholds by index, with true peak at 3
        // and loudness range at 4. A missing meter or a non-finite value gives the fallback, which
        // is displayed as not measured.
        shownLoudness = {read (meter ? &meter->momentaryLufs : nullptr, -120.0f), read (meter ? &meter->shortTermLufs : nullptr, -120.0f),
            read (meter ? &meter->integratedLufs : nullptr, -120.0f), read (meter ? &meter->truePeakDb : nullptr, -120.0f),
            read (meter ? &meter->loudnessRangeLu : nullptr, 0.0f)};
    }
    metersRead = true;

    // The meters repaint only the part whose text or bar changed.
    const auto shown = makeMetersShown (mode);
    const auto status = processor.getStatusMessage();
    const bool statusChanged = status != shownStatus;
    if (statusChanged)
        shownStatus = status;
    // The old snapshot has to be compared before it is replaced on the next line; the other way
    // round no difference would ever be found.
    repaintMeters (metersShown, shown, statusChanged, status.isNotEmpty());
    metersShown = shown;
    updateLevelConnectors();
    lastLevelRepaints = levelRepaints.take();
    for (const auto& area : lastLevelRepaints)
        repaint (area);
}

namespace
{
// Formats into a fixed buffer without allocating. The array starts zeroed, so equal texts compare
// equal over all 16 bytes; a longer text is cut and still terminated. Non-finite input becomes
// -999.0.
std::array<char, 16> fixedText (double v, const char* format = "%.1f")
{
    std::array<char, 16> text{};
    std::snprintf (text.data(), text.size(), format, std::isfinite (v) ? v : -999.0);
    return text;
}
} // namespace

PluginEditor::MetersShown PluginEditor::makeMetersShown (int mode) const
{
    MetersShown m;
    m.mode = mode;
    m.width = getWidth();
    m.height = getHeight();
    // Positions are counted along the longer of the two bar directions, so a step visible on the
    // larger meter is not rounded away.
    const float barPixels = juce::jmax (layoutRects.levelStripArea.getWidth(), layoutRects.sideMeterAreas[0].getHeight());
    for (size_t i = 0; i < 2; ++i)
    {
        const float level = shownChainLevels[i], hold = peakHold[i];
        const float textLevel = textChainLevels[i], textHold = textPeakHold[i];
        // At or below -99 dB the text is the marker "-i". It cannot be mistaken for a negative
        // number, where a digit follows the sign; repaintMeters turns it back into the silence
        // text.
        m.value[i] = textLevel <= -99.0f ? FixedText{'-', 'i'} : fixedText (textLevel);
        m.hold[i] = textHold <= -99.0f ? FixedText{'-', 'i'} : fixedText (textHold);
        m.holdTextState[i] = textHold > -1.0f ? 1 : 0;
        m.barPixel[i] = (int) std::floor (levelBarProportion (level) * barPixels);
        m.holdPixel[i] = (int) std::floor (levelBarProportion (hold) * barPixels);
        // Two thresholds packed into one number: -0.5 dB gives 3, -20 dB gives 1 and -70 dB gives
        // 0. A crossing is noticed even if the mark stays on the same pixel.
        m.holdState[i] = (hold > -1.0f ? 2 : 0) + (hold > -60.0f ? 1 : 0);
    }
    for (size_t i = 0; i < 5; ++i)
    {
        const float v = shownLoudness[i];
        // Each figure has its own floor for "not measured": -99 for true peak, 0 for loudness
        // range, -69.9 for the three loudness values.
        const bool measured = i == 3 ? v > -99.0f : (i == 4 ? v > 0.0f : v > -69.9f);
        m.loudness[i] = measured ? fixedText (v) : FixedText{'-'};
        // The warning flag sits in the last byte, behind the terminator, so it alters the
        // comparison but not the text. Thus -1.02 and -0.98, both printed as "-1.0", still differ.
        if (i == 3 && measured && v > -1.0f)
            m.loudness[i][15] = 'w';
    }
    const float in = textChainLevels[0], out = textChainLevels[1];
    // The difference between output and input means nothing with silence on either side, so it
    // then reads 0.0.
    m.info[0] = fixedText ((in > -99.0f && out > -99.0f) ? out - in : 0.0f);
    const double rate = processor.getPreparedSampleRate();
    // Samples to milliseconds: 480 samples at 48000 Hz give 10.0. Before a sample rate is known
    // the figure is 0.0.
    m.info[1] = fixedText (rate > 0.0 ? processor.chainLatency.load() * 1000.0 / rate : 0.0);
    const float load = shownCpuLoadMs != 0 ? shownCpuLoad : processor.cpuLoad.load();
    m.info[2] = fixedText (std::isfinite (load) ? load * 100.0 : 0.0);
    m.skipped = (juce::int64) processor.skippedBlocks.load();
    return m;
}

// Collects the rectangles touched by the change from one snapshot to the next; timerCallback hands
// them to repaint. Each is rounded outward, grown by one pixel for smoothed edges and clipped to
// the editor.
void PluginEditor::repaintMeters (const MetersShown& before, const MetersShown& now, bool statusChanged, bool statusShown)
{
    const auto bounds = getLocalBounds();
    const auto add = [this, &bounds] (juce::Rectangle<float> r)
    {
        // A meter that this layout does not show has an empty place.
        if (! r.isEmpty())
            levelRepaints.add (r.getSmallestIntegerContainer().expanded (1).getIntersection (bounds));
    };
    // After a change of mode or size the old positions say nothing about the new layout, so whole
    // areas are added.
    const bool everything = before.mode != now.mode || before.width != now.width || before.height != now.height;
    const float s = getUiScale();
    const auto strip = layoutRects.levelStripArea;
    // A number changes within the wider of its old and new texts, not across its whole place:
    // the places are sized for the widest values, and most of them is empty.
    const auto textSpan = [] (juce::Rectangle<float> box, const juce::Font& font, const juce::String& a, const juce::String& b, bool fromRight)
    {
        // With texts 20 and 26 wide in a box of 60, the span is 30 wide: the wider text plus a
        // margin of 4, never beyond the box. Using the new text alone would leave remains of a
        // longer old one.
        const float w = juce::jmin (box.getWidth(), juce::jmax (font.getStringWidthFloat (a), font.getStringWidthFloat (b)) + 4.0f);
        return fromRight ? box.withLeft (box.getRight() - w) : box.withWidth (w);
    };
    const auto levelText = [] (const FixedText& t)
    { return t[0] == '-' && t[1] == 'i' ? formatLevelValue (LoudnessMeter::silenceDb) : juce::String (t.data()); };
    const auto loudnessText = [] (const FixedText& t)
    { return t[0] == '-' && t[1] == 0 ? juce::String::fromUTF8 ("–") : juce::String (t.data()); };

    // Beside the analysis the info line stands right-aligned in its place, in the strip
    // left-aligned.
    const bool besideAnalysis = ! layoutRects.sideMeterAreas[0].isEmpty();
    const auto infoWidth = [this, besideAnalysis, statusShown]
    {
        const auto font = besideAnalysis ? layoutAnalysisLine().font : layoutStripColumn (statusShown).infoFont;
        return font.getStringWidthFloat (makeInfoText (juce::String::fromUTF8 (besideAnalysis ? "  ·  " : "   ·   ")));
    };

    // The status text takes part in the layout of the strip's right side, so when it changes that
    // side is repainted whole.
    if (statusChanged || everything)
    {
        shownInfoWidth = infoWidth();
        // The meter rows fill the left 56 % of the strip inside its margins. At scale 1 a strip
        // 828 wide has 800 inside, and the part added starts 462 from its left edge.
        if (! strip.isEmpty())
            add (strip.withTrimmedLeft (14.0f * s + 0.56f * juce::jmax (strip.getWidth() - 28.0f * s, 0.0f)));
        add (layoutRects.loudnessArea);
    }
    else
    {
        if (before.info != now.info || before.skipped != now.skipped)
        {
            // The old text is no longer available here, so its width is remembered in
            // shownInfoWidth. The wider of both is repainted, which also clears the end of a
            // longer old line.
            const float width = infoWidth();
            const auto box = getInfoTextArea (statusShown);
            const float w = juce::jmin (box.getWidth(), juce::jmax (width, shownInfoWidth) + 4.0f);
            shownInfoWidth = width;
            add (besideAnalysis ? box.withLeft (box.getRight() - w) : box.withWidth (w));
        }
        if (before.loudness != now.loudness && loudnessReadoutArea.getWidth() > 0.0f && loudnessReadoutArea.getHeight() > 0.0f)
        {
            const auto column = layoutStripColumn (statusShown);
            // Readouts run together in one line shift when one of them changes width, so they are
            // repainted together; separate cells are handled one by one.
            if (strip.isEmpty() || column.readoutsAsLine)
                add (loudnessReadoutArea);
            else
                for (size_t i = 0; i < 4; ++i)
                    if (before.loudness[i] != now.loudness[i])
                    {
                        const auto area = getLoudnessValueArea (column.readouts, (int) i);
                        add (textSpan (area, makeUiFont (juce::jmax (0.62f * area.getHeight(), 13.0f), true), loudnessText (before.loudness[i]), loudnessText (now.loudness[i]), false));
                    }
        }
    }

    for (size_t i = 0; i < 2; ++i)
    {
        const bool changed = everything || before.value[i] != now.value[i] || before.hold[i] != now.hold[i] || before.barPixel[i] != now.barPixel[i]
                             || before.holdPixel[i] != now.holdPixel[i] || before.holdState[i] != now.holdState[i] || before.holdTextState[i] != now.holdTextState[i];
        if (! changed)
            continue;
        add (layoutRects.sideMeterAreas[i]);
        if (strip.isEmpty())
            continue;
        // Two rows share the strip: each takes 42 % of the inner height and the second starts at
        // 52 %. With a strip 100 high at scale 1 they begin 8 and 51.68 below its top.
        const float x = strip.getX() + 14.0f * s, y = strip.getY() + 8.0f * s;
        const float iw = juce::jmax (strip.getWidth() - 28.0f * s, 0.0f), ih = juce::jmax (strip.getHeight() - 16.0f * s, 0.0f);
        const auto row = layoutStripRow (x, y + (i == 0 ? 0.0f : 0.52f * ih), 0.56f * iw, 0.42f * ih);
        if (everything)
        {
            add (row.label.getUnion (row.hold).getUnion (row.bar));
            continue;
        }
        if (before.value[i] != now.value[i])
            add (textSpan (row.value, row.valueFont, levelText (before.value[i]), levelText (now.value[i]), true));
        if (before.hold[i] != now.hold[i] || before.holdTextState[i] != now.holdTextState[i])
        {
            add (textSpan (row.hold, row.smallFont, holdReadout (levelText (before.hold[i])), holdReadout (levelText (now.hold[i])), false));
        }
        // The bar changes between its old and new level, the hold mark at its two places.
        const float scaleToBar = row.bar.getWidth() / juce::jmax (1.0f, strip.getWidth());
        // Stored positions are scaled from the strip's width to the bar's. With a strip of 800 and
        // a bar of 400, positions 300 and 310 give a span from 147 to 158.5 along the bar,
        // including 3 pixels of margin at both ends.
        const auto span = [&row, scaleToBar] (int a, int b)
        {
            const float x0 = row.bar.getX() + (float) juce::jmin (a, b) * scaleToBar - 3.0f;
            const float x1 = row.bar.getX() + (float) (juce::jmax (a, b) + 1) * scaleToBar + 3.0f;
            return juce::Rectangle<float> (x0, row.bar.getY() - 1.0f, x1 - x0, row.bar.getHeight() + 2.0f);
        };
        if (before.barPixel[i] != now.barPixel[i])
            add (span (juce::jmax (before.barPixel[i], 0), juce::jmax (now.barPixel[i], 0)));
        if (before.holdPixel[i] != now.holdPixel[i] || before.holdState[i] != now.holdState[i])
        {
            // Two small areas instead of one span, so that a hold mark falling far does not
            // repaint everything between its places.
            add (span (before.holdPixel[i], before.holdPixel[i]));
            add (span (now.holdPixel[i], now.holdPixel[i]));
        }
    }
}

int PluginEditor::getMeterModeIndex() const noexcept
{
    // The result is a valid mode even without the parameter: 0 for RMS, 1 for loudness, 2 for
    // peak. Fractions are cut, so 1.9 gives 1.
    const float v = measureValue != nullptr ? measureValue->load() : 0.0f;
    return std::isfinite (v) ? juce::jlimit (0, 2, (int) v) : 0;
}

float PluginEditor::readMeter (const LoudnessMeter& meter, int mode) noexcept
{
    const float v = mode == 1 ? meter.loudnessLufs.load() : (mode == 2 ? meter.peakDb.load() : meter.rmsDb.load());
    return std::isfinite (v) ? v : LoudnessMeter::silenceDb;
}

float PluginEditor::readUnitMeter (const UnitRecord& unit, bool output, int mode) noexcept
{
    // A unit without a learner has no meters and reads as silent.
    const auto* learner = unit.getLearner();
    if (learner == nullptr)
        return LoudnessMeter::silenceDb;
    return readMeter (output ? learner->getOutputMeter() : learner->getInputMeter(), mode);
}

//==============================================================================
void PluginEditor::setViewMode (int mode, int previous)
{
    // Modes as the buttons below use them: 0 is compact, 2 FOCUS, 3 RACK. A negative previous mode
    // is treated like a change of RACK state, so no hosted editor starts out shown.
    expanded = mode > 1;
    if (mode == 0)
    {
        // The focused card lets go of its hosted editor before the processor closes all embedded
        // ones.
        if (focusedCard >= 0)
            cards[(size_t) focusedCard]->setHostedEditorShown (false);
        focusedCard = -1;
        layoutDirty = true;
        processor.closeAllEmbeddedEditors();
        // The growth made for hosted editors is forgotten along with the editors, so the next
        // expanded view measures afresh, and the editor returns to its earlier size.
        widestGrownFor = 0;
        grownOnce = false;
        loadsSettled = false;
        restoreSizeBeforeGrowth();
    }
    else if (previous < 0 || previous == 3 || mode == 3)
    {
        // Into or out of RACK, no editor is shown to begin with.
        for (auto& card : cards)
            card->setHostedEditorShown (false);
        focusedCard = -1;
        layoutDirty = true;
    }

    for (auto& card : cards)
        if (card->expanded != expanded)
        {
            card->expanded = expanded;
            card->resized();
            card->refresh();
            card->repaint();
        }

    updateViewModeButtons();
    layoutColumns();
    if (mode > 1)
        growForHostedEditors();
    resized();
    repaint();
}

void PluginEditor::updateViewModeButtons()
{
    // The buttons read processor.viewMode, not the argument of setViewMode, so the processor must
    // already hold the new mode when that is called.
    compactButton.setToggleState (processor.viewMode == 0, juce::dontSendNotification);
    focusButton.setToggleState (processor.viewMode == 2, juce::dontSendNotification);
    rackButton.setToggleState (processor.viewMode == 3, juce::dontSendNotification);
    hideHeaderButton.setToggleState (processor.hideHeader, juce::dontSendNotification);
    viewModeSegments.syncToSelection (true);
}

void PluginEditor::setAnalysisOpen (bool open)
{
    processor.anOpen = open;
    // Comes before the refresh, because it prepares the engine and shows the panel the refresh
    // works on.
    updateAnalysisVisibility();
    if (open && getHeight() >= 600)
        analysisPanel->refresh (false);
    if (constructed)
        resized();
    repaint();
}

void PluginEditor::updateAnalysisVisibility()
{
    // Open and shown are different things: below a height of 600 the analysis stays switched on
    // but is hidden and its engine released. This has to run again when the height crosses that
    // limit.
    const bool shown = processor.anOpen && getHeight() >= 600;
    auto& engine = processor.analysisEngine;
    if (analysisPanel != nullptr && analysisPanel->isVisible() != shown)
        analysisPanel->setVisible (shown);
    if (shown)
    {
        // The engine is prepared and a rebuild requested before active is set, so whoever sees the
        // flag finds the buffers ready. An engine already active keeps its data.
        if (! engine.active.load())
        {
            engine.prepare();
            engine.rebuildPending.store (true);
        }
        engine.active.store (true);
    }
    else
    {
        // Hiding the analysis also ends a requested test signal. The exchange reads and clears the
        // request in one step, and a rebuild follows just if there was one.
        if (processor.testRequested.exchange (false))
            engine.rebuildPending.store (true);
        // The rings and levels (some 65 MB) are held only while the analysis shows.
        engine.release();
    }

    // During construction this can run before the cards exist, when there is nothing to lay out.
    if (cards[0] != nullptr)
        layoutColumns();

    // The buttons show the user's choice, even if the window is too low for the analysis; the
    // tooltip then explains why it is not visible.
    mixButton.setToggleState (! processor.anOpen, juce::dontSendNotification);
    analyseButton.setToggleState (processor.anOpen, juce::dontSendNotification);
    analysisModeSegments.syncToSelection (true);

    const auto tip = (processor.anOpen && getHeight() < 600)
                         ? juce::String::fromUTF8 ("Mode Analyse : analyse repliée, agrandis la fenêtre en hauteur pour l'afficher")
                         : juce::String::fromUTF8 ("Mode Analyse : l'analyse complète (fréquence, phase, délai de groupe, harmoniques, STORE, export, signaux de test)");
    if (analyseButton.getTooltip() != tip)
        analyseButton.setTooltip (tip);
}

void PluginEditor::closeRackView()
{
    // -1 means no rack page. It is set ahead of the layout calls, and from the next tick
    // timerCallback refreshes the cards again instead of the page.
    openRackStage = -1;
    layoutRackPages();
    layoutColumns();
    resized();
    repaint();
}
