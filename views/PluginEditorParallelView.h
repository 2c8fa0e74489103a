#pragma once

#include "editor/PluginEditor.h"
#include "views/RackPageControls.h"
#include "views/BranchStrip.h"

#include <array>
#include <memory>

/** The page of a parallel rack: a header with back, output gain, LEARN and BYP, then one strip
    per active branch, stacked and scrolled, with the cards of unfolded branches below their row
    and the button that adds a branch. Dragging a row onto another swaps the two branches.
    [message thread only] */
class PluginEditor::ParallelView : public juce::Component
{
public:
    explicit ParallelView (PluginEditor& owner);
    ~ParallelView() override;

    /** Shows another stage from scratch: no strips, scrolled to the top. */
    void open (int stage);
    int getOpenStage() const noexcept { return openStage; }

    /** The refresh, on opening and on every editor tick while the page is open. */
    void rebuild();

    using RackLocation = rackpage::RackLocation;
    RackLocation getRackLocation() const;
    /** The lowest branch with a strip whose row, grown by 3 px above and below, holds y; -1 if none. */
    int branchAt (float y) const;
    void ensureStrip (int branch);
    /** The latency text of the header ("42.7 ms"). */
    juce::String getLatencyText() const;

    BranchStrip* getStrip (int branch) const noexcept { return strips[(size_t) branch].get(); }
    juce::Rectangle<float> getBranchRow (int branch) const noexcept { return branchRows[(size_t) branch]; }
    juce::Rectangle<float> getBranchArea() const noexcept { return branchArea; }
    float getScrollOffset() const noexcept { return scrollOffset; }
    float getContentHeight() const noexcept { return contentHeight; }
    int getDropTarget() const noexcept { return dropTarget; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextButton backButton, bypassButton, addButton;
    juce::ToggleButton learnBox;
    juce::Slider outputGainSlider;

private:
    StageRecord* stage() const noexcept;
    int lastOccupied (int branch) const;
    bool isOccupied (int branch, int pos) const;
    void layoutOnce();

    int dragSource = -1, dropTarget = -1;
    PluginEditor& editor;
    int openStage = -1;
    float scrollOffset = 0.0f, contentHeight = 0.0f;
    int layoutSignature = -1;
    juce::String headerSignature;
    juce::Rectangle<float> branchArea, learnArea, outputGainLabelArea;
    std::array<juce::Rectangle<float>, 16> branchRows;
    std::array<std::unique_ptr<BranchStrip>, 16> strips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParallelView)
};
