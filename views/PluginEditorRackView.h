#pragma once

#include "editor/PluginEditor.h"
#include "views/RackPageControls.h"
#include "views/RackSpectrum.h"

#include <array>
#include <memory>
#include <vector>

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

    /** The crossover graph drawn directly, layer by layer, without the cached images: what the
        graph layer must show. */
    void paintBandGraph (juce::Graphics&, float s, int bands);
    juce::Component& getGraphLayer() noexcept { return graphLayer; }
    /** Spectrum frames analysed, and those that moved the curve enough to be drawn. */
    int getSpectrumFrames() const noexcept { return spectrumFrames; }
    int getSpectrumRepaints() const noexcept { return spectrumRepaints; }
    /** Where the last analysed frame repainted the graph layer, in its coordinates. */
    const juce::RectangleList<int>& getSpectrumStrips() const noexcept { return spectrumStrips; }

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
    /** The crossover graph on screen: an opaque layer over the page that carries the editor's
        background under it, so that a spectrum frame neither repaints the editor behind it nor
        blends the still layers again. It takes no mouse events: the page handles them. */
    class GraphLayer : public juce::Component
    {
    public:
        explicit GraphLayer (RackView& p) : page (p)
        {
            setOpaque (true);
            setInterceptsMouseClicks (false, false);
        }
        void paint (juce::Graphics& g) override { page.paintGraphLayer (g); }

    private:
        RackView& page;
    };

    bool isOccupied (const UnitRecord&) const noexcept;
    int highestOccupied (int branch, int slots) const;
    StageRecord* stage() const noexcept;
    double getRate() const;
    void paintGraphLayer (juce::Graphics&);
    void updateGraphImages (float s, float k, int bands);
    void buildSpectrumPaths (float s);
    void buildSpectrumTrace (float s, float k);
    /** The x of every spectrum point in the page's coordinates. */
    const std::array<float, RackSpectrum::numPoints>& getSpectrumAxis();
    /** Point i of the spectrum in the page's coordinates. */
    juce::Point<float> spectrumPoint (int index, float s) const;
    void renderSpectrumColumns (int firstColumn, int endColumn, float s, float k);
    void paintGraphGrid (juce::Graphics&, float s);
    void paintGraphSpectrum (juce::Graphics&, float s);
    void paintGraphCurves (juce::Graphics&, float s, int bands);
    void paintGraphOutline (juce::Graphics&, float s);
    void paintColumns (juce::Graphics&, float s);
    void paintColumnHeadings (juce::Graphics&, juce::Rectangle<float> column, float s);
    void repaintGraph();
    void spectrumAnalysed();
    void refreshHeader (const StageRecord&, int branches, bool multiband);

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

    GraphLayer graphLayer{*this};
    // The graph's still layers, below and above the spectrum, rebuilt only when the key (size,
    // scale, place over the editor's background, crossover, hover, drag) changes.
    std::array<float, 18> graphImagesKey{};
    juce::Path spectrumCurve, spectrumFill;
    // The whole layer with the spectrum drawn in, pixel by pixel; per pixel, the still layers
    // with the upper one laid on the lower one, on the lower one under the whole fill's gradient
    // and on the strokes' colour (RGB, 9 bytes, in tiles of layerTile columns); the parts a
    // spectrum frame left out of date, in the layer's coordinates.
    juce::Image graphMid;
    std::vector<juce::uint8> graphLayers;
    static constexpr int layerTile = 16; // columns
    juce::RectangleList<int> spectrumStale;
    std::vector<juce::Point<float>> spectrumTrace; // the curve flattened, in the images' pixels
    int traceFirstColumn = 0;                       // the column of the trace's second point
    // Per column of the trace, its segment (the index of the point it starts at) and the
    // weights of that segment's four control points, for the places the key names.
    struct TraceColumn
    {
        int segment;
        std::array<float, 4> weights;
    };
    std::vector<TraceColumn> traceColumns;
    std::array<float, 5> traceKey{};
    std::array<float, RackSpectrum::numPoints> spectrumAxis{};
    std::array<float, 6> spectrumAxisKey{};
    std::vector<std::pair<int, int>> spectrumInk;   // per column of graphMid, the rows last drawn in
    // The curve on screen, as the points it was drawn through, in the graph area it was laid in.
    std::array<float, RackSpectrum::numPoints> shownSpectrumX{};
    juce::Rectangle<float> shownSpectrumArea;
    std::array<float, RackSpectrum::numPoints> shownSpectrumY{}; // the curve last drawn
    bool spectrumShown = false;
    int spectrumFrames = 0, spectrumRepaints = 0;
    juce::RectangleList<int> spectrumStrips;
    // What the header shows, so that a tick with nothing new builds no text.
    std::array<int, 7> headerKey{};
    std::array<float, 4> signatureHz{};
    std::array<int, 6> signatureValues{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackView)
};
