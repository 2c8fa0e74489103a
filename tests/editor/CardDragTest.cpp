/*
 * Covers dragging units between cards, from the text that names the dragged place to the change in
 * the processor. The first test parses and writes that text without an editor. The fixture tests
 * hand it to a card as a drop would, first asking whether the card is interested, then dropping
 * and reading back names, status message and undo history.
 */
#include "EditorTestRig.h"
#include "XErrorTolerance.h"
#include "editor/UnitDragDescription.h"

using editortest::EditorRig;

TEST (UnitDragDescription, ReadsOnlyPlacesOfThePool)
{
    struct Case
    {
        const char* text;
        bool ok;
        PluginLocation expected;
    };
    // The rows mark the edges of the pool: stage 103 is the last, branches run from -1 (a slot) to
    // 4, and a rack position must stay below 8. The prefix is case-sensitive and exactly three
    // tokens are needed. A number is read from its leading digits, so "2x" gives 2.
    const Case cases[] = {
        {"unit:3,-1,0", true, {3, -1, 0}},
        {"unit:103,4,7", true, {103, 4, 7}},
        {"unit:3,-1,9", true, {3, -1, 9}}, // the position of a slot is not looked at
        {"unit:,-1,0", true, {0, -1, 0}},  // an empty token reads as 0
        {"unit:2x,1,3", true, {2, 1, 3}},
        {"unit:1,2,3,4", false, {}},
        {"unit:1,2", false, {}},
        {"unit:104,-1,0", false, {}},
        {"unit:0,5,0", false, {}},
        {"unit:0,0,8", false, {}},
        {"unit:0,-2,0", false, {}},
        {"Unit:0,-1,0", false, {}},
        {"0,-1,0", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // 77 differs from every expected value, so a field that the parser left unwritten on
        // success would be noticed.
        PluginLocation loc{77, 77, 77};
        EXPECT_EQ (parseUnitDragDescription (c.text, loc), c.ok);
        if (c.ok)
        {
            EXPECT_EQ (loc.stage, c.expected.stage);
            EXPECT_EQ (loc.branch, c.expected.branch);
            EXPECT_EQ (loc.pos, c.expected.pos);
        }
    }

    PluginLocation back;
    // What the writer produces must be readable by the parser, as the drag source and the drop
    // target share nothing else.
    ASSERT_TRUE (parseUnitDragDescription (makeUnitDragDescription ({40, 2, 6}), back));
    EXPECT_TRUE (back == (PluginLocation{40, 2, 6}));
    EXPECT_EQ (makeUnitDragDescription ({3, -1, 0}), "unit:3,-1,0");
}

namespace
{
class CardDrag : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
    }

    // No source component is given, so the cards have to decide from the description alone.
    juce::DragAndDropTarget::SourceDetails from (const juce::String& description)
    {
        return {description, nullptr, {5, 5}};
    }

    // An empty string stands for a slot without a loaded plug-in, so tests can compare names
    // without checking that first.
    juce::String nameAt (int slot) { return processor.getStages()[slot].unit.hasPlugin.load() ? processor.getStages()[slot].unit.description.name : juce::String(); }
};
} // namespace

TEST_F (CardDrag, WhatACardAccepts)
{
    processor.setStageType (1, (int) StageType::multiband);
    auto& ed = openEditor (1180, 860);
    const int bands = processor.getNumBranches (1);
    // There must be room for one more branch: the place {1, bands, 0} below is then well formed
    // for the parser and can be refused just because the rack has no such branch.
    ASSERT_LT (bands, maxRackBranches);
    auto& card = ed.getCard (2);

    struct Case
    {
        juce::String description;
        bool accepted;
    };
    const Case cases[] = {
        {"unit:0,-1,0", true},  // two slots, whatever they hold
        {"unit:1,-1,0", true},  // a rack slot onto a slot
        {"unit:2,-1,0", false}, // itself
        {"unit:1,0,3", true},   // a rack position onto a slot
        {makeUnitDragDescription ({1, bands, 0}), false},
        {"unit:1,0,3,1", false},
        {"files", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (card.isInterestedInDragSource (from (c.description)), c.accepted) << c.description;
}

TEST_F (CardDrag, DraggingTheFirstCardOntoAnEmptyFourthIsOneStepAndTheChainStaysCompact)
{
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTLATENCY_BUNDLE, 1);
    auto& ed = openEditor (1180, 860);
    // A known message put in beforehand shows that a successful drop leaves the status line
    // untouched.
    processor.setStatusMessage ("avant");
    const int steps = processor.getNumUndoSteps();

    // The swap alone would leave slot 0 empty and the dragged gain in slot 3. Compacting then
    // closes the gaps, so latency ends in slot 0 and gain in slot 1, within the same undo step.
    ed.getCard (3).itemDropped (from ("unit:0,-1,0"));

    EXPECT_EQ (processor.getNumUndoSteps(), steps + 1);
    EXPECT_EQ (nameAt (0), "QvTestLatency");
    EXPECT_EQ (nameAt (1), "QvTestGain");
    EXPECT_EQ (nameAt (3), "");
    juce::MemoryBlock bytes;
    processor.writeChainState (bytes, true);
    const auto text = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize())->toString();
    // The saved state must list the plug-ins in the new order too, not just the live stages.
    EXPECT_LT (text.indexOf ("QvTestLatency"), text.indexOf ("QvTestGain"));
    EXPECT_EQ (processor.getStatusMessage(), "avant");
}

TEST_F (CardDrag, ARefusedDropSaysSoAndLeavesTheHistoryAlone)
{
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTLATENCY_BUNDLE, 1);
    auto& ed = openEditor (1180, 860);
    // A swap followed by its undo leaves something to redo. A refused drop that still opened an
    // undo step would normally clear it, which the last check would show.
    ASSERT_TRUE (processor.swapLocationsAndCompact ({0, -1, 0}, {1, -1, 0}));
    ASSERT_TRUE (processor.undo());
    const int steps = processor.getNumUndoSteps(), redoSteps = processor.getNumRedoSteps();
    ASSERT_GT (redoSteps, 0);

    // A rack position of a stage that holds no rack cannot take the plug-in.
    ed.getCard (0).itemDropped (from ("unit:5,0,0"));
    EXPECT_EQ (processor.getStatusMessage(), "Permutation impossible entre ces deux positions.");
    // A description that names no place does nothing at all.
    processor.setStatusMessage ("avant");
    // Position 9 is outside a rack, so parsing fails and not even the refusal message appears.
    ed.getCard (0).itemDropped (from ("unit:5,0,9"));
    EXPECT_EQ (processor.getStatusMessage(), "avant");

    EXPECT_EQ (processor.getNumUndoSteps(), steps);
    EXPECT_EQ (processor.getNumRedoSteps(), redoSteps);
}
