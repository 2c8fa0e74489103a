#pragma once

#include "editor/PluginEditor.h"
#include "views/RackPageControls.h"
#include "views/RackSpectrum.h"

#include <array>
#include <memory>

/** The page of a simple, mid-side or multiband rack: a header with back, band count, crossover
    settings, LEARN and BYP; for a multiband rack the crossover graph over the rack's input
    spectrum; one column of unit cards per branch. It keeps no copy of the chain: every refresh
    reads the stage's records, every control writes them back. [message thread only] */
class PluginEditor::RackView : public juce::Component,
                               public juce::TooltipClient
{
public:
    explicit RackView (PluginEditor& owner);
    ~RackView() override;

    /** Shows another stage: the previous one's spectrum feed goes off, the 40 cards are
        replaced by cards of the new stage. The caller then runs rebuild() and resized(). */
    void showStage (int stage);
    int getShownStage() const noexcept { return shownStage; }

    /** The refresh, on opening and on every editor tick while the page is open. */
    void rebuild();
    void chooseBandCount (int index);
    void showCrossoverMenu();
    /** Applies an item of the crossover menu (its ID; 0 or less: dismissed) to stage. */
    void handleCrossoverMenuResult (int stage, int result);
    juce::String getCrossoverSummary() const;

    using RackLocation = rackpage::RackLocation;
    RackLocation getRackLocation() const;

    // Crossover graph.
    float frequencyToX (float hz) const noexcept;
    int getHandleAt (juce::Point<float> position) const;
    /** v brought inside the range crossover j may take with the shown band count. */
    float limitCrossover (int j, float v) const;
    void beginFrequencyEntry (int crossover);
    void commitFrequencyEntry();
    void cancelFrequencyEntry();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

    /** A band's level in dB at f from the stored crossovers, while the crossover has no
        display responses of its own. */
    static float estimateBandLevelDb (int band, int bands, const float* crossoversHz, int slopeIndex, float hz);
    /** The column title of branch i ("BANDE 2   200 Hz – 2.00 kHz", "MID   centre (L+R)", ...). */
    juce::String getColumnTitle (int column) const;

    UnitView* getCard (int branch, int pos) const noexcept { return cards[(size_t) branch][(size_t) pos].get(); }
    juce::Rectangle<float> getColumnArea (int i) const noexcept { return columnAreas[(size_t) i]; }
    juce::Rectangle<float> getGraphArea() const noexcept { return graphArea; }
    int getPendingBandChoice() const noexcept { return pendingBandChoice; }
    const RackSpectrum& getSpectrum() const noexcept { return spectrum; }
    int getHoveredHandle() const noexcept { return hoveredHandle; }
    int getDraggedHandle() const noexcept { return draggedHandle; }
    int getEditedCrossover() const noexcept { return editedCrossover; }

    juce::TextButton backButton;
    std::array<juce::TextButton, 4> bandButtons;
    juce::TextButton settingsButton, bypassButton;
    juce::ToggleButton learnBox;
    juce::TextEditor frequencyEntry;

private:
    bool isOccupied (const UnitRecord&) const noexcept;
    int highestOccupied (int branch, int slots) const;
    StageRecord* stage() const noexcept;
    double getRate() const;
    void paintBandGraph (juce::Graphics&, float s, int bands);
    void paintGraphGrid (juce::Graphics&, float s);
    void paintGraphSpectrum (juce::Graphics&, float s);
    void paintGraphCurves (juce::Graphics&, float s, int bands);
    void paintColumns (juce::Graphics&, float s);
    void paintColumnHeadings (juce::Graphics&, juce::Rectangle<float> column, float s);
    void repaintGraph();
    void repaintSpectrum();

    int occupancySet = 0;
    int pendingBandChoice = -1;
    juce::uint32 pendingSince = 0;
    int hoveredHandle = -1, draggedHandle = -1;
    PluginEditor& editor;
    int shownStage = -1;
    int lastBandCount = -1;
    juce::String drawingSignature;
    int editedCrossover = -1;
    juce::Rectangle<float> settingsLabelArea, learnArea;
    std::array<std::array<std::unique_ptr<UnitView>, 8>, 5> cards;
    std::array<juce::Rectangle<float>, 5> columnAreas;
    juce::Rectangle<float> graphArea, bandLabelArea;
    RackSpectrum spectrum;
    juce::Image graphUnder, graphOver; // the still layers of the graph, below and above the spectrum
    juce::String graphLayersKey;
    float shownSpectrumTop = 1.0e9f; // highest y of the spectrum curve last drawn

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackView)
};
