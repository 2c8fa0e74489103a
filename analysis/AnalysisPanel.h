#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/AnalysisWorker.h"
#include "editor/PluginEditor.h"
#include "editor/SlidingSegments.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The editor's measurement panel: FRÉQUENCE (gain of the chain), PHASE (phase and group delay)
    and HARMONIQUE (output spectrum, harmonics, aliasing), with the range, smoothing, phase-view
    and channel menus, three reference slots with a difference view, the test-signal row and the
    export. It owns the analysis worker and pulls results from the engine with a try-lock only,
    so the message thread never waits for a measurement. Settings that outlive the editor live in
    the processor; the panel keeps display state only. [message thread only] */
class PluginEditor::AnalysisPanel : public juce::Component, private juce::Timer
{
public:
    /** Asks for the export file (default: a save dialog that warns about overwriting) and calls
        done with the choice, or with an empty File when cancelled. */
    using FileChoice = std::function<void (const juce::File& defaultFile, std::function<void (const juce::File&)> done)>;
    /** Asks whether the listed files may be replaced and calls done with the answer. */
    using OverwriteQuestion = std::function<void (const juce::Array<juce::File>& files, std::function<void (bool)> done)>;

    static constexpr float gainHalfSpansDb[6]{3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 96.0f};

    explicit AnalysisPanel (PluginEditor& owner);
    ~AnalysisPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void refresh (bool onlyIfChanged);
    void selectTab (int tab);
    void syncReference();
    bool isDeltaActive() const;
    const AnalysisResult& referenceForDisplay() const;

    void showRangeMenu();
    void showSmoothingMenu();
    void showPhaseViewMenu();
    void showChannelMenu();
    /** What the menus do with a chosen item v (the item ID minus 1). */
    void chooseRange (int v);
    void chooseSmoothing (int v);
    void choosePhaseView (int v);
    void chooseChannel (int v);

    void exportCurve();
    /** The CSV text of a measurement: header, then one line per grid point, "\n" line ends. */
    static juce::String makeCsvText (const AnalysisResult& result, bool excess);

    float frequencyToX (float f) const;
    void setSineFrequency (double f);
    void setSineFrequencyFromX (float x);
    bool hitsSineFrequencyStrip (float x, float y) const;
    /** "440 Hz · A4 +0 c", "1.00 kHz · B5 +21 c". */
    static juce::String makeSineFrequencyLabel (float f);

    /** What the hover readout shows for r at the current pointer or pin; empty when nothing. */
    struct Readout
    {
        juce::StringArray lines;
        float x = 0.0f, y = 0.0f;
        juce::Rectangle<float> box;
        bool snapped = false, alias = false;
    };
    Readout makeHoverReadout (const AnalysisResult& r) const;

    /** The scales and title of the PHASE view for r. */
    struct PhaseScales
    {
        bool delta = false, wrapped = false, excessShown = false;
        float phaseSpan = 45.0f, delaySpan = 0.1f;
        juce::String title;
    };
    PhaseScales makePhaseScales (const AnalysisResult& r) const;

    /** Row 1 right of the HARMONIQUE header ("THD … SINAD …"), empty when not measured. */
    static juce::String makeDistortionText (const AnalysisResult& r);
    /** Row 2 right of the HARMONIQUE header: the alias summary. */
    static juce::String makeAliasSummary (const AnalysisResult& r);

    /** The record drawn: displayResult when valid, else the engine's current result. */
    const AnalysisResult& getShownResult() const;
    const AnalysisResult& getDisplayResult() const noexcept { return displayResult; }
    bool isWorkerRunning() const noexcept { return worker != nullptr && worker->isThreadRunning(); }
    bool isHoldingResult() const noexcept { return holdResult; }
    float getGainCentreDb() const noexcept { return gainCentreDb; }
    float getPinnedFrequency() const noexcept { return pinnedFrequency; }
    juce::Rectangle<float> getPlotArea() const noexcept { return plotArea; }
    juce::Rectangle<float> getSineFrequencyStrip() const noexcept { return sineFrequencyStrip; }
    juce::String getStatusText() const;
    juce::String getTestSignalText() const;
    /** The centred scale of the gain view: the pixel y of v dB. */
    float gainToY (float v) const;

    /** Runs one tick of the 16 ms timer now, for the tests. */
    void runTimerTick() { timerCallback(); }

    /** The millisecond counter that times the PHASE test and the display smoothing. */
    std::function<juce::uint32()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

    /** Called with the wanted enlarged state by "GRAND". */
    std::function<void (bool)> onEnlarge;
    FileChoice chooseExportFile;
    OverwriteQuestion askOverwrite;

    juce::TextButton enlargeButton{"GRAND"}, hdButton{"HD"};

private:
    void timerCallback() override;
    void buildTestSignalRow();
    void updateSmoothingText();
    void fillTestSignalChoices();
    void onTestClicked();
    void onStoreClicked();
    void onReferenceSlotClicked();
    void stopTest (bool holdLast);
    void showMenu (juce::TextButton& target, const juce::StringArray& items, int current, std::function<void (int)> action);
    void writeAnalysisFiles (const juce::File& chosen, bool excess, const AnalysisResult& result);
    void finishExport (const juce::File& csv, bool excess, const AnalysisResult& result);

    float scale() const;
    int tab() const;
    AnalysisEngine& engine() const;
    void smoothDisplay (const AnalysisResult& current, double dt, bool& changed);
    /** Whether the gain view would now look different from its last paint. */
    bool movedVisibly() const;
    static int gainViewNotes (const AnalysisResult&);
    void rememberPainted (const AnalysisResult&);
    void paintBackdrop (juce::Graphics&, float s);

    // Drawing.
    void drawFrequencyGrid (juce::Graphics&, float s, bool lines, bool labels);
    void drawValueLine (juce::Graphics&, float y, const juce::String& left, const juce::String& right, float s, bool strong, juce::Colour leftColour, juce::Colour rightColour);
    void drawViewTitle (juce::Graphics&, float s, const juce::String& text);
    juce::Path buildCurvePath (const std::vector<float>& freqs, const std::function<float (int)>& value, int first, int last) const;
    void drawMaskedCurve (juce::Graphics&, const AnalysisResult& r, const std::function<float (int)>& value, juce::Colour colour, float width, bool bothPasses, bool glow, bool breakAtJumps);
    void drawReferenceCurve (juce::Graphics&, const AnalysisResult& ref, const std::function<float (int)>& value, juce::Colour colour, float width, bool breakAtJumps);
    void drawGainView (juce::Graphics&, float s, const AnalysisResult& r);
    void drawCoherenceStrip (juce::Graphics&, float s, const AnalysisResult& r);
    void drawPhaseView (juce::Graphics&, float s, const AnalysisResult& r);
    void drawHarmonicView (juce::Graphics&, float s, const AnalysisResult& r);
    bool placeLabel (juce::Rectangle<float> r);
    void drawHoverReadout (juce::Graphics&, float s, const AnalysisResult& r);
    void drawSineFrequencyStrip (juce::Graphics&, float s);
    void drawTestInvitation (juce::Graphics&, float s);
    float harmonicToY (float v) const;
    float xToFrequency (float x) const;
    bool insidePlotBand (float x, float y) const;
    bool strictlyInsidePlot (float x, float y) const;

public:
    PluginEditor& editor;
    PluginProcessor& processor;

private:
    std::unique_ptr<AnalysisWorker> worker;
    AnalysisResult displayResult;
    juce::uint32 lastTickMs = 0, lastPlotRepaintMs = 0;
    double paintCostMs = 4.0;
    juce::Rectangle<float> testSignalBox;
    float testProgress = 0.0f;
    juce::uint32 testStartMs = 0;
    bool holdResult = false, wasTestRunning = false, lastHostPlaying = false;
    float gainCentreDb = 0.0f, maxFrequency = 20000.0f;
    float harmonicTopDb = 10.0f, harmonicBottomDb = -150.0f;
    bool harmonicRangeManual = false;

public:
    juce::TextButton frequencyTab, phaseTab, harmonicTab;
    juce::TextButton rangeButton, storeButton, channelButton, exportButton{"EXPORT"}, smoothingButton, phaseViewButton;
    SlidingSegments tabHighlight;
    juce::TextButton testButton;
    juce::ComboBox testKindBox, sweepDurationBox;
    juce::Slider frequencySlider, levelSlider;
    juce::TextButton referenceSlotButton, deltaButton;

private:
    /** Covers the plot with its labels and paints the panel there, opaque: a repaint of the
        curves then paints neither the editor behind the panel nor the rest of the panel. */
    class PlotLayer : public juce::Component
    {
    public:
        explicit PlotLayer (AnalysisPanel& p)
            : panel (p)
        {
            setOpaque (true);
            setInterceptsMouseClicks (false, false);
        }
        void paint (juce::Graphics& g) override
        {
            g.addTransform (juce::AffineTransform::translation ((float) -getX(), (float) -getY()));
            panel.paint (g);
        }

    private:
        AnalysisPanel& panel;
    };
    PlotLayer plotLayer{*this};

    std::unique_ptr<juce::FileChooser> exportChooser;
    juce::Rectangle<float> plotArea, coherenceStrip, frequencyLabelStrip, leftValueColumn, rightValueColumn, sineFrequencyStrip;
    bool sineDragging = false;
    bool smoothingShort = false; // the smoothing menu is too narrow for "LISSAGE …"
    bool deltaShort = false;     // "Δ RÉF." shows as "Δ" beside the reference pair
    float hoverX = -1.0f, hoverY = -1.0f, pinnedFrequency = -1.0f;
    AnalysisResult referenceCopy;
    bool referenceShown = false;
    AnalysisResult referenceExcess;
    PureDelayFit pureDelayFitShown;
    bool seenSignalPresent = false, seenValid = false;
    std::vector<juce::Rectangle<float>> placedLabels;
    std::vector<float> smoothedScratch;
    int settledOnFrames = -1; // the result's frames that the display has fully eased to

    /** What the gain view showed at its last paint. */
    struct PaintedView
    {
        int tab = -1, notes = 0;
        bool valid = false;
        std::vector<float> mag, coh;
        juce::StringArray readout;
    } painted;

    /** The panel's ground, the plot's frame and its grid, drawn once per layout. */
    struct BackdropKey
    {
        int width = 0, height = 0;
        float s = 0.0f, maxFrequency = 0.0f;
        juce::Rectangle<float> plot, coherence, labels;
        bool operator== (const BackdropKey& o) const
        {
            return width == o.width && height == o.height && s == o.s && maxFrequency == o.maxFrequency && plot == o.plot && coherence == o.coherence && labels == o.labels;
        }
    } backdropKey;
    juce::Image backdrop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisPanel)
};
