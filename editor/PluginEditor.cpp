/*
 * Builds the plug-in's main window and keeps its buttons, cards, pages and analysis panel arranged
 * around the processor's state. The view mode, second column, analysis flags and window size are
 * held by the processor and so outlast the window; the tab and the fold state belong to the
 * editor. Most view changes go through layoutColumns(), which decides parents and visibility, and
 * then resized(), which computes bounds from one scale factor. Both rely on the same conditions
 * for folding and enlargement and must keep agreeing on them.
 */
#include "editor/PluginEditor.h"
#include "views/PluginEditorPresetView.h"

#include "analysis/AnalysisPanel.h"

#include "editor/Palette.h"
#include "editor/UpdateNotice.h"
#include "common/platform/ShiftWheelGrab.h"
#include "processor/Parameters.h"

namespace
{
juce::Rectangle<int> toInt (juce::Rectangle<float> r)
{
    // Position and size are rounded separately, so equal widths stay equal wherever they start.
    // For x 10.4 and width 20.4 this gives 10 and 20; rounding the right edge (30.8) instead would
    // give a width of 21.
    const auto x = juce::roundToInt (r.getX()), y = juce::roundToInt (r.getY());
    return {x, y, juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight())};
}

void addTip (juce::Component& c, const juce::String& text)
{
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&c))
        client->setTooltip (text);
    // The text alone would stay hidden: the tooltip window's filter looks for this property. It is
    // set even when the component takes no text, so one that makes up its own tip passes too.
    c.getProperties().set ("tip", true);
}
} // namespace

namespace
{
// Text that the framework draws with no typeface of its own (menus, combo boxes, alerts)
// comes from the default look-and-feel: while any editor is open it is an editor's own, so
// the embedded faces are the only ones shown. Message thread only.
std::vector<HxLookAndFeel*>& openLooks()
{
    // One list for all editors in the process, in order of opening; its last entry is the current
    // default.
    static std::vector<HxLookAndFeel*> looks;
    return looks;
}

void adoptAsDefaultLookAndFeel (HxLookAndFeel& look)
{
    openLooks().push_back (&look);
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
}

void releaseDefaultLookAndFeel (HxLookAndFeel& look)
{
    auto& looks = openLooks();
    looks.erase (std::remove (looks.begin(), looks.end(), &look), looks.end());
    // Editors may close in any order. With A, B and C open, closing B leaves C as the default, and
    // closing C then falls back to A. When the list is empty, nullptr brings back the framework's
    // own look.
    juce::LookAndFeel::setDefaultLookAndFeel (looks.empty() ? nullptr : looks.back());
}
} // namespace

// The parameter values are fetched once as pointers, which spares a lookup by ID at each read. The
// order of the body matters: cards, preset view and analysis panel must exist before the first
// setSize(), because that runs resized(), which dereferences them without a check.
PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , measureValue (p.getParameterTree().getRawParameterValue (ParameterIds::measure))
    , globalBypassValue (p.getParameterTree().getRawParameterValue (ParameterIds::globalBypass))
{
    chainTabButton.setButtonText (juce::String::fromUTF8 ("CHAÎNE"));
    presetsTabButton.setButtonText ("PRESETS");
    mixButton.setButtonText ("MIX");
    analyseButton.setButtonText ("ANALYSE");
    compactButton.setButtonText ("COMPACT");
    focusButton.setButtonText ("FOCUS");
    rackButton.setButtonText ("RACK");
    hideHeaderButton.setButtonText (juce::String::fromUTF8 ("MASQUER L'EN-TÊTE"));
    rmsButton.setButtonText ("RMS");
    lufsButton.setButtonText ("LUFS");
    learnButton.setButtonText ("LEARN");
    bypassButton.setButtonText ("BYPASS");
    undoButton.setButtonText (juce::String::fromUTF8 ("↶"));
    redoButton.setButtonText (juce::String::fromUTF8 ("↷"));
    abButton.setButtonText ("A");

    setLookAndFeel (&lookAndFeel);
    adoptAsDefaultLookAndFeel (lookAndFeel);
    // The editor's own tooltip (version over the logo, loudness range) passes the tooltip filter.
    getProperties().set ("tip", true);
    tooltipWindow.setAlwaysOnTop (false);
    // Each open editor (one per instance) has its own tooltip window: it speaks for its own
    // controls only, or two windows would show the same tip.
    tooltipWindow.setFilter ([this] (juce::Component& c)
        { return HxTooltipWindow::carriesTipProperty (c) && (&c == this || isParentOf (&c)); });

    peakButton.setButtonText (juce::String::fromUTF8 ("CRÊTE"));

    const juce::String meterTips[] = {"Mesure RMS : niveau moyen du signal, la base du gain match",
        juce::String::fromUTF8 ("Mesure LUFS : niveau perçu, pondéré comme l'oreille l'entend"),
        juce::String::fromUTF8 ("Mesure de crête : valeur maximale du signal")};
    juce::TextButton* meterButtons[] = {&rmsButton, &lufsButton, &peakButton};
    // The index k is also the value written to the measure parameter: 0 RMS, 1 LUFS, 2 peak. The
    // order of both arrays is therefore fixed by the parameter.
    for (int k = 0; k < 3; ++k)
    {
        auto* b = meterButtons[k];
        // The button does not toggle itself; a second click on the active measure writes the same
        // value again instead of switching it off.
        b->setClickingTogglesState (false);
        b->onClick = [this, k]
        { setParameterFromControl (ParameterIds::measure, (float) k); };
        b->setTooltip (meterTips[k]);
        addAndMakeVisible (*b);
    }

    learnButton.setColour (juce::TextButton::buttonOnColourId, Palette::amber);
    learnButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
    // Negates the processor's state at the moment of the click, not the button's look, so a
    // display that lags behind cannot reverse the request.
    learnButton.onClick = [this]
    { processor.setLearnActive (! processor.learnOn.load()); };
    addAndMakeVisible (learnButton);

    // Unlike the meter buttons, this one toggles itself before onClick runs, so the callback reads
    // the new state and writes it as 1 or 0.
    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, Palette::amber);
    bypassButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
    bypassButton.setTooltip (juce::String::fromUTF8 ("Bypass global : contourne tout le plug-in. Le signal d'entrée sort retardé de la latence totale, donc le timing ne bouge pas (fondu de 10 ms). Aussi automatisable dans l'hôte."));
    bypassButton.onClick = [this]
    { setParameterFromControl (ParameterIds::globalBypass, bypassButton.getToggleState() ? 1.0f : 0.0f); };
    addAndMakeVisible (bypassButton);

    plusButton.setTooltip (juce::String::fromUTF8 ("Plus : remettre les gains à 0, gérer les plug-ins. Les presets de chaîne ont leur propre onglet PRESETS."));
    plusButton.getProperties().set ("tip", true);
    plusButton.getProperties().set ("chevron", true);
    plusButton.setButtonText ("PLUS");
    plusButton.onClick = [this]
    { showPlusMenu(); };
    addAndMakeVisible (plusButton);
    updateNotice = std::make_unique<UpdateNotice> (*this, plusButton);
    refreshUpdateBanner();

    chainTabButton.setClickingTogglesState (false);
    presetsTabButton.setClickingTogglesState (false);
    chainTabButton.getProperties().set ("seg", "l");
    presetsTabButton.getProperties().set ("seg", "r");
    chainTabButton.onClick = [this]
    { setTab (EditorTab::chain); };
    presetsTabButton.onClick = [this]
    { setTab (EditorTab::presets); };
    chainTabButton.setTooltip (juce::String::fromUTF8 ("Liste des plug-ins de la chaîne"));
    // The presets page is a view of its own that this editor does not hold yet.
    presetsTabButton.setTooltip (juce::String::fromUTF8 ("Enregistrer, charger, renommer et supprimer des chaînes (presets)"));
    addAndMakeVisible (chainTabButton);
    addAndMakeVisible (presetsTabButton);

    columnButton.setTooltip (juce::String::fromUTF8 ("Ajoute une 2e colonne : 8 emplacements de plus (16 plug-ins au total). Retirer la colonne n'est possible que si ses 8 emplacements sont vides."));
    columnButton.onClick = [this]
    { setSecondColumn (! processor.cols2); };
    addAndMakeVisible (columnButton);

    undoButton.setTooltip (juce::String::fromUTF8 ("Annuler la dernière modification (ajout, retrait, permutation, gain, bypass, LEARN)"));
    undoButton.onClick = [this]
    {
        if (! processor.undo())
            processor.setStatusMessage (juce::String::fromUTF8 ("Rien à annuler."));
    };
    redoButton.setTooltip (juce::String::fromUTF8 ("Rétablir"));
    redoButton.onClick = [this]
    {
        if (! processor.redo())
            processor.setStatusMessage (juce::String::fromUTF8 ("Rien à rétablir."));
    };
    abButton.setTooltip (juce::String::fromUTF8 ("Comparaison A/B : bascule entre deux chaînes complètes (B démarre comme copie de A)"));
    abButton.onClick = [this]
    { processor.switchAB(); };
    undoButton.getProperties().set ("icon", "undo");
    redoButton.getProperties().set ("icon", "redo");
    abButton.getProperties().set ("abActive", 0);
    addAndMakeVisible (undoButton);
    addAndMakeVisible (redoButton);
    addAndMakeVisible (abButton);

    mixButton.setClickingTogglesState (false);
    analyseButton.setClickingTogglesState (false);
    mixButton.setTooltip (juce::String::fromUTF8 ("Mode Mix : la chaîne, les niveaux, Learn et la ligne R128 ; l'analyse est repliée"));
    analyseButton.setTooltip (juce::String::fromUTF8 ("Mode Analyse : l'analyse complète (fréquence, phase, délai de groupe, harmoniques, STORE, export, signaux de test)"));
    mixButton.onClick = [this]
    {
        // A click on the mode already in force does nothing, here and in the Analyse button below.
        if (processor.anOpen)
            setAnalysisOpen (false);
    };
    analyseButton.onClick = [this]
    {
        if (! processor.anOpen)
            setAnalysisOpen (true);
    };
    addAndMakeVisible (mixButton);
    addAndMakeVisible (analyseButton);

    meterModeSegments.setSegments (*this, {&rmsButton, &lufsButton, &peakButton});
    analysisModeSegments.setSegments (*this, {&mixButton, &analyseButton});

    for (int i = 0; i < numTopLevelSlots; ++i)
    {
        // Each slot gets its card at once, including those of a hidden second column, because the
        // layout indexes the array without null checks. Branch -1 marks a place in the main chain
        // rather than inside a rack.
        cards[(size_t) i] = std::make_unique<UnitView> (*this, PluginLocation{i, -1, 0}, false);
        addAndMakeVisible (*cards[(size_t) i]);
    }
    presetView = std::make_unique<PresetView> (*this);
    // Added hidden; layoutColumns() shows it while the presets tab is chosen, no rack page is open
    // and the analysis is not enlarged.
    addChildComponent (*presetView);

    analysisPanel = std::make_unique<AnalysisPanel> (*this);
    analysisPanel->onEnlarge = [this] (bool on)
    { setAnalysisEnlarged (on); };
    addChildComponent (*analysisPanel);

    createRackPages();
    layoutColumns();

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // A size restored from a document is only loosely checked there: hold it to the real limits.
    processor.uiW = juce::jlimit (minWidth, maxWidth, processor.uiW);
    processor.uiH = juce::jlimit (minHeight, maxHeight, processor.uiH);
    setSize (processor.uiW, processor.uiH);
    // From here on resized() records the window's size in the processor. Before this point a
    // sizing pass must not do so, or it would overwrite the restored size before it is applied.
    constructed = true;

    processor.analysisEngine.setChannelMode (processor.anChan);
    // The restored flag takes the same path as a click on Mix or Analyse.
    setAnalysisOpen (processor.anOpen);

    const juce::String viewTips[] = {"Affichage compact : une ligne par plug-in",
        juce::String::fromUTF8 ("Mode FOCUS, cartes développées : un clic sur une carte ouvre l'interface réelle du plug-in (une seule à la fois) ; un second clic la referme. Les interfaces déjà ouvertes restent en mémoire : réouverture sans attente"),
        juce::String::fromUTF8 ("Mode RACK, cartes développées avec TOUTES les interfaces de plug-in affichées en permanence. Chaque interface animée coûte du CPU (environ 12 % d'un cœur pour une interface FabFilter) : surveille le CPU en pied de fenêtre")};
    juce::TextButton* viewButtons[] = {&compactButton, &focusButton, &rackButton};
    // The stored mode numbers are 0 for compact, 2 for focus and 3 for rack; no button stands for
    // 1. The layout tests for 2 or more to recognise expanded cards, so a new mode's number
    // decides which layout it gets.
    const int viewModes[] = {0, 2, 3};
    for (int k = 0; k < 3; ++k)
    {
        viewButtons[k]->setClickingTogglesState (false);
        // A copy for the callback to capture, since the array is gone by the time of a click.
        const int mode = viewModes[k];
        viewButtons[k]->onClick = [this, mode]
        { setViewModeFromButton (mode); };
        addTip (*viewButtons[k], viewTips[k]);
        addAndMakeVisible (*viewButtons[k]);
    }
    compactButton.setToggleState (true, juce::dontSendNotification);
    viewModeSegments.setSegments (*this, {&compactButton, &focusButton, &rackButton});

    hideHeaderButton.setClickingTogglesState (false);
    hideHeaderButton.setToggleState (processor.hideHeader, juce::dontSendNotification);
    hideHeaderButton.onClick = [this]
    {
        processor.hideHeader = ! processor.hideHeader;
        hideHeaderButton.setToggleState (processor.hideHeader, juce::dontSendNotification);
        // Marked before resized(), so that the card layout run from there already sees it; the
        // window's size has not changed and would not call for a new layout by itself.
        layoutDirty = true;
        resized();
    };
    addTip (hideHeaderButton, juce::String::fromUTF8 ("Masque la bande d'en-tête (nom, BYP, gain, Learn) des cartes dont l'interface du plug-in est affichée : les interfaces sont collées. Les réglages de la bande réapparaissent en décochant"));
    addChildComponent (hideHeaderButton);

    foldChevron.onClick = [this]
    {
        // The click flips the target alone. The layout follows foldProgress, which is not touched
        // here, so the header does not jump to its folded height at once.
        folded = ! folded;
        foldStartMs = 0;
        layoutDirty = true;
        layoutColumns();
        resized();
        repaint();
    };
    addTip (foldChevron, juce::String::fromUTF8 ("Replie la ligne CHAÎNE / PRESETS / COMPACT / FOCUS / RACK pour gagner de la place ; la flèche la réaffiche"));
    addChildComponent (foldChevron);

    // The false leaves ownership with the editor: cardContent is its member and must not be
    // deleted by the viewport.
    cardViewport.setViewedComponent (&cardContent, false);
    cardViewport.setScrollBarsShown (true, false, false, false);
    addChildComponent (cardViewport);
    cardViewport.onVisibleAreaChanged = [this] (const juce::Rectangle<int>&)
    { onCardsScrolled(); };
    cardViewport.onWheel = [this] (float notches)
    { scrollCards (notches); };

    vblank = std::make_unique<juce::VBlankAttachment> (this, [this] { onVBlank(); });
    platform::shiftwheel::addEditor (this);
    processor.onEmbeddedEditorClosing = [this] (int key)
    { onEmbeddedEditorClosing (key); };

    updateViewModeButtons();
    // The stored mode is applied right here, so a pending request to reapply it is dropped. A new
    // editor starts out compact, which is why mode 0 needs no call and the others are given 0 as
    // their previous mode.
    processor.viewModeReapply.store (false);
    if (processor.viewMode != 0)
        setViewMode (processor.viewMode, 0);

    processor.addChangeListener (this);
    updateNotice->startCheck();
    // 33 ms gives about 30 ticks a second.
    startTimer (33);
}

PluginEditor::~PluginEditor()
{
    // What can still call into the editor is cut off first: timer, wheel hook, screen refresh,
    // scroll callbacks and the processor's closing callback. The embedded editors are closed
    // further down, and a callback from there must not meet an editor half taken apart.
    stopTimer();
    platform::shiftwheel::removeEditor (this);
    vblank.reset();
    cardViewport.onVisibleAreaChanged = nullptr;
    cardViewport.onWheel = nullptr;
    processor.onEmbeddedEditorClosing = nullptr;
    // Grown for the plug-ins' editors, the window opens next time at the user's own size.
    if (grown && sizeBeforeGrowth.x > 0)
    {
        // resized() has been storing the grown size, so the earlier one is put back. A window of
        // 1200 by 800 that grew to 1600 by 1000 is stored as 1200 by 800.
        processor.uiW = sizeBeforeGrowth.x;
        processor.uiH = sizeBeforeGrowth.y;
    }
    closeOwnWindows();
    // Nothing shows the analysis any more: stop a running test signal and the capture, and
    // give its memory back.
    if (processor.testRequested.exchange (false))
        processor.analysisEngine.rebuildPending.store (true);
    // Comes after the test request has been withdrawn above, so the engine is not released with a
    // test signal still asked for.
    processor.analysisEngine.release();
    processor.removeChangeListener (this);
    // The hosted editors may sit inside this editor's cards.
    processor.closeAllEditorWindows();
    // A check still under way is handed over, not waited for: closing stays quick.
    updateNotice.reset();
    // These views and the cards were built with a reference to this editor, so they are destroyed
    // here, while its members still exist.
    presetView.reset();
    analysisPanel.reset();
    for (auto& card : cards)
        card.reset();
    // The look-and-feel is a member and dies with the editor. It has to be detached from the
    // component and then taken off the shared list, or menus of other editors would go on using a
    // destroyed object.
    setLookAndFeel (nullptr);
    releaseDefaultLookAndFeel (lookAndFeel);
}

float PluginEditor::getUiScale() const noexcept
{
    // A window of 1000 by 700 has scale 1. The tighter dimension decides: 1500 by 700 still gives
    // min (1.0, 1.5) = 1, so the sizes derived from it fit both ways.
    return juce::jmin ((float) getHeight() / 700.0f, (float) getWidth() / 1000.0f);
}

void PluginEditor::setParameterFromControl (const juce::String& id, float plainValue)
{
    auto* parameter = processor.getParameterTree().getParameter (id);
    if (parameter == nullptr)
        return;
    // The host expects a value normalised to 0 to 1, and the gesture calls around it mark the
    // click as one complete edit for automation recording.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    parameter->endChangeGesture();
}

void PluginEditor::setViewModeFromButton (int mode)
{
    // Read before it is overwritten, since setViewMode() is told which mode is being left.
    // Choosing the current mode again just refreshes the buttons.
    const int previous = processor.viewMode;
    processor.viewMode = mode;
    if (previous == mode)
        updateViewModeButtons();
    else
        setViewMode (mode, previous);
}

//==============================================================================
void PluginEditor::resized()
{
    numShownConnectors = -1;
    if (constructed)
    {
        processor.uiW = getWidth();
        processor.uiH = getHeight();
    }

    const float width = (float) getWidth(), height = (float) getHeight();
    const float s = getUiScale();
    // The layout consumes the window from top and bottom: y0 is the next free top and R the height
    // still left. Blocks take the smaller of R and what they want and subtract it, so in a window
    // too low the later ones shrink to nothing instead of getting negative heights.
    float x0 = 24.0f * s, W = juce::jmax (width - 48.0f * s, 0.0f), y0 = 0.0f, R = height;
    juce::Rectangle<int> bannerAreas[2];
    const bool enlarged = isAnalysisEnlarged();
    // The fold amount, from 0 (open) to 1 (folded). The conditions repeat those of
    // getHeaderFoldProgress(), which feeds the chevron, and the two must stay alike. Folding also
    // narrows the buttons by up to 12 % through c.
    const float g = (processor.viewMode >= 2 && openRackStage < 0 && tab == EditorTab::chain && ! enlarged) ? foldProgress : 0.0f;
    const float c = 1.0f - 0.12f * g;

    const float H = juce::jmin (R, 72.0f * s * (1.0f - 0.5f * g));
    y0 = H;
    R -= H;

    {
        // At scale 1 the buttons lie 16 px down and are 36 px high in a header of 72 px. Fully
        // folded they lie 8 px down and are about 26 px high (36 × 0.72) in 36 px, so they still
        // fit.
        const float rowY = 16.0f * s * (1.0f - 0.5f * g);
        const float rowH = juce::jmax (36.0f * s * (1.0f - 0.28f * g), 0.0f);
        // F is the free width, used up from the right edge inwards. In an unfolded window of 1000
        // by 700, W is 952: plusButton spans 920 to 976 and, after the 8 px gap, bypassButton ends
        // at 912. When the width runs out, the controls taken last, on the left, are squeezed
        // first.
        float F = W;
        auto take = [&] (juce::Component& comp, float w)
        {
            const float cw = juce::jmin (F, w);
            comp.setBounds (toInt ({x0 + F - cw, rowY, cw, rowH}));
            F -= cw;
        };
        auto gap = [&] (float w)
        { F -= juce::jmin (F, w); };
        take (plusButton, 56.0f * s * c);
        gap (8.0f * s * c);
        take (bypassButton, 74.0f * s * c);
        gap (8.0f * s * c);
        take (learnButton, 84.0f * s * c);
        gap (8.0f * s * c);
        take (peakButton, 68.0f * s * c);
        take (lufsButton, 68.0f * s * c);
        take (rmsButton, 68.0f * s * c);
        // Called once the three buttons have their new bounds, as the group is fitted to them; the
        // same holds for the other two groups.
        meterModeSegments.fitToButtons();
        gap (8.0f * s * c);
        take (analyseButton, 84.0f * s * c);
        take (mixButton, 54.0f * s * c);
        analysisModeSegments.fitToButtons();
        gap (8.0f * s * c);
        take (abButton, 46.0f * s * c);
        gap (8.0f * s * c);
        take (redoButton, 32.0f * s * c);
        gap (8.0f * s * c);
        take (undoButton, 32.0f * s * c);
        // The update banner takes what the logo leaves of this row, else the middle of the next.
        bannerAreas[0] = toInt ({x0 + 208.0f * s, rowY, juce::jmax (0.0f, F - 216.0f * s), rowH});
    }

    updateAnalysisVisibility();

    // Below a height of 600 px the analysis leaves the layout while anOpen stays set, so it
    // returns when the window grows. With a rack page open the panel is still placed, but without
    // side meters.
    const bool anShown = processor.anOpen && height >= 600.0f;
    const bool analysisShown = anShown && openRackStage < 0;
    layoutRects = {};

    float bottomMargin;
    if (analysisShown || processor.viewMode >= 2)
    {
        bottomMargin = juce::jmin (R, 16.0f * s);
    }
    else
    {
        // Space for the level strip at the bottom, part of which stays empty below it. At scale 1
        // that is 96 px less 16, so a strip of 80; with the analysis above an open rack page it is
        // 72 less 8, so 64.
        const float S = anShown ? juce::jmin (R, 72.0f * s) : juce::jmin (R, 96.0f * s);
        layoutRects.levelStripArea = {x0, y0 + R - S, W, juce::jmax (S - (anShown ? 8.0f : 16.0f) * s, 0.0f)};
        R -= S;
        bottomMargin = juce::jmin (R, 8.0f * s);
    }
    R -= bottomMargin;

    // The analysis panel itself is another view; its place is kept and the side meters drawn.
    if (anShown)
    {
        // Over the cards the analysis gets 55 % of the height left. Over a rack page it gets half,
        // or less to leave the page 330 px, but not under 110. At scale 1, R = 600 gives min (270,
        // 300) = 270; R = 400 gives 70, raised to 110.
        float U = openRackStage < 0 ? 0.55f * R : juce::jmax (juce::jmin (R - 330.0f * s, 0.5f * R), 110.0f * s);
        if (fillsWithAnalysis() && analysisShown)
        {
            // When the analysis fills the editor there are no tabs or mode buttons, so this row
            // holds the loudness readout over nearly the full width.
            const float h = juce::jmin (R, 28.0f * s);
            layoutRects.modeRowArea = {x0, y0, W, h};
            layoutRects.loudnessArea = {x0 + 12.0f * s, y0, juce::jmax (W - 24.0f * s, 0.0f), h};
            const float advance = h + juce::jmin (R - h, 4.0f * s);
            y0 += advance;
            R -= advance;
        }
        // The panel then takes all the height left, so R ends at 0 and the cards laid out further
        // down get no height.
        if (fillsWithAnalysis())
            U = R;
        const float P = juce::jmin (R, U);
        const float top = y0 + R - P;
        if (analysisShown)
        {
            // Tracks the width left for the right meter after the left one and its gap. In a
            // window of 1000 by 700 the meters span 24 to 80 and 920 to 976, and the panel fills
            // 88 to 912 between them.
            float rest = W;
            const float left = juce::jmin (rest, 56.0f * s);
            rest -= left;
            rest -= juce::jmin (rest, 8.0f * s);
            const float right = juce::jmin (rest, 56.0f * s);
            layoutRects.sideMeterAreas[0] = {x0, top, left, P};
            layoutRects.sideMeterAreas[1] = {x0 + W - right, top, right, P};
            const float panelX = x0 + left + juce::jmin (W - left, 8.0f * s);
            analysisPanel->setBounds (juce::Rectangle<float> (panelX, top, juce::jmax (0.0f, x0 + W - right - juce::jmin (W - left - right, 8.0f * s) - panelX), P).toNearestInt());
        }
        else
        {
            analysisPanel->setBounds (juce::Rectangle<float> (x0, top, W, P).toNearestInt());
        }
        R -= P;
        R -= juce::jmin (R, 8.0f * s);
    }

    layoutRects.rackPageArea = {x0, y0, W, R};
    presetView->setBounds (toInt (layoutRects.rackPageArea));
    layoutRackPages();

    if (! enlarged)
        layoutRects.modeRowArea = {};

    if (openRackStage < 0)
    {
        if (! enlarged)
        {
            const bool rowsHidden = isHeaderFullyFolded();
            // Folding halves this row, from 28 to 14 px at scale 1, instead of removing it: the
            // chevron that opens it again needs a place.
            const float h = juce::jmin (R, (28.0f - 14.0f * g) * s);
            layoutRects.modeRowArea = {x0, y0, W, h};
            const float rowY = y0;
            const float advance = h + juce::jmin (R - h, (4.0f - 2.0f * g) * s);
            y0 += advance;
            R -= advance;

            // The row's controls fade as the header folds: g = 0.25 gives 191 of 255. Comparing
            // whole steps with the last value spares seven setAlpha() calls on passes where the
            // opacity has not moved.
            const auto alpha = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((1.0f - g) * 255.0f));
            juce::Component* rowControls[] = {&chainTabButton, &presetsTabButton, &compactButton, &focusButton,
                &rackButton, &hideHeaderButton, &columnButton};
            if (alpha != rowAlpha)
            {
                rowAlpha = alpha;
                for (auto* comp : rowControls)
                    comp->setAlpha ((float) alpha / 255.0f);
            }

            if (rowsHidden)
            {
                // Hiding is left to layoutColumns(); the bounds are emptied here so that the
                // segment group fitted below does not frame the buttons' former places.
                for (auto* comp : rowControls)
                    comp->setBounds ({});
                const float cw = juce::jmin (W, 46.0f * s);
                foldChevron.setBounds (toInt ({x0 + W - cw, rowY, cw, h}));
                viewModeSegments.fitToButtons();
            }
            else
            {
                // The free span starts at x and is F wide. Controls taken from the left move x and
                // shrink F; those from the right just shrink F, because the right edge is x + F.
                float x = x0, F = W;
                auto takeLeft = [&] (juce::Component& comp, float w)
                {
                    const float cw = juce::jmin (F, w);
                    comp.setBounds (toInt ({x, rowY, cw, h}));
                    x += cw;
                    F -= cw;
                };
                auto gapLeft = [&] (float w)
                {
                    const float gw = juce::jmin (F, w);
                    x += gw;
                    F -= gw;
                };
                auto takeRight = [&] (juce::Component& comp, float w)
                {
                    const float cw = juce::jmin (F, w);
                    comp.setBounds (toInt ({x + F - cw, rowY, cw, h}));
                    F -= cw;
                };
                if (processor.viewMode < 2)
                {
                    foldChevron.setBounds ({});
                }
                else
                {
                    takeRight (foldChevron, 36.0f * s);
                    F -= juce::jmin (F, 6.0f * s);
                }
                takeLeft (chainTabButton, 90.0f * s);
                takeLeft (presetsTabButton, 90.0f * s);
                gapLeft (14.0f * s);
                takeLeft (compactButton, 96.0f * s);
                takeLeft (focusButton, 92.0f * s);
                takeLeft (rackButton, 92.0f * s);
                viewModeSegments.fitToButtons();
                if (processor.viewMode < 2)
                {
                    hideHeaderButton.setBounds ({});
                }
                else
                {
                    gapLeft (14.0f * s);
                    takeLeft (hideHeaderButton, 170.0f * s);
                }
                // Its width is reserved even while the button is hidden, so the readout keeps its
                // place when the button comes or goes. The span then left between both groups goes
                // to the loudness readout or, without it, to the update banner.
                takeRight (columnButton, 128.0f * s);
                if (analysisShown)
                    layoutRects.loudnessArea = {x + 12.0f * s, rowY, juce::jmax (F - 24.0f * s, 0.0f), h};
                else
                    bannerAreas[1] = toInt ({x + 12.0f * s, rowY, juce::jmax (F - 24.0f * s, 0.0f), h});
            }
        }

        // The second area is empty when the row is folded, or when the analysis is shown and the
        // loudness readout has its place.
        if (updateNotice != nullptr)
            updateNotice->layoutInHeader (bannerAreas[0], bannerAreas[1]);

        if (tab == EditorTab::chain && ! enlarged && processor.viewMode >= 2)
        {
            // Focus and rack modes place the cards on their own; returning here keeps the compact
            // columns below from overwriting those bounds.
            layoutExpandedCards ({x0, y0, W, R});
            return;
        }
    }

    // COMPACT card columns.
    const bool two = processor.cols2;
    // With W = 952 at scale 1, each column is (952 - 16) / 2 = 468 px wide, and the second starts
    // at 24 + 468 + 16 = 508.
    const float C1 = two ? juce::jmin (W, (W - 16.0f * s) * 0.5f) : W;
    const float colGap = juce::jmin (W - C1, 16.0f * s);
    const float x2 = x0 + C1 + colGap, C2 = juce::jmax (W - C1 - colGap, 0.0f);
    const float headH = juce::jmin (R, 24.0f * s);
    if (! enlarged)
    {
        layoutRects.columnHeadingAreas[0] = {x0, y0, C1, headH};
        if (two)
            layoutRects.columnHeadingAreas[1] = {x2, y0, C2, headH};
    }
    R -= headH;
    // One eighth of the height for each row: 560 px give cards of 70. The height is capped below
    // by the distance to the bottom, so accumulated fractions cannot push the last card past it.
    const float Q = R * 0.125f;
    for (int i = 0; i < 8; ++i)
    {
        const float y = y0 + headH + (float) i * Q;
        const float rest = juce::jmax (y0 + headH + R - y, 0.0f);
        const float ch = juce::jmin (rest, Q);
        cards[(size_t) i]->setBounds (juce::roundToInt (x0), juce::roundToInt (y), juce::roundToInt (C1), juce::roundToInt (ch));
        if (two)
            cards[(size_t) i + 8]->setBounds (juce::roundToInt (x2), juce::roundToInt (y), juce::roundToInt (C2), juce::roundToInt (ch));
        else
            cards[(size_t) i + 8]->setBounds ({});
    }
}

//==============================================================================
void PluginEditor::layoutColumns()
{
    numShownConnectors = -1;
    const bool enlarged = isAnalysisEnlarged();
    const bool chainVisible = openRackStage < 0 && tab == EditorTab::chain && ! enlarged;
    const int last = findLastOccupiedSlot();
    const bool expandedShown = expanded && chainVisible;

    for (int j = 0; j < numTopLevelSlots; ++j)
    {
        auto& card = *cards[(size_t) j];
        // Expanded cards belong to the scrolled content, compact ones to the editor itself. Adding
        // a card to its new parent also takes it out of the old one; the test spares cards that
        // are already in place.
        juce::Component* parent = expandedShown ? &cardContent : static_cast<juce::Component*> (this);
        if (card.getParentComponent() != parent)
            parent->addChildComponent (card);
        // Cards show up to one place past the last occupied slot, gaps included: with slots 0 and
        // 2 taken, cards 0 to 3 show. In the compact view, cards from 8 on also need the second
        // column; the expanded list has no such limit.
        card.setVisible (chainVisible && (expandedShown || j < 8 || processor.cols2) && j <= last + 1);
    }

    cardViewport.setVisible (expandedShown);
    presetView->setVisible (tab == EditorTab::presets && openRackStage < 0 && ! enlarged);
    if (! expandedShown && focusedCard >= 0)
    {
        // No focused card outlives the expanded view. Marking the layout dirty inside this branch
        // keeps repeated calls from forcing a new layout each time.
        focusedCard = -1;
        layoutDirty = true;
    }

    const bool rowsHidden = isHeaderFullyFolded();
    foldChevron.setFoldAmount (getHeaderFoldProgress());
    // The scale is 0 while the window has no size yet, as on the call from the constructor; 1
    // stands in for it.
    foldChevron.setScale (getUiScale() > 0.0f ? getUiScale() : 1.0f);

    // True with neither a rack page nor an enlarged analysis in the way. The tabs need no more
    // than this and an unfolded row, the mode buttons need the chain tab too, and the chevron
    // stays when the row is folded, being the way back.
    const bool shell = openRackStage < 0 && ! enlarged;
    chainTabButton.setVisible (shell && ! rowsHidden);
    presetsTabButton.setVisible (shell && ! rowsHidden);
    columnButton.setVisible (isColumnButtonAvailable());
    foldChevron.setVisible (shell && tab == EditorTab::chain && processor.viewMode >= 2);
    const bool modesVisible = shell && tab == EditorTab::chain && ! rowsHidden;
    compactButton.setVisible (modesVisible);
    focusButton.setVisible (modesVisible);
    rackButton.setVisible (modesVisible);
    viewModeSegments.setVisible (modesVisible);
    hideHeaderButton.setVisible (modesVisible && processor.viewMode >= 2);

    chainTabButton.setToggleState (tab == EditorTab::chain, juce::dontSendNotification);
    presetsTabButton.setToggleState (tab == EditorTab::presets, juce::dontSendNotification);
    const juce::String columnText = processor.cols2 ? "RETIRER COL. 2" : "+ COLONNE";
    if (columnButton.getButtonText() != columnText)
        columnButton.setButtonText (columnText);
}

void PluginEditor::setSecondColumn (bool on)
{
    if (on)
    {
        processor.cols2 = true;
        // A narrower window is widened to hold two columns; one of 1100 px or more keeps its size.
        if (getWidth() < 1100)
            setSize (1100, getHeight());
    }
    else
    {
        // Checked before anything changes: one slot in use, even by a plug-in still loading,
        // refuses the whole request, since hiding the column would put it out of reach in the
        // compact view.
        for (int i = 8; i < numTopLevelSlots; ++i)
            if (! isSlotEmpty (i))
            {
                processor.setStatusMessage (juce::String::fromUTF8 ("Colonne 2 non vide : retire d'abord ses plug-ins (emplacements 9 à 16) pour la masquer."));
                return;
            }
        processor.cols2 = false;
    }
    // Parents and visibility come first, then bounds, because a card's bounds are relative to the
    // parent it has just been given.
    layoutColumns();
    resized();
    repaint();
}

void PluginEditor::setTab (EditorTab newTab)
{
    tab = newTab;
    // Reloaded on each switch to this tab, before the view is shown.
    if (tab == EditorTab::presets)
        presetView->reloadPresets();
    layoutColumns();
    resized();
    repaint();
}

//==============================================================================
bool PluginEditor::isSlotEmpty (int slot) const
{
    auto& st = processor.getStages()[slot];
    // A nonzero type means that the slot holds a rack. Otherwise it is taken as soon as a plug-in
    // is present, is loading or has left a placeholder, so a place with a load under way is not
    // offered as free.
    if (st.type != 0)
        return false;
    return ! (st.unit.hasPlugin.load() || st.unit.loading.load() || st.unit.placeholder);
}

juce::String PluginEditor::withUnavailableNote (const juce::String& tip)
{
    return tip + juce::String::fromUTF8 ("\n(pas encore disponible dans cette version)");
}

bool PluginEditor::isAnalysisEnlarged() const
{
    // The 600 px limit is the same as in resized(). At 599 px the cards come back although both
    // flags stay set, and visibility and bounds switch at the same height.
    return processor.anOpen && fillsWithAnalysis() && getHeight() >= 600;
}

bool PluginEditor::fillsWithAnalysis() const noexcept
{
    // Enlarged, the analysis panel takes the place of the cards; without the panel a restored
    // "anFull" would leave the editor without anything to use.
    return processor.anFull && holdsAnalysisPanel();
}

bool PluginEditor::isFirstColumnFull() const
{
    for (int i = 0; i < 8; ++i)
        if (isSlotEmpty (i))
            return false;
    return true;
}

int PluginEditor::findLastOccupiedSlot() const
{
    for (int i = numTopLevelSlots - 1; i >= 0; --i)
        if (! isSlotEmpty (i))
            return i;
    // For an empty chain the caller's last + 1 comes to 0, so the first card still shows.
    return -1;
}

bool PluginEditor::isColumnButtonAvailable() const
{
    // An open second column keeps the button, for removal; otherwise it is offered once the eight
    // slots of the first column are all taken.
    return openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged() && ! isHeaderFullyFolded() && (processor.cols2 || isFirstColumnFull());
}

float PluginEditor::getHeaderFoldProgress() const
{
    // States without expanded cards report 0 whatever foldProgress holds, so the header opens for
    // the presets tab and returns to its fold afterwards.
    return (processor.viewMode >= 2 && openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged()) ? foldProgress : 0.0f;
}

bool PluginEditor::isHeaderFullyFolded() const
{
    // The threshold of 0.999 allows for a progress that ends just short of 1. Testing folded as
    // well brings the controls back on the very click that unfolds, while the progress is still
    // near 1.
    return folded && foldProgress >= 0.999f && processor.viewMode >= 2 && tab == EditorTab::chain && openRackStage < 0 && ! isAnalysisEnlarged();
}

void PluginEditor::showRackTypeMenu (PluginLocation location, juce::Component& anchor)
{
    juce::PopupMenu menu;
    // The item IDs are the rack type numbers themselves and reach the handler unchanged. A
    // dismissed menu reports 0, so no type offered here may have that number.
    menu.addItem ((int) StageType::multiband, juce::String::fromUTF8 ("Rack multibande (2 à 5 bandes, 5 plug-ins par bande)"));
    menu.addItem ((int) StageType::midSide, juce::String::fromUTF8 ("Rack mid-side (8 plug-ins Mid + 8 plug-ins Side)"));
    menu.addItem ((int) StageType::simple, juce::String::fromUTF8 ("Rack simple (8 plug-ins en série)"));
    menu.addItem ((int) StageType::parallel, juce::String::fromUTF8 ("Rack parallèle (jusqu'à 16 branches)"));
    // The call returns at once and the answer comes later, when the editor may be closed. The
    // SafePointer is null by then and the choice is dropped; the location is captured by value.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
        [safe = juce::Component::SafePointer<PluginEditor> (this), location] (int result)
        {
            if (safe != nullptr)
                safe->handleRackTypeChoice (location, result);
        });
}

void PluginEditor::handleRackTypeChoice (PluginLocation location, int result)
{
    if (result <= 0)
        return;

    // The menu stayed open for a while: a restored project or a finished load may have filled
    // the place since, and making a rack would throw that away.
    const auto& u = processor.getUnit (location);
    // In the main chain the slot itself is asked, which also covers a rack put there meanwhile.
    // Inside a rack the unit is asked, and a nestedStage below 0 means that no rack is nested in
    // it.
    const bool stillFree = location.branch < 0 ? (isSlotEmpty (location.stage) && ! u.placeholder && ! u.loading.load())
                                               : (! u.hasPlugin.load() && ! u.placeholder && ! u.loading.load() && u.nestedStage < 0);
    if (! stillFree)
        return;
    // 1, 3 and 4 pass through as they are; any other positive result becomes mid-side, so no
    // number outside the menu reaches the processor.
    const int type = (result == 1 || result == 3 || result == 4) ? result : (int) StageType::midSide;
    // The new rack shows as its card; its page, where plug-ins are added to it, is a view of
    // its own that this editor does not hold.
    if (location.branch < 0)
        processor.setStageType (location.stage, type);
    else
        processor.addNestedRack (location, type);
}

void PluginEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto r = loudnessReadoutArea;
    // An empty area takes no clicks, so without a readout there is nothing to hit.
    if (r.getWidth() > 0.0f && r.getHeight() > 0.0f && r.contains (e.position))
    {
        // The click leaves a request in a flag instead of resetting the measurement here. The
        // repaint covers the smallest whole-pixel rectangle around the area, so partly covered
        // edge pixels are redrawn too.
        processor.programmeResetRequested.store (true);
        repaint (r.getSmallestIntegerContainer());
    }
}
