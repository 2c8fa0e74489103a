/*
 * Connects the analysis engine to the curves and controls of the editor. The engine is advanced by
 * a low-priority worker, or inside refresh() when synchronous mode is requested. refresh() fetches
 * results and updates the controls, while the timer eases displayResult towards the engine's
 * current result and repaints the plot only as often as needed. User settings live in the
 * processor, so they outlast the panel; handlers change them and then call refresh(). When a test
 * stops, holdResult freezes the last curve. resized() computes the rectangles that the mouse
 * handlers and coordinate conversions rely on.
 */
#include "analysis/AnalysisPanel.h"

#include "analysis/CurveSmoothing.h"
#include "analysis/TestSignalGenerator.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

#include <cmath>
#include <limits>

namespace
{
// The literals hold accented letters and symbols in UTF-8, which the plain juce::String
// constructor does not accept.
const juce::String utf (const char* text) { return juce::String::fromUTF8 (text); }

juce::String slotLetter (int slot) { return slot <= 0 ? "A" : (slot == 1 ? "B" : "C"); }

/** Bounds rounded to whole pixels, halves to even, as the layout asks. */
juce::Rectangle<int> whole (float x, float y, float w, float h)
{
    return {(int) std::nearbyint (x), (int) std::nearbyint (y), (int) std::nearbyint (juce::jmax (0.0f, w)), (int) std::nearbyint (juce::jmax (0.0f, h))};
}

void setTextIfChanged (juce::Button& b, const juce::String& text)
{
    if (b.getButtonText() != text)
        b.setButtonText (text);
}
} // namespace

//==============================================================================
PluginEditor::AnalysisPanel::AnalysisPanel (PluginEditor& owner)
    : editor (owner)
    , processor (owner.getProcessor())
    , frequencyTab (utf ("FRÉQUENCE"))
    , phaseTab ("PHASE")
    , harmonicTab ("HARMONIQUE")
    , testButton (utf ("▶  TEST"))
    , deltaButton (utf ("Δ RÉF."))
{
    // With a worker, refresh() only pulls snapshots; in synchronous mode no thread exists and
    // refresh() steps the engine itself. The engine is switched over before the thread starts, so
    // the two ways of stepping do not overlap.
    if (! AnalysisWorker::isSynchronousModeRequested())
    {
        engine().setAsynchronous (true);
        // The worker's callback holds the processor and not the panel, and reads the latency
        // through an atomic because it is called for the thread's benefit.
        auto* p = &processor;
        worker = std::make_unique<AnalysisWorker> (engine(), [p] { return p->chainLatency.load(); });
        worker->startThread (juce::Thread::Priority::low);
    }
    startTimer (16);

    addAndMakeVisible (plotLayer); // first, so that every control lies above it
    juce::TextButton* tabs[] = {&frequencyTab, &phaseTab, &harmonicTab};
    for (int i = 0; i < 3; ++i)
    {
        // The index is captured by value; a reference would point at a loop variable that is gone
        // by the time of the click.
        tabs[i]->onClick = [this, i] { selectTab (i); };
        addAndMakeVisible (*tabs[i]);
    }
    frequencyTab.setTooltip (utf ("Réponse en fréquence de la chaîne : sortie / entrée"));
    phaseTab.setTooltip (utf ("Phase (turquoise) et délai de groupe (ambre, axe droit) de la chaîne, mesurés avec un signal de test (bruit, balayage, impulsion)"));
    harmonicTab.setTooltip (utf ("Harmoniques et aliasing ajoutés par la chaîne, mesurés avec un signal de test (sinus fixe ou balayage)"));

    rangeButton.getProperties().set ("chevron", true);
    rangeButton.setTooltip (utf ("Plage verticale de la courbe (molette : décale le centre ; Ctrl + molette : change la plage ; double-clic : recentre)"));
    rangeButton.onClick = [this] { showRangeMenu(); };
    smoothingButton.getProperties().set ("chevron", true);
    smoothingButton.setTooltip (utf ("Lissage de la courbe de gain (fraction d'octave). Les points peu fiables (cohérence faible) sont remplacés par une interpolation au lieu de former des creux."));
    smoothingButton.onClick = [this] { showSmoothingMenu(); };
    phaseViewButton.getProperties().set ("chevron", true);
    phaseViewButton.setTooltip (utf ("Vue de la phase. Excédentaire : le retard pur de la chaîne (latence, phases linéaires) est retiré et indiqué dans le titre ; brute : phase dépliée totale ; repliée : modulo 360°."));
    phaseViewButton.onClick = [this] { showPhaseViewMenu(); };
    channelButton.getProperties().set ("chevron", true);
    channelButton.setTooltip (utf ("Canal analysé : L+R (mid), SIDE (L−R), L ou R"));
    channelButton.onClick = [this] { showChannelMenu(); };
    storeButton.setTooltip (utf ("Mémorise la courbe actuelle comme référence (tirets), pour comparer avant/après un réglage"));
    // A reference stored before this panel was opened is still in the processor and is picked up
    // here.
    syncReference();
    storeButton.onClick = [this] { onStoreClicked(); };
    referenceSlotButton.setTooltip (utf ("Emplacement de référence actif (A, B ou C) : chaque emplacement garde sa propre courbe, la comparaison utilise celui qui est actif"));
    referenceSlotButton.onClick = [this] { onReferenceSlotClicked(); };
    deltaButton.setTooltip (utf ("Affiche l'écart entre la courbe actuelle et la référence (0 = identique) : idéal pour juger un réglage avant/après"));
    // A click must not flip the button by itself: refresh() sets the state from isDeltaActive(),
    // which can stay false although refDelta is on.
    deltaButton.setClickingTogglesState (false);
    deltaButton.onClick = [this]
    {
        processor.refDelta = ! processor.refDelta;
        refresh (false);
    };
    hdButton.setTooltip (utf ("Résolution maximale dans le grave : FFT de 524 288 points (5e étage). Désactivé, l'analyse consomme moins de processeur, mais les pics très étroits sous 100 Hz sont lissés."));
    hdButton.onClick = [this]
    {
        processor.anLong = ! processor.anLong;
        // exchange() returns the former value, so the engine is asked to rebuild only when the
        // setting really changes.
        if (engine().fifthLevelOn.exchange (processor.anLong) != processor.anLong)
            engine().rebuildPending.store (true);
        refresh (false);
    };
    exportButton.setTooltip (utf ("Exporte la courbe actuelle : un fichier .csv (fréquence, entrée, sortie, gain, phase, délai de groupe, cohérence) et une image .png du graphique"));
    exportButton.onClick = [this] { exportCurve(); };
    enlargeButton.setTooltip (utf ("Analyse en grand écran : masque la liste des emplacements et agrandit la fenêtre pour mieux lire les courbes. Clique de nouveau pour revenir."));
    enlargeButton.onClick = [this]
    {
        // Only asks for the change; anFull is left to the callback's owner, and refresh() shows
        // whatever it holds.
        if (onEnlarge)
            onEnlarge (! processor.anFull);
    };

    for (auto* b : {&rangeButton, &smoothingButton, &phaseViewButton, &channelButton, &storeButton, &referenceSlotButton, &deltaButton, &hdButton, &exportButton, &enlargeButton})
        addAndMakeVisible (*b);

    tabHighlight.setSegments (*this, {&frequencyTab, &phaseTab, &harmonicTab});
    referenceSlotButton.getProperties().set ("seg", "l");
    storeButton.getProperties().set ("seg", "r");
    exportButton.getProperties().set ("icon", "export");
    enlargeButton.getProperties().set ("icon", "full");

    buildTestSignalRow();
    // Comes last because it lays out and refreshes the controls set up above. With a stored tab in
    // range, selectTab() sees no change and leaves a running test alone.
    selectTab (processor.anTab);
}

PluginEditor::AnalysisPanel::~AnalysisPanel()
{
    // No tick may reach the engine or the controls while they are taken down.
    stopTimer();
    if (worker != nullptr)
    {
        // Waits for the bounded pass in progress instead of killing the thread, so neither of
        // the engine's mutexes can stay locked behind us.
        worker->stopWorker();
        worker.reset();
        // Only once the worker is gone may the engine return to being stepped by its caller.
        engine().setAsynchronous (false);
    }
}

AnalysisEngine& PluginEditor::AnalysisPanel::engine() const { return processor.analysisEngine; }
float PluginEditor::AnalysisPanel::scale() const { return editor.getUiScale(); }
int PluginEditor::AnalysisPanel::tab() const { return juce::jlimit (0, 2, processor.anTab); }

const AnalysisResult& PluginEditor::AnalysisPanel::getShownResult() const
{
    // Before the first eased copy exists, or after it was dropped, the engine's own result is
    // shown directly.
    return displayResult.valid ? displayResult : engine().getCurrentResult();
}

//==============================================================================
void PluginEditor::AnalysisPanel::buildTestSignalRow()
{
    testButton.setColour (juce::TextButton::buttonOnColourId, Palette::amber);
    testButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
    testButton.setTooltip (utf ("Lance ou arrête le signal de test : il remplace le signal de la piste à l'entrée de la chaîne pendant la mesure (la piste reprend à l'arrêt)"));
    // The lit state follows testRequested through refresh(), so a test that ends by itself also
    // releases the button.
    testButton.setClickingTogglesState (false);
    testButton.onClick = [this] { onTestClicked(); };
    addAndMakeVisible (testButton);

    testKindBox.setTooltip (utf ("Signal de test envoyé dans la chaîne"));
    addAndMakeVisible (testKindBox);
    // Item ids run from 1 to 4 for 5, 10, 20 and 40 s. fillTestSignalChoices() selects ids 2 and 4
    // and relies on this order.
    for (int i = 0; i < 4; ++i)
        sweepDurationBox.addItem ("Balayage " + juce::String (juce::Array<int>{5, 10, 20, 40}[i]) + " s", i + 1);
    sweepDurationBox.setTooltip (utf ("Durée d'un balayage de 20 Hz à 20 kHz (plus lent = mesure plus nette)"));
    addAndMakeVisible (sweepDurationBox);

    frequencySlider.setSliderStyle (juce::Slider::LinearBar);
    frequencySlider.getProperties().set ("field", true);
    frequencySlider.setRange (20.0, 20000.0, 0.0);
    // A skew below 1 gives the low frequencies more of the slider's travel, closer to how pitch is
    // heard.
    frequencySlider.setSkewFactor (0.3);
    frequencySlider.setNumDecimalPlacesToDisplay (0);
    frequencySlider.setTextValueSuffix (" Hz");
    frequencySlider.setTooltip (utf ("Fréquence du sinus de test"));
    // Set silently, since the value comes from the processor and need not be written back.
    frequencySlider.setValue (processor.testFrequencyHz.load(), juce::dontSendNotification);
    frequencySlider.onValueChange = [this]
    {
        processor.testFrequencyHz.exchange ((float) frequencySlider.getValue());
        repaint();
    };
    addAndMakeVisible (frequencySlider);

    levelSlider.setSliderStyle (juce::Slider::LinearBar);
    levelSlider.getProperties().set ("field", true);
    levelSlider.setRange (-60.0, 0.0, 0.5);
    levelSlider.setNumDecimalPlacesToDisplay (1);
    levelSlider.setTextValueSuffix (" dB");
    levelSlider.setTooltip (utf ("Niveau du signal de test (crête pour sinus, balayage et impulsion ; RMS pour les bruits). Attention : ce signal sort aussi vers tes enceintes."));
    levelSlider.setValue (processor.testLevelDb.load(), juce::dontSendNotification);
    levelSlider.onValueChange = [this]
    {
        processor.testLevelDb.exchange ((float) levelSlider.getValue());
        repaint();
    };
    addAndMakeVisible (levelSlider);

    for (auto* slider : {&frequencySlider, &levelSlider})
    {
        slider->setColour (juce::Slider::textBoxTextColourId, Palette::text);
        slider->setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
        slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    }
}

// Rebuilds the choice for the current tab and brings the processor in line with it: the phase tab
// offers pink noise, the harmonic tab the sine. It must run after anTab is set, because tab()
// reads it.
void PluginEditor::AnalysisPanel::fillTestSignalChoices()
{
    const bool phase = tab() == 1;
    testKindBox.clear (juce::dontSendNotification);
    if (phase)
        testKindBox.addItem ("Bruit rose", testSignalPink);
    else
        testKindBox.addItem ("Sinus fixe", testSignalSine);

    int kind = processor.testKind.load();
    // A kind the new list does not offer is replaced: arriving on the phase tab with the sine
    // selected switches to pink noise.
    if (testKindBox.indexOfItemId (kind) < 0)
        kind = phase ? (int) testSignalPink : (int) testSignalSine;
    processor.testKind.exchange (kind);
    testKindBox.setSelectedId (kind, juce::dontSendNotification);

    // The duration returns to the tab's default at each call, so an earlier choice does not
    // survive a change of tab. Ids 2 and 4 are the 10 s and 40 s entries.
    const float seconds = phase ? 10.0f : 40.0f;
    processor.testSweepSeconds.exchange (seconds);
    sweepDurationBox.setSelectedId (phase ? 2 : 4, juce::dontSendNotification);
}

// Stops the test signal and, with holdLast, freezes the curve on screen if there is one. A second
// call while nothing runs asks for no rebuild, because exchange() then returns false.
void PluginEditor::AnalysisPanel::stopTest (bool holdLast)
{
    if (holdLast)
        holdResult = displayResult.valid;
    // Cleared so that the next timer tick does not take this stop for one that happened elsewhere
    // and handle it again.
    wasTestRunning = false;
    if (processor.testRequested.exchange (false))
        engine().rebuildPending.store (true);
}

void PluginEditor::AnalysisPanel::onTestClicked()
{
    if (processor.testRequested.load())
    {
        stopTest (true);
    }
    else if (processor.transportPlaying.load())
    {
        // While the host plays, the test does not start; only the flag is raised.
        processor.testStoppedByTransport.store (true);
    }
    else
    {
        processor.testStoppedByTransport.store (false);
        processor.testKind.exchange (processor.testKind.load());
        // The rebuild is requested before the signal, so averages taken from the track are not
        // carried into the test.
        engine().rebuildPending.store (true);
        processor.testRequested.exchange (true);
    }
    refresh (false);
}

//==============================================================================
void PluginEditor::AnalysisPanel::updateSmoothingText()
{
    static const char* const smoothingNames[]{"BRUT", "1/12 OCT", "1/6 OCT", "1/3 OCT"};
    const juce::String name (smoothingNames[juce::jlimit (0, 3, processor.anSmooth)]);
    // smoothingShort is decided by resized(), which calls this again before it measures the label.
    setTextIfChanged (smoothingButton, smoothingShort ? name : "LISSAGE " + name);
}

// Switches the view. A real change of tab ends a running test, because each tab has its own test
// signals, and drops the held and eased curves so that the new view starts from the engine's
// result.
void PluginEditor::AnalysisPanel::selectTab (int t)
{
    t = juce::jlimit (0, 2, t);
    if (t != processor.anTab)
    {
        if (processor.testRequested.exchange (false))
            engine().rebuildPending.store (true);
        holdResult = false;
        displayResult.valid = false;
    }
    processor.anTab = t;
    if (t > 0)
        fillTestSignalChoices();
    // The layout depends on the tab: the test row exists on tabs 1 and 2, the frequency strip on
    // tab 2.
    resized();
    refresh (false);
}

// Rebuilds the display copies of the active slot. It has to run after a change of slot, of stored
// curve or of smoothing, since painting and the delta work on these copies and not on the stored
// result.
void PluginEditor::AnalysisPanel::syncReference()
{
    auto& slot = processor.refSlot;
    slot = juce::jlimit (0, 2, slot);
    const auto& current = engine().getCurrentResult();
    // The grid's top frequency depends on the sample rate, so points of equal index would no
    // longer mean equal frequencies.
    if (processor.analysisReferenceFilled[slot] && current.valid && processor.analysisReferences[slot].sampleRate != current.sampleRate)
        processor.analysisReferenceFilled[slot] = false;
    referenceShown = processor.analysisReferenceFilled[slot];
    if (referenceShown)
    {
        referenceCopy = processor.analysisReferences[slot];
        // Smoothing touches the copy alone; the stored curve can be smoothed differently later.
        referenceCopy.mag = CurveSmoothing::smoothCurve (referenceCopy, processor.anSmooth);
        referenceExcess = referenceCopy.withoutPureDelay();
    }
}

bool PluginEditor::AnalysisPanel::isDeltaActive() const
{
    // The harmonic tab has no difference view, so the setting may stay on without effect there.
    if (! (referenceShown && processor.refDelta && tab() < 2))
        return false;
    const auto n = engine().getCurrentResult().mag.size();
    // The difference is taken point by point, so a curve of another length turns it off instead of
    // being read past its end.
    return n == referenceCopy.mag.size() && n == referenceCopy.ph.size() && n == referenceCopy.gd.size();
}

const AnalysisResult& PluginEditor::AnalysisPanel::referenceForDisplay() const
{
    // The copy without pure delay belongs to phase view 0 only. While the difference is active,
    // the full phase is used.
    return (tab() == 1 && processor.anPhaseView == 0 && ! isDeltaActive()) ? referenceExcess : referenceCopy;
}

void PluginEditor::AnalysisPanel::onStoreClicked()
{
    const int slot = juce::jlimit (0, 2, processor.refSlot);
    // The button toggles: a shown reference is erased, otherwise a curve is stored. A held test
    // curve takes precedence over the live result, so what gets stored is the curve the user is
    // looking at.
    if (referenceShown)
    {
        processor.analysisReferenceFilled[slot] = false;
    }
    else if (holdResult && displayResult.valid)
    {
        processor.analysisReferences[slot] = displayResult;
        processor.analysisReferenceFilled[slot] = true;
    }
    else if (engine().getCurrentResult().valid)
    {
        processor.analysisReferences[slot] = engine().getCurrentResult();
        processor.analysisReferenceFilled[slot] = true;
    }
    syncReference();
    // Without a reference the difference must not stay armed, or it would come back unasked with
    // the next stored curve.
    if (! referenceShown)
        processor.refDelta = false;
    refresh (false);
}

void PluginEditor::AnalysisPanel::onReferenceSlotClicked()
{
    // Steps from A to B to C and back to A: slot 2 gives (2 + 1) % 3 = 0.
    processor.refSlot = (juce::jlimit (0, 2, processor.refSlot) + 1) % 3;
    syncReference();
    if (! referenceShown)
        processor.refDelta = false;
    refresh (false);
}

//==============================================================================
void PluginEditor::AnalysisPanel::showMenu (juce::TextButton& target, const juce::StringArray& items, int current, std::function<void (int)> action)
{
    juce::PopupMenu menu;
    // Ids start at 1 because a dismissed menu reports 0; the callback takes the 1 off again.
    for (int i = 0; i < items.size(); ++i)
        menu.addItem (i + 1, items[i], true, i == current);
    // The menu can outlive the panel. The actions hold a plain pointer to the panel, so they may
    // run only while this pointer is still set.
    juce::Component::SafePointer<AnalysisPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
        [safe, action] (int id)
        {
            if (safe != nullptr && id > 0)
                action (id - 1);
        });
}

void PluginEditor::AnalysisPanel::showRangeMenu()
{
    juce::StringArray items;
    for (auto d : gainHalfSpansDb)
        items.add (utf ("±") + juce::String ((int) d) + " dB");
    showMenu (rangeButton, items, processor.anRange2, [this] (int v) { chooseRange (v); });
}

void PluginEditor::AnalysisPanel::showSmoothingMenu()
{
    showMenu (smoothingButton, {"Brut (aucun lissage)", "1/12 d'octave", "1/6 d'octave", "1/3 d'octave"}, processor.anSmooth, [this] (int v) { chooseSmoothing (v); });
}

void PluginEditor::AnalysisPanel::showPhaseViewMenu()
{
    showMenu (phaseViewButton, {utf ("Phase excédentaire (retard pur retiré)"), utf ("Phase brute dépliée"), utf ("Phase repliée ±180°")}, processor.anPhaseView, [this] (int v) { choosePhaseView (v); });
}

void PluginEditor::AnalysisPanel::showChannelMenu()
{
    showMenu (channelButton, {"L+R (mid)", utf ("SIDE (L − R)"), "L seul", "R seul"}, processor.anChan, [this] (int v) { chooseChannel (v); });
}

void PluginEditor::AnalysisPanel::chooseRange (int v)
{
    processor.anRange2 = juce::jlimit (0, 5, v);
    // A centre scrolled to suit one range could leave the curve outside a narrower one.
    gainCentreDb = 0.0f;
    refresh (false);
}

void PluginEditor::AnalysisPanel::chooseSmoothing (int v)
{
    processor.anSmooth = juce::jlimit (0, 3, v);
    // The reference has to be smoothed like the live curve, otherwise the two would differ by the
    // smoothing alone. Dropping displayResult makes the next tick copy the new curve instead of
    // easing into it.
    syncReference();
    displayResult.valid = false;
    refresh (false);
}

void PluginEditor::AnalysisPanel::choosePhaseView (int v)
{
    processor.anPhaseView = juce::jlimit (0, 2, v);
    refresh (false);
    repaint();
}

void PluginEditor::AnalysisPanel::chooseChannel (int v)
{
    v = juce::jlimit (0, 3, v);
    // Choosing the current channel again must not erase the references below.
    if (v == processor.anChan)
        return;
    processor.anChan = v;
    engine().setChannelMode (v);
    // A reference taken on another channel compares different signals.
    for (auto& filled : processor.analysisReferenceFilled)
        filled = false;
    processor.refDelta = false;
    syncReference();
    refresh (false);
}

//==============================================================================
void PluginEditor::AnalysisPanel::refresh (bool onlyIfChanged)
{
    auto& e = engine();
    int frames = 0;
    if (e.isAsynchronous())
    {
        frames = e.pullSnapshot();
    }
    else
    {
        // Without a worker this thread does the stepping, and step() must hold the same mutex that
        // guards the levels.
        const std::lock_guard<std::mutex> lock (e.stepMutex);
        frames = e.step (processor.chainLatency.load());
    }

    const auto& current = e.getCurrentResult();
    const bool flagsChanged = current.signalPresent != seenSignalPresent || current.valid != seenValid;
    if (onlyIfChanged && frames <= 0 && ! flagsChanged)
        return;

    seenSignalPresent = current.signalPresent;
    seenValid = current.valid;
    // The sample rate can change while the panel is open, and syncReference() runs only on user
    // actions, so a reference that no longer fits is dropped here as well.
    if (current.valid && referenceShown && ! (referenceCopy.sampleRate == current.sampleRate))
    {
        processor.analysisReferenceFilled[juce::jlimit (0, 2, processor.refSlot)] = false;
        processor.refDelta = false;
        referenceShown = false;
    }

    const int t = tab();
    const bool testRunning = processor.testRequested.load();
    frequencyTab.setToggleState (t == 0, juce::dontSendNotification);
    phaseTab.setToggleState (t == 1, juce::dontSendNotification);
    harmonicTab.setToggleState (t == 2, juce::dontSendNotification);

    const int range = juce::jlimit (0, 5, processor.anRange2);
    setTextIfChanged (rangeButton, utf ("±") + juce::String ((int) gainHalfSpansDb[range]) + " dB");
    rangeButton.setVisible (t == 0);
    updateSmoothingText();
    smoothingButton.setVisible (t == 0);
    static const char* const phaseNames[]{"PHASE EXCÉDENTAIRE", "PHASE BRUTE", "PHASE REPLIÉE"};
    setTextIfChanged (phaseViewButton, utf (phaseNames[juce::jlimit (0, 2, processor.anPhaseView)]));
    phaseViewButton.setVisible (t == 1);
    static const char* const channelNames[]{"L+R", "SIDE", "L", "R"};
    setTextIfChanged (channelButton, channelNames[juce::jlimit (0, 3, processor.anChan)]);

    const auto letter = slotLetter (processor.refSlot);
    setTextIfChanged (storeButton, (referenceShown ? "EFFACER " : "STORE ") + letter);
    storeButton.setToggleState (referenceShown, juce::dontSendNotification);
    setTextIfChanged (referenceSlotButton, utf ("RÉF. ") + letter);
    referenceSlotButton.setToggleState (referenceShown, juce::dontSendNotification);
    // Compared first, so that the layout is redone only when the button appears or disappears and
    // not on each refresh.
    if (deltaButton.isVisible() != (referenceShown && t < 2))
    {
        deltaButton.setVisible (referenceShown && t < 2);
        resized(); // the header row makes room for it
    }
    deltaButton.setToggleState (isDeltaActive(), juce::dontSendNotification);
    hdButton.setToggleState (processor.anLong, juce::dontSendNotification);
    enlargeButton.getProperties().set ("icon", processor.anFull ? "small" : "full");
    enlargeButton.setToggleState (processor.anFull, juce::dontSendNotification);

    setTextIfChanged (testButton, testRunning ? utf ("■  STOP") : utf ("▶  TEST"));
    testButton.setToggleState (testRunning, juce::dontSendNotification);
    testButton.setVisible (t >= 1);
    levelSlider.setVisible (t >= 1);
    // Only the fixed sine has a frequency to set.
    frequencySlider.setVisible (t >= 1 && processor.testKind.load() == testSignalSine);
    // Both boxes stay hidden on all tabs. They still hold the ids that fillTestSignalChoices()
    // checks and selects.
    testKindBox.setVisible (false);
    sweepDurationBox.setVisible (false);

    tabHighlight.syncToSelection (true);
    // New frames alone only move the curves, and the timer repaints the plot for those at its
    // own pace; painting the whole panel for every frame would cost a third of a core.
    if (! onlyIfChanged || flagsChanged || ! current.valid)
        repaint();
}

//==============================================================================
void PluginEditor::AnalysisPanel::smoothDisplay (const AnalysisResult& current, double dt, bool& changed)
{
    // Easing makes sense only between curves on the same grid. A first result or another size or
    // sample rate is copied whole instead.
    const bool blend = displayResult.valid && displayResult.freq.size() == current.freq.size()
                       && displayResult.mag.size() == current.mag.size() && displayResult.sampleRate == current.sampleRate;
    // Once the display has reached a result that no new frame changed, there is nothing to ease.
    if (blend && settledOnFrames == current.frames && current.frames > 0)
        return;

    // The harmonic tab takes the magnitudes as measured.
    smoothedScratch = tab() == 2 ? current.mag : CurveSmoothing::smoothCurve (current, processor.anSmooth);
    if (! blend)
    {
        displayResult = current;
        displayResult.mag = smoothedScratch;
        changed = true;
        settledOnFrames = -1;
        return;
    }

    // Share of the remaining distance covered in this tick, with a time constant of 90 ms. A tick
    // of 16 ms covers 16 %, one of 200 ms 89 %, so the speed on screen does not depend on the
    // timer's pace.
    const float e = (float) (1.0 - std::exp (-dt / 0.09));
    float largest = 0.0f;
    auto ease = [&changed, &largest, e] (std::vector<float>& shown, const std::vector<float>& target, bool phase)
    {
        if (shown.size() != target.size())
        {
            shown = target;
            changed = true;
            // Infinity keeps this pass from counting as settled.
            largest = std::numeric_limits<float>::infinity();
            return;
        }
        for (size_t i = 0; i < shown.size(); ++i)
        {
            const float d = target[i] - shown[i];
            // A jump of more than half a turn, as at the edge of the folded view, is taken at
            // once; easing would sweep the curve through the whole scale.
            if (phase && std::abs (d) > 180.0f)
                shown[i] = target[i];
            else
                shown[i] += d * e;
            if (std::abs (d) > 0.02f)
                changed = true;
            // Measures the distance before this tick's move, so settling is declared one tick late
            // rather than early.
            largest = juce::jmax (largest, std::abs (d));
        }
    };
    ease (displayResult.in, current.in, false);
    ease (displayResult.out, current.out, false);
    ease (displayResult.res, current.res, false);
    ease (displayResult.mag, smoothedScratch, false);
    ease (displayResult.ph, current.ph, true);
    ease (displayResult.gd, current.gd, false);
    ease (displayResult.spectrumDb, current.spectrumDb, false);

    // Flags, figures and lists of lines are taken over at once: they have no halfway state, and
    // the lists can change length from one result to the next. The sample rate needs no copy,
    // since blending requires it to be equal.
    displayResult.coh = current.coh;
    displayResult.reliability = current.reliability;
    displayResult.freq = current.freq;
    displayResult.drifting = current.drifting;
    displayResult.settleSeconds = current.settleSeconds;
    displayResult.driftDb = current.driftDb;
    displayResult.valid = current.valid;
    displayResult.signalPresent = current.signalPresent;
    displayResult.latencyTooLong = current.latencyTooLong;
    displayResult.frames = current.frames;
    displayResult.latencySamples = current.latencySamples;
    displayResult.fundamentalHz = current.fundamentalHz;
    displayResult.harmonicHz = current.harmonicHz;
    displayResult.harmonicDbc = current.harmonicDbc;
    displayResult.spectrumHz = current.spectrumHz;
    displayResult.lineHz = current.lineHz;
    displayResult.lineDb = current.lineDb;
    displayResult.fundamentalDb = current.fundamentalDb;
    displayResult.aliasHz = current.aliasHz;
    displayResult.aliasDb = current.aliasDb;
    displayResult.aliasOrder = current.aliasOrder;
    displayResult.aliasTotalDb = current.aliasTotalDb;
    displayResult.sineHarmonics = current.sineHarmonics;
    displayResult.thdDb = current.thdDb;
    displayResult.thdAliasDb = current.thdAliasDb;
    displayResult.thdnDb = current.thdnDb;
    displayResult.sinadDb = current.sinadDb;
    displayResult.noiseDb = current.noiseDb;
    // Within a thousandth of every target the easing has nothing visible left to do.
    settledOnFrames = largest < 0.001f ? current.frames : -1;
}

// Runs about 60 times a second while the panel is visible. It first follows the test's start,
// progress and end, then stops if a curve is held, and otherwise eases the display and decides
// whether the plot is worth repainting.
void PluginEditor::AnalysisPanel::timerCallback()
{
    if (! isVisible())
        return;

    const int t = tab();
    const bool hostPlaying = processor.transportPlaying.load();
    if (t > 0 && hostPlaying != lastHostPlaying)
    {
        // Whether TEST may start depends on the transport, so the tabs with a test row are redrawn
        // when it starts or stops.
        lastHostPlaying = hostPlaying;
        repaint();
    }

    const bool running = processor.testRequested.load();
    if (running)
    {
        if (! wasTestRunning)
            testStartMs = millisecondCounter();
        if (t == 1)
        {
            // The phase test ends by itself after 15 s: 7.5 s give 0.5, and 1 triggers the stop
            // below. The harmonic test runs until it is stopped.
            testProgress = (float) ((millisecondCounter() - testStartMs) * 0.001 / 15.0);
            if (testProgress >= 1.0f)
            {
                // Holds the last eased curve, which is why the tick returns before any further
                // easing.
                stopTest (true);
                testProgress = 0.0f;
                refresh (false);
                repaint();
                return;
            }
            // Only the progress field changes, so the rest of the panel is left alone.
            repaint (testSignalBox.expanded (2.0f).getSmallestIntegerContainer());
        }
    }

    // The gain tab and a running test show live data. The branch below catches a test that ended
    // without stopTest(), recognised by wasTestRunning still being set, and holds its last curve.
    if (t < 1 || running)
        holdResult = false;
    else if (wasTestRunning && displayResult.valid)
    {
        holdResult = true;
        repaint();
    }
    wasTestRunning = running;

    // Leaving before the easing is what keeps the held curve still, even though the engine goes on
    // measuring the track.
    if (holdResult && ! running)
        return;

    const auto now = millisecondCounter();
    // The first tick has no predecessor and counts as 16 ms. After a pause, for example while the
    // panel was hidden, the step is capped at 0.2 s.
    const double dt = lastTickMs == 0 ? 0.016 : juce::jmin (0.2, (now - lastTickMs) * 0.001);
    lastTickMs = now;

    const auto& current = engine().getCurrentResult();
    if (! current.valid)
    {
        // The next valid result is then copied as it is and does not glide in from an outdated
        // curve.
        displayResult.valid = false;
        return;
    }

    bool changed = false;
    smoothDisplay (current, dt, changed);
    // On the gain view only a move the eye can see is painted: the levels and the residue keep
    // moving under a steady curve, and painting them would cost a core's tenth.
    const bool shown = tab() == 0 ? movedVisibly() : changed;
    if (shown)
    {
        // At most 30 plot repaints a second: the eye gains nothing from more, the core loses.
        const auto interval = (juce::uint32) juce::jlimit (33.0, 100.0, 2.0 * paintCostMs);
        // The interval is twice the last paint cost within 33 to 100 ms: a paint of 10 ms allows a
        // repaint each 33 ms, one of 40 ms each 80 ms. So drawing takes at most half the time
        // until the upper limit applies.
        if (now - lastPlotRepaintMs >= interval)
        {
            lastPlotRepaintMs = now;
            plotLayer.repaint();
        }
    }
}

namespace
{
/** Whether a curve moved by half a pixel or more since it was painted. */
bool movedByHalfAPixel (const std::vector<float>& now, const std::vector<float>& painted, float pixelsPerUnit)
{
    if (now.size() != painted.size())
        return true;
    // Half a pixel in the curve's own unit: at 20 pixels per dB the limit is 0.025 dB.
    const float limit = 0.5f / pixelsPerUnit;
    // The negated comparison counts a NaN as a move, so a curve that gains or loses one is
    // repainted.
    for (size_t i = 0; i < now.size(); ++i)
        if (! (std::abs (now[i] - painted[i]) < limit))
            return true;
    return false;
}
} // namespace

// Compares with what rememberPainted() recorded and not with the previous tick. Small moves
// therefore add up until they reach the limit, and a repaint put off by the timer is still found
// due at the next tick.
bool PluginEditor::AnalysisPanel::movedVisibly() const
{
    const auto& F = getShownResult();
    const auto notes = gainViewNotes (F);
    if (painted.tab != tab() || painted.valid != F.valid || painted.notes != notes)
        return true;
    if (! F.valid)
        return false;
    // The plot's height spans twice this value, so height / 2 / d is the number of pixels per dB.
    const float d = gainHalfSpansDb[juce::jlimit (0, 5, processor.anRange2)];
    // A coherence step of 0.01 changes the strip's alpha by about one level.
    if (movedByHalfAPixel (F.mag, painted.mag, plotArea.getHeight() / 2.0f / d) || movedByHalfAPixel (F.coh, painted.coh, 50.0f))
        return true;
    // A readout under the pointer shows figures finer than a pixel.
    return (hoverX >= 0.0f || pinnedFrequency > 0.0f) && makeHoverReadout (F).lines != painted.readout;
}

// Packs the notes into one number so that a single comparison finds a change: bit 0 for low
// coherence, bit 1 for drift, the rest for whole seconds rounded up. Low coherence with 12.3 s
// left gives 13 * 4 + 2 + 1 = 55, so the countdown asks for a repaint only once a second. A
// negative mean coherence sets no note.
int PluginEditor::AnalysisPanel::gainViewNotes (const AnalysisResult& F)
{
    // What the gain view writes beside its curve: the level note and the settling time.
    const float mc = F.meanCoherence();
    int notes = (mc >= 0.0f && mc < 0.9f) ? 1 : 0;
    if (F.signalPresent && F.drifting)
        notes |= 2 | ((int) std::ceil (juce::jlimit (0.0f, 1000.0f, F.settleSeconds)) << 2);
    return notes;
}

// Records the state that movedVisibly() compares with. It has to receive the result that was
// really drawn, or later moves would be measured from the wrong curve.
void PluginEditor::AnalysisPanel::rememberPainted (const AnalysisResult& F)
{
    painted.tab = tab();
    painted.valid = F.valid;
    painted.notes = gainViewNotes (F);
    painted.mag = F.mag;
    painted.coh = F.coh;
    // Emptied first, so that a readout no longer shown does not linger in the comparison.
    painted.readout.clearQuick();
    if (F.valid && (hoverX >= 0.0f || pinnedFrequency > 0.0f))
        painted.readout = makeHoverReadout (F).lines;
}

//==============================================================================
void PluginEditor::AnalysisPanel::resized()
{
    const float s = scale();
    const float W = (float) getWidth(), H = (float) getHeight();
    const float w0 = juce::jmax (0.0f, W - 20.0f * s), h0 = juce::jmax (0.0f, H - 16.0f * s);
    const float rowY = 8.0f * s, r = juce::jmin (h0, 28.0f * s);
    const int t = tab();

    // The right-hand group measures its own room from the inner width, so that the reference
    // pair and the export keep their sizes beside a long left-hand row.
    float right = 10.0f * s + w0;
    float rest = w0;
    // Places from right to left; a null component leaves a gap.
    auto placeRight = [&] (juce::Component* c, float wanted)
    {
        const float w = juce::jmin (rest, wanted);
        right -= w;
        rest -= w;
        if (c != nullptr)
            c->setBounds (whole (right, rowY, w, r));
    };
    placeRight (&enlargeButton, 34.0f * s);
    placeRight (nullptr, 4.0f * s);
    placeRight (&exportButton, 34.0f * s);
    placeRight (nullptr, 4.0f * s);
    placeRight (&hdButton, 38.0f * s);
    placeRight (nullptr, 10.0f * s);
    placeRight (&channelButton, 66.0f * s);
    placeRight (nullptr, 10.0f * s);
    placeRight (&storeButton, 84.0f * s);
    placeRight (&referenceSlotButton, 78.0f * s);
    // A narrow panel has no room for the whole left-hand row: its menus end a gap before the
    // reference pair instead of reaching under it, the smoothing menu in its short form.
    const float leftEnd = juce::jmax (0.0f, right - 8.0f * s);

    float x = 10.0f * s;
    // The left-hand row starts again with the full width. What keeps its menus off the right-hand
    // group is leftEnd, not this remainder.
    rest = w0;
    auto place = [&] (juce::Component* c, float wanted)
    {
        const float w = juce::jmin (rest, wanted);
        if (c != nullptr)
            c->setBounds (whole (x, rowY, w, r));
        x += w;
        rest -= w;
    };
    place (&frequencyTab, 92.0f * s);
    place (&phaseTab, 73.6f * s);
    place (&harmonicTab, 105.8f * s);
    // Needs the bounds the three tabs have just received.
    tabHighlight.fitToButtons();
    place (nullptr, 16.0f * s);

    // Where the whole row cannot reach the reference pair, "Δ RÉF." keeps just the room its
    // label needs, or its short form "Δ", and the menu before it takes the rest.
    const bool deltaShown = referenceShown && t < 2;
    // The phase and range menus both start at x1, since only one of them is visible on a given
    // tab.
    const float x1 = x, gap = 4.0f * s;
    const bool squeezed = deltaShown && x1 + (69.0f + 4.0f + 108.56f + 4.0f + 71.76f) * s > leftEnd;
    const auto labelFont = makeLabelFont (juce::jmax (0.36f * std::nearbyint (r), 10.5f));
    auto labelNeed = [&labelFont] (const juce::String& text, bool chevron)
    { return std::ceil (labelFont.getStringWidthFloat (text)) + 6.0f + (chevron ? 16.0f : 0.0f); };
    deltaShort = false;
    float deltaWidth = 71.76f * s;
    // Shares the room between a menu and the delta button. It returns the menu's width and sets
    // deltaWidth and deltaShort on the way, so it must run before the delta button is placed.
    auto fitDelta = [&] (float room, const juce::String& menuText)
    {
        deltaWidth = labelNeed (utf ("Δ RÉF."), false);
        if (room - gap - deltaWidth < labelNeed (menuText, true))
        {
            deltaShort = true;
            deltaWidth = labelNeed (utf ("Δ"), false);
        }
        return juce::jmax (0.0f, room - gap - deltaWidth);
    };

    float phaseViewWidth = juce::jmin (174.8f * s, juce::jmax (0.0f, leftEnd - x1));
    if (squeezed && t == 1)
        phaseViewWidth = juce::jmin (phaseViewWidth, fitDelta (leftEnd - x1, phaseViewButton.getButtonText()));
    phaseViewButton.setBounds (whole (x1, rowY, juce::jmin (rest, phaseViewWidth), r));

    place (&rangeButton, 69.0f * s);
    place (nullptr, gap);
    float smoothingWidth = juce::jmin (108.56f * s, juce::jmax (0.0f, leftEnd - x));
    smoothingShort = smoothingWidth < 108.56f * s;
    if (squeezed && t == 0)
    {
        // The short text has to be on the button before fitDelta() measures it.
        smoothingShort = true;
        updateSmoothingText();
        smoothingWidth = fitDelta (leftEnd - x, smoothingButton.getButtonText());
    }
    updateSmoothingText();
    place (&smoothingButton, smoothingWidth);
    place (nullptr, gap);
    // The steps above advanced past the gain menus, which are hidden on this tab; the delta button
    // belongs right after the phase menu.
    if (squeezed && t == 1)
        x = x1 + phaseViewWidth + gap;
    place (&deltaButton, deltaWidth);
    setTextIfChanged (deltaButton, deltaShort ? utf ("Δ") : utf ("Δ RÉF."));

    float y0 = rowY + r, M = h0 - r;
    // Takes height from what is left between header and bottom margin. The rows from above and the
    // strips from below both draw on M, so together they cannot exceed the panel.
    auto takeHeight = [&M] (float wanted)
    {
        const float h = juce::jmin (M, wanted);
        M -= h;
        return h;
    };
    y0 += takeHeight (6.0f * s);
    if (t >= 1)
    {
        const float th = takeHeight (26.0f * s);
        float tx = 10.0f * s, trest = w0;
        auto take = [&trest] (float wanted)
        {
            const float w = juce::jmin (trest, wanted);
            trest -= w;
            return w;
        };
        const float bw = juce::jmin (w0, 104.0f * s);
        trest -= bw;
        testButton.setBounds (whole (tx, y0, bw, th));
        tx += bw;
        tx += take (6.0f * s);
        const float sw = take (200.0f * s);
        testSignalBox = {tx, y0, sw, th};
        testKindBox.setBounds (whole (tx, y0, sw, th));
        tx += sw;
        tx += take (12.0f * s);
        // The level slider takes its width before the frequency slider and sits at the right end,
        // so in a narrow panel the frequency slider is the one that shrinks.
        const float lw = take (190.0f * s);
        levelSlider.setBounds (whole (10.0f * s + w0 - lw, y0, lw, th));
        const float fw = take (300.0f * s);
        frequencySlider.setBounds (whole (tx, y0, fw, th));
        sweepDurationBox.setBounds (whole (tx, y0, 150.0f * s, th));
        y0 += th;
        y0 += takeHeight (6.0f * s);
    }

    // Leaves 46 on each side for the value columns. At scale 1 and a width of 1000, w0 is 980, the
    // plot runs from 56 to 944 and the right column ends at 990.
    const float plotX = 56.0f * s, plotW = juce::jmax (0.0f, w0 - 92.0f * s);
    float bottom = y0 + M;
    // Emptied on each layout, so that hitsSineFrequencyStrip() fails on the tabs without the
    // strip.
    sineFrequencyStrip = {};
    // Works upwards from the bottom edge: the first call gets the lowest strip.
    auto fromBottom = [&] (float wanted)
    {
        const float h = takeHeight (wanted);
        bottom -= h;
        return h;
    };
    if (t == 2)
    {
        const float h = fromBottom (30.0f * s);
        sineFrequencyStrip = {plotX, bottom, plotW, h};
        fromBottom (2.0f * s);
    }
    {
        const float h = fromBottom (16.0f * s);
        frequencyLabelStrip = {plotX, bottom, plotW, h};
    }
    fromBottom (2.0f * s);
    {
        const float h = fromBottom (12.0f * s);
        coherenceStrip = {plotX, bottom, plotW, h};
    }
    fromBottom (4.0f * s);
    plotArea = {plotX, y0, plotW, juce::jmax (0.0f, M)};
    // The plot grown by 50 s left and right and 20 s above and below, kept inside the panel's
    // straight edges (the rounded corners show what lies behind the panel) and below the
    // header row, whose tab highlight lies behind the layer and would be hidden.
    plotLayer.setBounds (whole (plotArea.getX() - 50.0f * s, plotArea.getY() - 20.0f * s, plotArea.getWidth() + 100.0f * s, plotArea.getHeight() + 40.0f * s)
                             .getIntersection (getLocalBounds().reduced (juce::roundToInt (3.0f * s) + 1))
                             .getIntersection (getLocalBounds().withTop (juce::roundToInt (rowY + r))));
    leftValueColumn = {10.0f * s, plotArea.getY(), 46.0f * s, plotArea.getHeight()};
    rightValueColumn = {plotArea.getRight(), plotArea.getY(), 46.0f * s, plotArea.getHeight()};
}

//==============================================================================
float PluginEditor::AnalysisPanel::frequencyToX (float f) const
{
    // Logarithmic axis: with maxFrequency at 20 kHz, 200 Hz lies a third of the way across.
    // Frequencies outside the range stick to the edges.
    const float t = std::log (juce::jmax (20.0f, f) / 20.0f) / std::log (maxFrequency / 20.0f);
    return plotArea.getX() + plotArea.getWidth() * juce::jlimit (0.0f, 1.0f, t);
}

float PluginEditor::AnalysisPanel::xToFrequency (float x) const
{
    // Inverse of frequencyToX(), except that a point right of the plot gives a frequency above
    // maxFrequency. A plot without width gives 20 Hz.
    const float t = plotArea.getWidth() > 0.0f ? (x - plotArea.getX()) / plotArea.getWidth() : 0.0f;
    return juce::jmax (20.0f, 20.0f * std::pow (maxFrequency / 20.0f, t));
}

bool PluginEditor::AnalysisPanel::insidePlotBand (float x, float y) const
{
    // Widens the plot by the coherence strip and a small gap, above as well as below, so the
    // readout stays on while the pointer is over the strip.
    const float e = coherenceStrip.getHeight() + 4.0f;
    return x >= plotArea.getX() && x < plotArea.getX() + juce::jmax (0.0f, plotArea.getWidth())
           && y >= plotArea.getY() - e && y < plotArea.getY() - e + juce::jmax (0.0f, plotArea.getHeight() + 2.0f * e);
}

bool PluginEditor::AnalysisPanel::strictlyInsidePlot (float x, float y) const
{
    return x >= plotArea.getX() && x < plotArea.getRight() && y >= plotArea.getY() && y < plotArea.getBottom();
}

bool PluginEditor::AnalysisPanel::hitsSineFrequencyStrip (float x, float y) const
{
    // Needed because the margin added below would give even an empty strip a clickable area.
    if (! (sineFrequencyStrip.getWidth() > 0.0f && sineFrequencyStrip.getHeight() > 0.0f))
        return false;
    const float s = scale();
    const auto& st = sineFrequencyStrip;
    return x >= st.getX() - 8.0f * s && x < st.getX() - 8.0f * s + juce::jmax (0.0f, st.getWidth() + 16.0f * s)
           && y >= st.getY() - 4.0f * s && y < st.getY() - 4.0f * s + juce::jmax (0.0f, st.getHeight() + 8.0f * s);
}

void PluginEditor::AnalysisPanel::setSineFrequency (double f)
{
    f = juce::jmin ((double) juce::jmax (maxFrequency, 20.0f), juce::jmax (f, 20.0));
    processor.testFrequencyHz.exchange ((float) f);
    // Set silently, because the slider's own handler would store the frequency a second time.
    frequencySlider.setValue ((float) f, juce::dontSendNotification);
    repaint();
}

void PluginEditor::AnalysisPanel::setSineFrequencyFromX (float x)
{
    // Dragging past an end stays at that end, and the minimum width of 1 avoids a division by zero
    // before the first layout.
    const float t = juce::jlimit (0.0f, 1.0f, (x - sineFrequencyStrip.getX()) / juce::jmax (sineFrequencyStrip.getWidth(), 1.0f));
    setSineFrequency (20.0 * std::pow (juce::jmax (20.0f, maxFrequency) / 20.0, (double) t));
}

juce::String PluginEditor::AnalysisPanel::makeSineFrequencyLabel (float f)
{
    static const char* const names[]{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Note number with 440 Hz at 69. For 450 Hz it is 69.389: note 69 and 39 cents, shown as A4
    // +39 c.
    const double m = std::log2 (juce::jmax (0.001, (double) f) / 440.0) * 12.0 + 69.0;
    int n = (int) std::floor (m + 0.5);
    int c = (int) std::floor ((m - n) * 100.0 + 0.5);
    // Rounding can lift 0.496 of a semitone to 50 cents. It is then written as 50 cents below the
    // next note, so the figures run from -50 to +49.
    if (c == 50)
    {
        ++n;
        c = -50;
    }
    // Note 69 gives floor (5.75) - 1 = 4.
    const int octave = (int) std::floor (n / 12.0) - 1;
    const char* name = names[((n % 12) + 12) % 12];
    char text[64];
    if (f < 1000.0f)
        std::snprintf (text, sizeof (text), "%.0f Hz \xc2\xb7 %s%d %+d c", (double) f, name, octave, c);
    else
        std::snprintf (text, sizeof (text), "%.2f kHz \xc2\xb7 %s%d %+d c", f / 1000.0, name, octave, c);
    return juce::String::fromUTF8 (text);
}

//==============================================================================
void PluginEditor::AnalysisPanel::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const bool in = insidePlotBand (p.x, p.y);
    // -1 means that the pointer is outside. Further moves outside then change nothing and cause no
    // repaint.
    const float nx = in ? p.x : -1.0f, ny = in ? p.y : -1.0f;
    if (nx != hoverX || ny != hoverY)
    {
        hoverX = nx;
        hoverY = ny;
        repaint();
    }
}

void PluginEditor::AnalysisPanel::mouseExit (const juce::MouseEvent&)
{
    // Leaving the panel also removes a pinned frequency.
    hoverX = hoverY = pinnedFrequency = -1.0f;
    repaint();
}

void PluginEditor::AnalysisPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (hitsSineFrequencyStrip (p.x, p.y))
    {
        sineDragging = true;
        setSineFrequencyFromX (p.x);
        return;
    }
    if (! insidePlotBand (p.x, p.y))
        return;
    // A click within 8 scaled pixels of the pinned line removes it; one further away moves it
    // there.
    if (pinnedFrequency > 0.0f && std::abs (frequencyToX (pinnedFrequency) - p.x) < 8.0f * scale())
        pinnedFrequency = -1.0f;
    else
    {
        const float t = plotArea.getWidth() > 0.0f ? juce::jlimit (0.0f, 1.0f, (p.x - plotArea.getX()) / plotArea.getWidth()) : 0.0f;
        // Kept as a frequency and not as a pixel, so the pin stays on its place in the curve when
        // the panel is resized.
        pinnedFrequency = 20.0f * std::pow (maxFrequency / 20.0f, t);
    }
    repaint();
}

void PluginEditor::AnalysisPanel::mouseDrag (const juce::MouseEvent& e)
{
    // A drag that began on the strip goes on outside it, and one that began elsewhere does not
    // move the sine.
    if (sineDragging)
        setSineFrequencyFromX (e.position.x);
}

void PluginEditor::AnalysisPanel::mouseUp (const juce::MouseEvent&)
{
    if (sineDragging)
    {
        sineDragging = false;
        repaint();
    }
}

void PluginEditor::AnalysisPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (hitsSineFrequencyStrip (p.x, p.y))
    {
        setSineFrequency (1000.0);
        return;
    }
    if (! strictlyInsidePlot (p.x, p.y))
        return;
    // Hands the vertical range back to the automatic choice; the next turn of the wheel starts
    // again from the fixed range.
    if (tab() == 2)
        harmonicRangeManual = false;
    else if (tab() == 0)
        gainCentreDb = 0.0f;
    repaint();
}

void PluginEditor::AnalysisPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto p = e.position;
    const bool ctrl = e.mods.isCtrlDown() || e.mods.isCommandDown();
    const int t = tab();
    if (t == 2 && (e.mods.isShiftDown() || hitsSineFrequencyStrip (p.x, p.y)))
    {
        // Some systems report Shift with the wheel as horizontal movement, so the larger of the
        // two axes counts.
        const float d = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
        if (d == 0.0f)
            return;
        // A notch is a semitone, from 440 to 466.2 Hz, or with Ctrl one percent, from 440 to 444.4
        // Hz. Only the direction matters, not how far the wheel turned.
        const double factor = ctrl ? (d > 0 ? 1.01 : 1.0 / 1.01) : std::pow (2.0, (d > 0 ? 1.0 : -1.0) / 12.0);
        setSineFrequency (juce::jlimit (20.0, (double) juce::jmax (maxFrequency, 20.0f), factor * processor.testFrequencyHz.load()));
        return;
    }
    if (! strictlyInsidePlot (p.x, p.y))
        return;
    if (t == 2)
    {
        // The first turn leaves the automatic range and starts from fixed limits of 10 and -150
        // dB.
        if (! harmonicRangeManual)
        {
            harmonicRangeManual = true;
            harmonicTopDb = 10.0f;
            harmonicBottomDb = -150.0f;
        }
        const float step = wheel.deltaY > 0 ? 10.0f : -10.0f;
        if (ctrl)
            harmonicTopDb = juce::jlimit (-20.0f, 30.0f, harmonicTopDb + step);
        else
            harmonicBottomDb = juce::jlimit (-200.0f, -30.0f, harmonicBottomDb + step);
        // Keeps at least 30 dB on screen by moving the bottom, whichever limit was changed: a top
        // of -20 with a bottom of -30 gives a bottom of -50.
        if (harmonicTopDb - harmonicBottomDb < 30.0f)
            harmonicBottomDb = harmonicTopDb - 30.0f;
        repaint();
    }
    else if (t == 0)
    {
        const int i = juce::jlimit (0, 5, processor.anRange2);
        if (ctrl)
        {
            // Turning up selects the previous entry of the range list, turning down the next.
            processor.anRange2 = juce::jlimit (0, 5, wheel.deltaY > 0 ? i - 1 : i + 1);
            refresh (false);
        }
        else
        {
            const float h = gainHalfSpansDb[i];
            // One notch moves the centre by an eighth of the half span, so a half span of 12 dB
            // gives 1.5 dB and the step feels alike in each range.
            gainCentreDb = juce::jlimit (-120.0f, 120.0f, gainCentreDb + (wheel.deltaY > 0 ? h : -h) * 0.125f);
        }
        repaint();
    }
}
