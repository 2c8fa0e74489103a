#include "editor/PluginEditor.h"

#include "editor/Formatters.h"
#include "editor/LevelBars.h"
#include "processor/Parameters.h"

void PluginEditor::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();

    if (processor.viewModeReapply.exchange (false))
    {
        // A state restored while the editor is open brings its window size too.
        const int w = juce::jlimit (minWidth, maxWidth, processor.uiW), h = juce::jlimit (minHeight, maxHeight, processor.uiH);
        if (w != getWidth() || h != getHeight())
            setSize (w, h);
        setViewMode (processor.viewMode, -1);
    }

    const float foldGoal = (folded && processor.viewMode >= 2 && openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged()) ? 1.0f : 0.0f;
    const int rate = (animating || foldProgress != foldGoal) ? 60 : 30;
    if (rate != timerHz)
    {
        timerHz = rate;
        startTimer (1000 / rate);
    }

    if (foldProgress != foldGoal)
    {
        if (foldStartMs == 0 || foldTarget != foldGoal)
        {
            foldStartMs = now;
            foldFrom = foldProgress;
            foldTarget = foldGoal;
        }
        const float t = juce::jlimit (0.0f, 1.0f, (float) (now - foldStartMs) / 250.0f);
        if (t < 1.0f)
        {
            const float e = 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t);
            foldProgress = foldFrom + (foldGoal - foldFrom) * e;
        }
        else
        {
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
            mask |= 1 << i;
            column2Used = column2Used || i >= 8;
        }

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

    columnButton.setEnabled (! (processor.cols2 && column2Used));

    auto& tree = processor.getParameterTree();
    const int m = getMeterModeIndex();
    rmsButton.setToggleState (m == 0, juce::dontSendNotification);
    lufsButton.setToggleState (m == 1, juce::dontSendNotification);
    peakButton.setToggleState (m == 2, juce::dontSendNotification);
    meterModeSegments.syncToSelection (true);

    undoButton.setEnabled (processor.getNumUndoSteps() > 0);
    redoButton.setEnabled (processor.getNumRedoSteps() > 0);

    const int ab = processor.getActiveAbSlot();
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
    if (learnTip != cachedLearnTooltip)
    {
        cachedLearnTooltip = learnTip;
        learnButton.setTooltip (learnTip);
    }

    const auto* bypassRaw = tree.getRawParameterValue (ParameterIds::globalBypass);
    const bool bypassed = bypassRaw != nullptr && bypassRaw->load() > 0.5f;
    bypassButton.setToggleState (bypassed, juce::dontSendNotification);
    if (bypassed != globalBypassShown)
    {
        globalBypassShown = bypassed;
        repaint();
    }

    if (openRackStage < 0)
        for (auto& card : cards)
            card->refresh();
    else
        refreshRackPage();

    // A figure that changes on every block cannot be read: the CPU load shown is refreshed
    // twice a second, and the line around it is not repainted in between.
    if (shownCpuLoadMs == 0 || now - shownCpuLoadMs >= 500)
    {
        shownCpuLoad = processor.cpuLoad.load();
        shownCpuLoadMs = juce::jmax (now, (juce::uint32) 1);
    }

    const int mode = getMeterModeIndex();
    const float levels[] = {readMeter (processor.inputMeter, mode), readMeter (processor.outputMeter, mode)};
    for (int i = 0; i < 2; ++i)
        updatePeakHold (levels[i], i);

    // The meters repaint only the part whose text or bar would change.
    std::array<float, 4> pixels{};
    const auto status = processor.getStatusMessage();
    const std::array<juce::String, 4> signature{makeMeterSignature (mode, levels, pixels), status,
        formatR128Line (processor.getProgramMeter(), false), makeInfoText ({})};
    const auto clip = [this] (juce::Rectangle<float> r)
    { return r.getSmallestIntegerContainer().getIntersection (getLocalBounds()); };
    const auto strip = layoutRects.levelStripArea;
    const float s = getUiScale();
    bool barsMoved = false;
    for (size_t i = 0; i < pixels.size(); ++i)
        barsMoved = barsMoved || std::abs (pixels[i] - shownMeterPixels[i]) >= 1.0f;
    if (signature[0] != meterSignatures[0] || barsMoved)
    {
        if (! strip.isEmpty())
            repaint (clip (strip.withWidth (14.0f * s + 0.56f * juce::jmax (strip.getWidth() - 28.0f * s, 0.0f) + 10.0f * s)));
        repaint (clip (layoutRects.sideMeterAreas[0]));
        repaint (clip (layoutRects.sideMeterAreas[1]));
        shownMeterPixels = pixels;
    }
    if (signature[1] != meterSignatures[1])
    {
        if (! strip.isEmpty())
            repaint (clip (strip.withTrimmedLeft (14.0f * s + 0.56f * juce::jmax (strip.getWidth() - 28.0f * s, 0.0f))));
        repaint (clip (layoutRects.loudnessArea));
    }
    else if (signature[3] != meterSignatures[3])
    {
        repaint (clip (getInfoTextArea (status.isNotEmpty())));
    }
    if (signature[2] != meterSignatures[2] && loudnessReadoutArea.getWidth() > 0.0f && loudnessReadoutArea.getHeight() > 0.0f)
        repaint (clip (loudnessReadoutArea));
    meterSignatures = signature;
}

juce::String PluginEditor::makeMeterSignature (int mode, const float (&levels)[2], std::array<float, 4>& pixels) const
{
    const float barPixels = juce::jmax (layoutRects.levelStripArea.getWidth(), layoutRects.sideMeterAreas[0].getHeight());
    const auto position = [barPixels] (float v)
    { return levelBarProportion (v) * barPixels; };
    juce::String sig;
    sig << mode << "|" << getWidth() << "x" << getHeight();
    for (int i = 0; i < 2; ++i)
    {
        const float hold = peakHold[i];
        sig << "|" << formatLevelValue (levels[i]) << "/" << formatLevelValue (hold) << "/" << (hold > -1.0f ? 1 : 0) << (hold > -60.0f ? 1 : 0);
        pixels[(size_t) (2 * i)] = position (levels[i]);
        pixels[(size_t) (2 * i + 1)] = position (hold);
    }
    return sig;
}

int PluginEditor::getMeterModeIndex() const noexcept
{
    const auto* raw = processor.getParameterTree().getRawParameterValue (ParameterIds::measure);
    const float v = raw != nullptr ? raw->load() : 0.0f;
    return std::isfinite (v) ? juce::jlimit (0, 2, (int) v) : 0;
}

float PluginEditor::readMeter (const LoudnessMeter& meter, int mode) noexcept
{
    const float v = mode == 1 ? meter.loudnessLufs.load() : (mode == 2 ? meter.peakDb.load() : meter.rmsDb.load());
    return std::isfinite (v) ? v : LoudnessMeter::silenceDb;
}

//==============================================================================
void PluginEditor::setViewMode (int mode, int previous)
{
    expanded = mode > 1;
    if (mode == 0 || previous < 0 || previous == 3 || mode == 3)
    {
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
    resized();
    repaint();
}

void PluginEditor::updateViewModeButtons()
{
    compactButton.setToggleState (processor.viewMode == 0, juce::dontSendNotification);
    focusButton.setToggleState (processor.viewMode == 2, juce::dontSendNotification);
    rackButton.setToggleState (processor.viewMode == 3, juce::dontSendNotification);
    hideHeaderButton.setToggleState (processor.hideHeader, juce::dontSendNotification);
    viewModeSegments.syncToSelection (true);
}

void PluginEditor::setAnalysisOpen (bool open)
{
    processor.anOpen = open;
    updateAnalysisVisibility();
    if (constructed)
        resized();
    repaint();
}

void PluginEditor::updateAnalysisVisibility()
{
    const bool shown = processor.anOpen && getHeight() >= 600;
    auto& engine = processor.analysisEngine;
    if (shown)
    {
        // The panel that reads the engine is not part of this editor yet; the capture follows
        // the panel's place so that the panel finds it running when it arrives.
        if (! engine.active.load())
        {
            engine.prepare();
            engine.rebuildPending.store (true);
        }
        engine.active.store (true);
    }
    else
    {
        if (processor.testRequested.exchange (false))
            engine.rebuildPending.store (true);
        engine.active.store (false);
    }

    if (cards[0] != nullptr)
        layoutColumns();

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
    openRackStage = -1;
    layoutRackPages();
    layoutColumns();
    resized();
    repaint();
}
