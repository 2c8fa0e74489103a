#pragma once

#include "editor/FoldChevron.h"
#include "editor/GainSlider.h"
#include "editor/HxLookAndFeel.h"
#include "editor/HxTooltipWindow.h"
#include "editor/ScrollWatchViewport.h"
#include "editor/SlidingSegments.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

/** The plug-in's window: the header with its commands, the chain as 16 cards in one or two
    columns, the chain's input and output meters with the loudness readouts and the status line.
    It holds no chain data: a 33 ms timer reads the processor and brings everything up to date,
    and every control calls the processor directly. [message thread only] */
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::TooltipClient,
                     private juce::Timer,
                     private juce::ChangeListener
{
public:
    class UnitView;
    class RackView;
    class ParallelView;

    enum class EditorTab : int
    {
        chain = 0,
        presets = 1
    };

    static constexpr int minWidth = 760, minHeight = 520, maxWidth = 3200, maxHeight = 2200;

    explicit PluginEditor (PluginProcessor&);
    ~PluginEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    juce::String getTooltip() override;

    //==============================================================================
    void layoutColumns();
    void setSecondColumn (bool on);
    void setTab (EditorTab newTab);
    void setViewMode (int mode, int previous);
    void updateViewModeButtons();
    void setAnalysisOpen (bool open);
    void updateAnalysisVisibility();
    void closeRackView();
    /** Shows the page of the rack at stage in place of the chain. */
    void openRackView (int stage);
    int getOpenRackStage() const noexcept { return openRackStage; }
    RackView& getRackView() noexcept { return *rackView; }
    ParallelView& getParallelView() noexcept { return *parallelView; }
    /** The menu of the four rack types at anchor; the choice is applied when the menu closes. */
    void showRackTypeMenu (PluginLocation location, juce::Component& anchor);
    /** Makes a rack of the chosen type at location (result: the menu's item ID, 0 = dismissed). */
    void handleRackTypeChoice (PluginLocation location, int result);

    bool isAnalysisEnlarged() const;
    bool isFirstColumnFull() const;
    int findLastOccupiedSlot() const;
    bool isColumnButtonAvailable() const;
    float getHeaderFoldProgress() const;
    bool isHeaderFullyFolded() const;
    bool isSlotEmpty (int slot) const;

    /** s = min (height / 700, width / 1000): every length of the layout is a multiple of it. */
    float getUiScale() const noexcept;
    int getMeterModeIndex() const noexcept;
    /** The display value of the current meter mode; non-finite values read as silence. */
    static float readMeter (const LoudnessMeter& meter, int mode) noexcept;

    PluginProcessor& getProcessor() noexcept { return processor; }

    /** The areas that resized() computed, in editor coordinates; empty when not shown. */
    struct LayoutRects
    {
        juce::Rectangle<float> modeRowArea;
        std::array<juce::Rectangle<float>, 2> columnHeadingAreas;
        juce::Rectangle<float> levelStripArea, rackPageArea;
        std::array<juce::Rectangle<float>, 2> sideMeterAreas;
        juce::Rectangle<float> loudnessArea;
    };
    const LayoutRects& getLayoutRects() const noexcept { return layoutRects; }
    juce::Rectangle<float> getLoudnessReadoutArea() const noexcept { return loudnessReadoutArea; }
    /** The right-hand column of the level strip: status, info line and loudness readouts. */
    struct StripColumn
    {
        juce::Rectangle<float> status, info, readouts;
        juce::Font statusFont, infoFont;
        int statusLines = 2;
        bool readoutsAsLine = false; // too low for the four readouts: the short loudness line
    };
    StripColumn layoutStripColumn (bool statusShown) const;
    /** The four readouts need their label and their 13 px value one above the other. */
    static float getLoudnessReadoutsMinHeight();

    UnitView& getCard (int index) noexcept { return *cards[(size_t) index]; }

    // The controls, reachable by the tests.
    juce::TextButton chainTabButton, presetsTabButton, columnButton;
    FoldChevron foldChevron{"fold"};
    juce::TextButton mixButton, analyseButton;
    juce::TextButton compactButton, focusButton, rackButton;
    SlidingSegments viewModeSegments;
    juce::TextButton hideHeaderButton;
    juce::TextButton rmsButton, lufsButton, peakButton;
    SlidingSegments meterModeSegments, analysisModeSegments;
    juce::TextButton learnButton, bypassButton;
    juce::TextButton undoButton, redoButton, abButton;
    juce::TextButton plusButton;

    /** Runs one tick of the 33 ms timer now, for the tests. */
    void runTimerTick() { timerCallback(); }

private:
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    void setParameterFromControl (const juce::String& id, float plainValue);
    void setViewModeFromButton (int mode);
    void layoutExpandedCards (juce::Rectangle<float> area);
    void paintBackgroundTexture (juce::Graphics&, juce::Rectangle<float> area);
    void paintLevelConnectors (juce::Graphics&);
    void paintStatusAndInfo (juce::Graphics&);
    juce::String makeInfoText (const juce::String& separator) const;
    /** The place of the line with the chain's gain change, latency and CPU load. */
    juce::Rectangle<float> getInfoTextArea (bool statusShown) const;
    /** The texts the level meters would draw for these levels (of meter mode `mode`), as one
        string; the positions of the input and output bars and holds in pixels go to pixels. A
        change of either means a repaint. */
    juce::String makeMeterSignature (int mode, const float (&levels)[2], std::array<float, 4>& pixels) const;

    // Meters and loudness readouts.
    void updatePeakHold (float level, int index);
    void drawSideMeter (juce::Graphics&, juce::Rectangle<float> area, const juce::String& label, float level, int index);
    void drawStripMeterRow (juce::Graphics&, float x, float y, float w, float rh, const juce::String& label, float level, int index);
    void drawLoudnessReadouts (juce::Graphics&, juce::Rectangle<float> area);

    PluginProcessor& processor;
    HxLookAndFeel lookAndFeel;
    std::array<std::unique_ptr<UnitView>, numTopLevelSlots> cards;
    EditorTab tab = EditorTab::chain;
    bool folded = false;
    float foldProgress = 0.0f, foldFrom = 0.0f, foldTarget = -1.0f;
    juce::uint32 foldStartMs = 0;
    int openRackStage = -1;
    bool animating = false;
    int timerHz = 30;
    juce::Component cardContent;
    ScrollWatchViewport cardViewport;
    bool expanded = false, layoutDirty = false;
    int focusedCard = -1;
    HxTooltipWindow tooltipWindow{nullptr, 500};
    LayoutRects layoutRects;
    juce::Rectangle<float> loudnessReadoutArea;
    juce::Image backgroundCache; // gradient, texture and vignette at the current size
    bool constructed = false;
    bool globalBypassShown = false;
    bool inGreyscaleSnapshot = false;
    int usedSlotMask = -1;
    juce::String cachedLearnTooltip;
    std::array<juce::String, 4> meterSignatures; // meters, status, loudness, info line
    std::array<float, 4> shownMeterPixels{-1.0f, -1.0f, -1.0f, -1.0f};
    float shownCpuLoad = 0.0f;
    juce::uint32 shownCpuLoadMs = 0;
    float peakHold[2]{-100.0f, -100.0f};
    double peakHoldTime[2]{0.0, 0.0}, peakHoldUpdated[2]{0.0, 0.0};
    juce::uint8 rowAlpha = 255;

    // The rack pages, defined with the chain views; declared last so that their cards go first.
    struct RackPageDeleter
    {
        void operator() (RackView*) const noexcept;
        void operator() (ParallelView*) const noexcept;
    };
    std::unique_ptr<RackView, RackPageDeleter> rackView;
    std::unique_ptr<ParallelView, RackPageDeleter> parallelView;
    void createRackPages();
    /** The timer's step for an open rack page: closes it when its rack is gone, else refreshes it. */
    void refreshRackPage();
    void layoutRackPages();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

/** The card of one plug-in position: name, state, levels, gain, BYP and Learn of what sits at
    its location, all read from the processor at every refresh. [message thread only] */
class PluginEditor::UnitView : public juce::Component,
                               public juce::SettableTooltipClient,
                               private juce::Timer
{
public:
    UnitView (PluginEditor& owner, PluginLocation location, bool inRack);
    ~UnitView() override;

    void refresh();
    int getRackStage() const;
    bool showsEmbeddedEditor() const;
    bool isUnloadedPlaceholder() const;
    bool hasContent() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The level bar in card coordinates (empty in the expanded layout). */
    juce::Rectangle<float> getLevelBarArea() const noexcept { return meterArea; }
    const PluginLocation& getLocation() const noexcept { return location; }
    bool isInRack() const noexcept { return inRack; }
    bool isTopLevel() const noexcept { return topLevel; }
    bool isBypassOn() const noexcept { return bypassButton.getToggleState(); }

    bool expanded = false;
    float expansion = 1.0f;

    juce::TextButton showEditorButton, nameButton, bypassButton, rackButton, removeButton;
    juce::ToggleButton learnToggle;
    GainSlider gainSlider;
    juce::TextEditor gainEntry;

private:
    void timerCallback() override;
    void onBypassClicked();
    void openGainEntry();
    void applyTypedGain();
    void readLevels (float& in, float& out) const;
    void applyTooltip (bool content, bool placeholder, bool learning, juce::uint32 now);
    /** What paint() would draw from the processor, as text; the level bars' positions in
        pixels go to barPixels (input marker, output bar; -1 when the marker is not drawn). */
    juce::String makePaintSignature (std::array<float, 2>& barPixels) const;
    void paintExpandedHeader (juce::Graphics&, float in, float out, bool bypassOn);
    float scale() const noexcept { return editor.getUiScale(); }
    /** The unit shown; a location outside the pool reads a spare, empty record. */
    UnitRecord& unit() const noexcept;

    PluginEditor& editor;
    const PluginLocation location;
    const bool inRack, topLevel;
    bool hadContent = false, hadEmbeddedLayout = false, refreshedOnce = false;
    bool gainDragPending = false;
    float hoverAmount = 0.0f, pressAmount = 0.0f;
    juce::String identityText;
    juce::uint32 identityChangedAt = 0;
    juce::String lastTooltip, paintSignature;
    std::array<float, 2> shownBarPixels{-2.0f, -2.0f};
    std::array<juce::Colour, 2> shownNameColours;
    juce::Colour shownTickColour;
    const std::atomic<float>* slotBypassValue = nullptr;
    juce::uint32 lastTooltipMs = 0;
    juce::Rectangle<float> gripArea, meterArea, deltaArea, inputBarArea, outputBarArea, learnLabelArea;
    float gripFraction = 0.05f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitView)
};

/** "M -23.0  S ..." loudness texts of the programme meter. */
juce::String formatLoudnessValue (float value);
juce::String formatR128Line (const ProgramLoudnessMeter* meter, bool shortForm);
