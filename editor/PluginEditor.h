#pragma once

#include "editor/EdgeProbe.h"
#include "editor/FoldChevron.h"
#include "editor/GainSlider.h"
#include "editor/HxLookAndFeel.h"
#include "editor/HxTooltipWindow.h"
#include "editor/PlusMenu.h"
#include "editor/RepaintBatch.h"
#include "editor/UnitMenus.h"
#include "editor/ScrollWatchViewport.h"
#include "editor/SlidingSegments.h"
#include "hosting/NativeEmbedHost.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

class UpdateNotice;

/** The plug-in's window: the header with its commands, the chain as 16 cards in one or two
    columns, the chain's input and output meters with the loudness readouts and the status line.
    It holds no chain data: a 33 ms timer reads the processor and brings everything up to date,
    and every control calls the processor directly. [message thread only] */
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::TooltipClient,
                     public juce::FileDragAndDropTarget,
                     public juce::DragAndDropContainer,
                     private juce::Timer,
                     private juce::ChangeListener
{
public:
    class UnitView;
    class RackView;
    class ParallelView;
    class PresetView;
    class AnalysisPanel;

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
    /** GRAND: on, the editor grows to most of its display (never shrinking) and asks the host's
        window to follow; off, it goes back to the size it had before. */
    void setAnalysisEnlarged (bool on);
    /** Makes the host's top-level window big enough for an editor of width x height: centred
        on its display when centre, else back where it was before growing. */
    void setHostWindowSize (bool centre, int width, int height);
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

    /** A control's tooltip, saying that what it leads to is not there yet (it is disabled). */
    static juce::String withUnavailableNote (const juce::String& tip);
    bool isAnalysisEnlarged() const;
    /** Whether the editor has the analysis panel, which is a view of its own. */
    static constexpr bool holdsAnalysisPanel() noexcept { return true; }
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
    /** A unit's input or output level; silence for a position that never held a plug-in. */
    static float readUnitMeter (const UnitRecord& unit, bool output, int mode) noexcept;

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
    /** The line beside the analysis: status on the left, then the loudness and the info text,
        each as wide as its widest values; a short line shortens, then shrinks them. */
    struct AnalysisLine
    {
        juce::Rectangle<float> status, readouts, info;
        juce::Font font;
        bool shortReadouts = false;
        float minimumScale = 1.0f;
    };
    AnalysisLine layoutAnalysisLine() const;
    mutable AnalysisLine analysisLine; // of the loudness area below, measured once per size
    mutable juce::Rectangle<float> analysisLineFor;
    /** The four readouts need their label and their 13 px value one above the other. */
    static float getLoudnessReadoutsMinHeight();

    UnitView& getCard (int index) noexcept { return *cards[(size_t) index]; }
    /** The page of the PRESETS tab. */
    PresetView& getPresetView() noexcept { return *presetView; }
    AnalysisPanel& getAnalysisPanel() noexcept { return *analysisPanel; }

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

    /** The PLUS menu: built from the processor's state, shown at plusButton; a choice goes to
        handlePlusMenuResult (0 and unknown IDs do nothing). */
    void showPlusMenu();
    void handlePlusMenuResult (int id);
    PlusMenuState readPlusMenuState() const;
    /** Re-reads the cached update document; lays the editor out when the banner comes or goes. */
    void refreshUpdateBanner();
    void showUpdateDialog();
    /** Opens the plug-in manager (scan folders, the known-plug-in list) and returns at once;
        brings it to the front when it is open. It closes with the editor. */
    void showPluginManager();
    juce::DialogWindow* getPluginManagerWindow() const noexcept { return pluginManagerWindow.getComponent(); }

    // ".vst3" files dropped onto the editor load into the free places from the drop point on.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    /** Works out the targets now and reads the files once the drop has returned. */
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    std::vector<PluginLocation> computeDropTargets (juce::Point<int> dropPoint) const;
    /** Loads the effects of the ".vst3" files into the targets in order; files that hold none
        and plug-ins left without a place are told on the status line. */
    void addDroppedPlugins (const juce::StringArray& files, const std::vector<PluginLocation>& targets);
    /** The effects of one file: those the known list holds for it, else what a scan finds. */
    juce::Array<juce::PluginDescription> findPluginTypesForFile (const juce::String& path);
    /** True when a plug-in may be put there: a valid place that holds nothing. */
    bool isLocationFree (const PluginLocation& loc) const;
    bool isDragOver() const noexcept { return dragOver; }

    /** Opens the search panel of the known effects at anchor; the pick loads at location.
        Returns at once; does nothing for an invalid location. */
    void showPluginChooser (PluginLocation location, juce::Component& anchor);
    juce::CallOutBox* getPluginChooserBox() const noexcept { return pluginChooserBox.getComponent(); }
    UpdateNotice& getUpdateNotice() noexcept { return *updateNotice; }

    /** Runs one tick of the 33 ms timer now, for the tests. */
    void runTimerTick() { timerCallback(); }
    /** Whether this tick brings the level numbers up to date (cards and meters). */
    bool areLevelTextsDue() const noexcept { return levelTextsDue; }
    /** What the last tick repainted of the moving levels (cards in the chain's columns,
        connectors, meters), in editor coordinates, for the tests. */
    const std::vector<juce::Rectangle<int>>& getLastLevelRepaints() const noexcept { return lastLevelRepaints; }

    //==============================================================================
    // Hosted plug-in editors inside the expanded cards (FOCUS and RACK). The processor owns
    // the components; a card only holds a safe pointer to one.

    /** One step: fades, editors whose plug-in went away, RACK's next editor, growth, layout
        and the native windows. Run by the timer and, while fades run, at the display's pace. */
    void updateHostedEditors();
    /** Puts slot card's editor into its card and starts its fade; false when there is none. */
    bool embedHostedEditor (int card);
    /** A card's editor asked for in FOCUS (one at a time, a second click hides it) or RACK. */
    void toggleHostedEditor (int card);
    /** Widens and heightens the window once per widest editor so that the editors fit. */
    void growForHostedEditors();
    void restoreSizeBeforeGrowth();
    /** Given to the processor: called just before it deletes the embedded editor of key. */
    void onEmbeddedEditorClosing (int editorKey);
    /** Scrolls the expanded cards by amount wheel notches (a positive amount scrolls up). */
    void scrollCards (float amount);
    /** Takes the Shift+wheel turned over plug-in windows and scrolls the cards with it, while
        some card shows an editor. */
    void pollHookedWheel();
    /** Places and clips the plug-in windows inside the cards, inside the crash guard; after
        three faults it does nothing more for this editor. */
    void safeUpdateNativeEmbeds();
    void onCardsScrolled();

    int getFocusedCard() const noexcept { return focusedCard; }
    float getHostedEditorFade (int card) const noexcept { return hostedEditorFade[(size_t) card]; }
    float getHostedEditorDelay (int card) const noexcept { return hostedEditorDelay[(size_t) card]; }
    bool isGrownForHostedEditors() const noexcept { return grown; }
    juce::Point<int> getSizeBeforeGrowth() const noexcept { return sizeBeforeGrowth; }
    juce::Viewport& getCardViewport() noexcept { return cardViewport; }
    juce::Component& getCardContent() noexcept { return cardContent; }
    int getNativeEmbedFaults() const noexcept { return nativeEmbedFaults.count(); }
    /** Replaces the embed host (the tests give one that faults or records). */
    void setNativeEmbedHost (std::unique_ptr<hx::NativeEmbedHost> host) { embedHost = std::move (host); }

private:
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    void setParameterFromControl (const juce::String& id, float plainValue);
    void setViewModeFromButton (int mode);
    void layoutExpandedCards (juce::Rectangle<float> area);
    void updateNativeEmbeds();
    embed::Request makeEmbedRequest() const;
    /** False while nothing a native-window pass is told of changed since the last pass, up to
        unchangedEmbedPassMs. */
    bool isNativeEmbedPassDue() const;
    static constexpr juce::uint32 unchangedEmbedPassMs = 250;
    void onVBlank();
    void handleVBlankMessage();
    bool anyCardShowsHostedEditor() const;
    /** The level strip's rounded body and outline, over the background. */
    void paintStripBody (juce::Graphics&, juce::Rectangle<float> strip);
    void paintBackgroundTexture (juce::Graphics&, juce::Rectangle<float> area);
    /** The editor's background (gradient and texture) at its size, drawn once per size. */
    const juce::Image& getBackgroundImage();
    void paintBackgroundDirect (juce::Graphics&);
    /** Paints the background as it lies under a child placed at origin in the editor, in that
        child's coordinates: an opaque card draws its own background. */
    void paintBackground (juce::Graphics&, juce::Point<int> origin);
    void paintLevelConnectors (juce::Graphics&);
    void paintStatusAndInfo (juce::Graphics&);
    juce::String makeInfoText (const juce::String& separator) const;
    /** "anFull" as the layout applies it: only a panel can fill the editor. */
    bool fillsWithAnalysis() const noexcept;
    /** The place of the line with the chain's gain change, latency and CPU load. */
    juce::Rectangle<float> getInfoTextArea (bool statusShown) const;
    using FixedText = std::array<char, 16>;
    /** What the chain's meters, readouts and info line draw, as plain values: an unchanged
        tick builds no string, and a change repaints only the places it touches. */
    struct MetersShown
    {
        int mode = -1, width = 0, height = 0;
        std::array<FixedText, 2> value{}, hold{};
        std::array<int, 2> barPixel{{-2, -2}}, holdPixel{{-2, -2}}, holdState{{-1, -1}}, holdTextState{{-1, -1}};
        std::array<FixedText, 5> loudness{}; // M, S, I, TP, LRA
        std::array<FixedText, 3> info{};     // delta, latency, CPU
        juce::int64 skipped = -1;
    };
    MetersShown makeMetersShown (int mode) const;
    /** The places of one row of the level strip. */
    struct StripRow
    {
        juce::Rectangle<float> label, value, unit, hold, bar;
        juce::Font valueFont, smallFont;
    };
    StripRow layoutStripRow (float x, float y, float w, float rh) const;
    /** The value place of readout index (M, S, I, TP) in the readouts' area. */
    static juce::Rectangle<float> getLoudnessValueArea (juce::Rectangle<float> area, int index);
    void repaintMeters (const MetersShown& before, const MetersShown& now, bool statusChanged, bool statusShown);
    /** One connector between two cards' level bars, in editor coordinates. */
    struct Connector
    {
        float fromX = 0, toX = 0, top = 0, bottom = 0;
        juce::Colour colour;
    };
    int computeLevelConnectors (std::array<Connector, numTopLevelSlots>& out) const;
    /** Takes the connectors of this tick and repaints those that moved. */
    void updateLevelConnectors();

    // Meters and loudness readouts.
    void updatePeakHold (float level, int index);
    void drawSideMeter (juce::Graphics&, juce::Rectangle<float> area, const juce::String& label, float level, int index);
    void drawStripMeterRow (juce::Graphics&, float x, float y, float w, float rh, const juce::String& label, float level, int index);
    /** The peak hold's readout beside a strip meter, for a formatted level. */
    static juce::String holdReadout (const juce::String& level) { return juce::String::fromUTF8 ("crête ") + level; }
    void drawLoudnessReadouts (juce::Graphics&, juce::Rectangle<float> area);

    PluginProcessor& processor;
    // Read by every card on every paint: found by ID once, not on each reading.
    const std::atomic<float>* const measureValue;
    const std::atomic<float>* const globalBypassValue;
    HxLookAndFeel lookAndFeel;
    std::array<std::unique_ptr<UnitView>, numTopLevelSlots> cards;
    std::unique_ptr<PresetView> presetView;
    std::unique_ptr<AnalysisPanel> analysisPanel;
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
    std::array<float, numTopLevelSlots> hostedEditorFade{}, hostedEditorDelay{};
    std::array<juce::uint32, numTopLevelSlots> hostedEditorStartMs{};
    juce::uint32 lastHostedUpdateMs = 0;
    bool loadsSettled = false;
    bool grownOnce = false, grown = false;
    int widestGrownFor = 0;
    juce::Point<int> sizeBeforeGrowth;
    juce::int64 hostedSizeSignature = 0;
    std::unique_ptr<hx::NativeEmbedHost> embedHost = hx::createNativeEmbedHost();
    embed::FaultLimit nativeEmbedFaults;
    std::atomic<bool> vblankPosted{false};
    double lastVBlankUpdateMs = 0.0, vblankInterval = 4.0;
    int wheelEventsSeen = 0;
    bool scrolling = false, copyBitsOnMove = false, settled = false;
    // What the last native-window pass was asked, and when (ms).
    embed::Request lastEmbedRequest;
    juce::uint32 lastEmbedPassMs = 0;
    double lastScrollMs = 0.0;
    std::unique_ptr<juce::VBlankAttachment> vblank;
    HxTooltipWindow tooltipWindow{nullptr, 500};
    LayoutRects layoutRects;
    juce::Rectangle<float> loudnessReadoutArea;
    juce::Image backgroundCache; // gradient, texture and vignette at the current size
    juce::Image stripCache;      // the level strip's body on the background, at its place
    std::array<float, 6> stripCacheKey{};
    bool constructed = false;
    bool globalBypassShown = false;
    bool inGreyscaleSnapshot = false;
    int usedSlotMask = -1;
    juce::String cachedLearnTooltip;
    juce::String shownStatus;
    MetersShown metersShown;
    // The levels of the last tick: painting draws these, so that meters repainted in parts
    // never show two levels at once.
    std::array<float, 2> shownChainLevels{{-120.0f, -120.0f}};
    std::array<float, 5> shownLoudness{{-120.0f, -120.0f, -120.0f, -120.0f, 0.0f}};
    bool metersRead = false;
    // A figure that changes on every tick cannot be read: the numbers follow the levels on one
    // tick out of three (about 10 Hz), the bars and marks on every tick.
    static constexpr int ticksPerLevelText = 3;
    int timerTicks = 0;
    bool levelTextsDue = true;
    std::array<float, 2> textChainLevels{{-120.0f, -120.0f}}, textPeakHold{{-100.0f, -100.0f}};
    std::array<Connector, numTopLevelSlots> shownConnectors;
    int numShownConnectors = -1; // -1: computed again at the next paint
    // The moving levels' repaints of a tick, sent merged at its end.
    RepaintBatch levelRepaints;
    std::vector<juce::Rectangle<int>> lastLevelRepaints;
    float shownCpuLoad = 0.0f;
    juce::uint32 shownCpuLoadMs = 0;
    // The width of the info text last shown; unknown (its whole place) to begin with.
    float shownInfoWidth = 1.0e9f;
    float peakHold[2]{-100.0f, -100.0f};
    double peakHoldTime[2]{0.0, 0.0}, peakHoldUpdated[2]{0.0, 0.0};
    juce::uint8 rowAlpha = 255;
    std::unique_ptr<UpdateNotice> updateNotice; // banner and checker; let go first on close
    juce::Component::SafePointer<juce::DialogWindow> pluginManagerWindow; // owned by the desktop
    bool dragOver = false; // an accepted file drag hovers over the editor
    void paintDropHint (juce::Graphics&);
    juce::Component::SafePointer<juce::CallOutBox> pluginChooserBox; // owned by the desktop
    /** Closes the plug-in manager and the search panel: both work on this editor's processor. */
    void closeOwnWindows();
    /** Where the host's window stood before the editor grew it (written, never cleared). */
    int hostWindowLeft = 0, hostWindowTop = 0;
    bool hostWindowPlaceKnown = false;
    /** The editor's size before GRAND grew it; 0 when none. */
    int sizeBeforeEnlargingW = 0, sizeBeforeEnlargingH = 0;
    void rememberHostWindowPlace();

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
                               public juce::DragAndDropTarget,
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

    // Cards move by dragging one onto another: the drop swaps the two places.
    bool isDraggable() const;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    bool isDragOver() const noexcept { return dragOver; }

    // The right-click menus: a plug-in's (isolation, latency), a placeholder's (retry, remove).
    enum class CardMenu
    {
        none,
        plugin,
        placeholder
    };
    CardMenu menuForRightClick() const;
    UnitMenuState readMenuState() const;
    void mouseDown (const juce::MouseEvent&) override;
    void showPlaceholderMenu();
    /** isolatedAtOpen: the unit's isolation when the menu opened; the choice toggles that. */
    void handlePluginMenuResult (int id, bool isolatedAtOpen);
    void handlePlaceholderMenuResult (int id);
    /** The output level that the card shows (of the last refresh). */
    float getShownOutputLevel() const;

    bool expanded = false;
    float expansion = 1.0f; // the share of the header band shown in the expanded layout

    // The plug-in's own editor inside the card; it belongs to the processor.
    /** Takes component as the card's embedded editor (hidden until shown). */
    void holdHostedEditor (juce::Component& component);
    juce::Component* getHostedEditor() const noexcept { return hostedEditor.getComponent(); }
    bool isHostedEditorShown() const noexcept { return hostedEditorShown; }
    void setHostedEditorShown (bool shown);
    /** Lets go of the embedded editor and forgets the edge colours. */
    void releaseHostedEditor();
    /** Reads the colours at the left and right edges of the plug-in's native window, so that
        the card's background around it matches; throttled. */
    void sampleHostedEditorEdges (uint64_t window, juce::uint32 nowMs);
    bool hasEdgeColours() const noexcept { return edgeColours.valid; }
    EdgeColours getEdgeColours() const noexcept { return edgeColours; }

    juce::TextButton showEditorButton, nameButton, bypassButton, rackButton, removeButton;
    juce::ToggleButton learnToggle;
    GainSlider gainSlider;
    juce::TextEditor gainEntry;

private:
    void timerCallback() override;
    void onBypassClicked();
    void onNameClicked();
    bool dragging = false; // the press turned into a drag: the name click does nothing
    bool dragOver = false; // an accepted card hovers over this one
    void openGainEntry();
    void applyTypedGain();
    void readLevels (float& in, float& out) const;
    void applyTooltip (bool content, bool placeholder, bool learning, juce::uint32 now);
    /** What paint() draws apart from the levels: a change repaints the whole card. */
    struct BodyState
    {
        int active = -1, bypass = 0, rack = -1, type = 0, width = 0, height = 0, embedded = 0;
        float latency = 0.0f;
        bool operator== (const BodyState& o) const
        {
            return active == o.active && bypass == o.bypass && rack == o.rack && type == o.type && width == o.width
                   && height == o.height && embedded == o.embedded && latency == o.latency;
        }
    };
    /** What the levels make paint() draw: the bars' places in whole pixels and the texts of
        the delta and sum readouts; a change repaints only the level places. Plain values, so
        that an unchanged card costs no string on a tick. */
    struct LevelState
    {
        int inPixel = -2, outPixel = -2;
        std::array<char, 16> delta{}, sum{};
        bool operator== (const LevelState& o) const
        {
            return inPixel == o.inPixel && outPixel == o.outPixel && delta == o.delta && sum == o.sum;
        }
    };
    BodyState makeBodyState() const;
    /** Without texts, the delta and sum are those shown. */
    LevelState makeLevelState (bool texts) const;
    /** Repaints the places where the levels' drawing changed between the two states. */
    void repaintLevels (const LevelState& before, const LevelState& now);
    /** The level bar of the compact layout, in card coordinates. */
    juce::Rectangle<float> getCompactBar() const;
    /** Shadow, body, outline, slot number, stripe and grip: the same until the size, the
        content or the hover changes, so they are drawn into an image and copied. */
    void paintBody (juce::Graphics&, float m, float bodyH, float r, float hh, bool active, bool collapsing);
    void paintBodyDirect (juce::Graphics&, float m, float bodyH, float r, float hh, bool active, bool collapsing);
    void keepOpaqueParts();
    void drawBodyImage (juce::Graphics&, float physicalScale);
    /** The compact bar's lit part within lit, with the body under it. [unit scale] */
    void paintLitBarFromCache (juce::Graphics&, juce::Rectangle<int> lit, bool dimmed);
    void paintExpandedHeader (juce::Graphics&, float in, float out, bool bypassOn);
    /** The delta readout's text: that of the last refresh once there was one. */
    juce::String shownDeltaText (float delta) const;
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
    int identityRackType = -1;
    std::array<int, 5> shownRackKey{{-2, 0, 0, 0, 0}};
    juce::uint32 identityChangedAt = 0;
    juce::String lastTooltip;
    BodyState shownBody;
    LevelState shownLevels;
    // The levels the last refresh read: paint() draws these, so that a card repainted in
    // parts never shows two levels at once.
    float shownIn = -120.0f, shownOut = -120.0f, shownReference = -120.0f;
    bool levelsRead = false;
    juce::Image bodyCache;
    std::array<float, 15> bodyCacheKey{};
    std::array<juce::uint32, 3> bodyCacheEdgeKey{};
    // The parts of bodyCache that are opaque, and an opaque copy of it to draw them from.
    juce::RectangleList<int> opaqueParts;
    juce::Image bodyOpaque;
    // The compact bar's rows of the body with the bar fully lit over them, at unit scale.
    juce::Image litBarCache;
    juce::Rectangle<int> litBarCacheArea;
    bool litBarCacheDimmed = false;
    std::array<float, 15> litBarCacheKey{};
    std::array<juce::Colour, 2> shownNameColours;
    juce::Colour shownTickColour;
    const std::atomic<float>* slotBypassValue = nullptr;
    juce::uint32 lastTooltipMs = 0;
    juce::Rectangle<float> gripArea, meterArea, deltaArea, inputBarArea, outputBarArea, learnLabelArea;
    float gripFraction = 0.05f;
    juce::Component::SafePointer<juce::Component> hostedEditor;
    bool hostedEditorShown = false;
    EdgeColours edgeColours;
    EdgeProbeSchedule edgeProbes;
    void placeHostedEditor (float headerHeight);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitView)
};

/** "M -23.0  S ..." loudness texts of the programme meter. */
juce::String formatLoudnessValue (float value);
juce::String formatR128Line (const ProgramLoudnessMeter* meter, bool shortForm);
