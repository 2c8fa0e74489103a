// The page of a simple, mid-side or multiband rack, and its crossover graph, on a live editor.
#include "editor/EditorTestRig.h"

#include "editor/Palette.h"
#include "editor/RenderSupport.h"
#include "processor/Parameters.h"
#include "views/PluginEditorRackView.h"

using editortest::click;
using editortest::EditorRig;

namespace
{
// Reads a literal as UTF-8, which the accents, arrows and dashes of the French texts need. The
// call needs its bracket: u8 placed directly before a quote would be a literal prefix instead.
const auto u8 = [] (const char* t) { return juce::String::fromUTF8 (t); };

// Fixture for the rack page. The rack is set up in the processor first, then the editor is opened
// and shows it. The page is one view that is reused, so a reference from openRack also shows the
// racks opened later in the same editor, but it dangles once that editor is reset.
class RackPage : public EditorRig
{
protected:
    /** A top-level rack of that type in slot 0, its page open in an editor of w x h. */
    PluginEditor::RackView& openRack (StageType type, int bands = 3, int w = 1180, int h = 860)
    {
        processor.setStageType (0, (int) type);
        if (type == StageType::multiband)
            setBands (bands);
        auto& ed = openEditor (w, h);
        ed.openRackView (0);
        return ed.getRackView();
    }

    /** The band count of the rack in slot 0, with its crossover rebuilt as the timer would. */
    void setBands (int bands)
    {
        processor.getStages()[0].bands = bands;
        processor.rebuildRackSplitter (0, false);
    }

    // Loads the test gain plug-in and hands its ownership to the processor. The location reads
    // stage, band, position, all from 0. A failed ASSERT leaves this helper and not the calling
    // test.
    void installAt (PluginLocation loc)
    {
        juce::String error;
        auto plugin = testsupport::PluginHost::load (QVTESTGAIN_BUNDLE, error, editortest::rigRate, editortest::rigBlock, false);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (processor.installPluginInstance (loc, std::move (plugin)));
    }

    // Walks all bands of the record, including those beyond the current band count, so a plug-in
    // left behind in a dropped band would still be counted.
    static int countPlugins (const StageRecord& st)
    {
        int n = 0;
        for (auto& band : st.units)
            for (auto& u : band)
                n += u.hasPlugin.load() ? 1 : 0;
        return n;
    }
};

TEST_F (RackPage, OpensFromTheRackCardAndGoesBackToTheChain)
{
    processor.setStageType (0, (int) StageType::simple);
    auto& ed = openEditor (1180, 860);
    ed.runTimerTick();
    click (ed.getCard (0).nameButton);
    testsupport::pumpMessages (30);
    ASSERT_EQ (ed.getOpenRackStage(), 0);
    auto& page = ed.getRackView();
    EXPECT_TRUE (page.isVisible());
    EXPECT_FALSE (ed.getCard (0).isVisible());
    EXPECT_EQ (page.backButton.getButtonText(), u8 ("←  CHAÎNE"));
    click (page.backButton);
    // -1 means that no rack page is open.
    EXPECT_EQ (ed.getOpenRackStage(), -1);
    EXPECT_FALSE (page.isVisible());
    EXPECT_TRUE (ed.getCard (0).isVisible());
}

// Button i stands for i + 2 bands, so button 0 asks for 2. Going from 5 to 2 drops the bands with
// index 2, 3 and 4, which hold three installed plug-ins and one placeholder.
TEST_F (RackPage, ReducingBandsAsksFirstThenRemovesInOneUndoStep)
{
    auto& page = openRack (StageType::multiband, 5);
    installAt ({0, 2, 0});
    installAt ({0, 2, 1});
    installAt ({0, 4, 0});
    processor.getStages()[0].units[3][0].placeholder = true; // kept: not an installed plug-in
    page.rebuild();
    // Taken after the installations, so that the steps counted below come from the clicks.
    const int undoBefore = processor.getNumUndoSteps();

    // The first click asks and marks the button as pending. Neither the bands, the plug-ins nor
    // the undo history may change yet.
    click (page.bandButtons[0]);
    EXPECT_EQ (processor.getStatusMessage(), u8 ("3 plug-in(s) seront retirés : clique à nouveau sur 2 pour confirmer."));
    EXPECT_EQ (page.bandButtons[0].getButtonText(), "2 ?");
    EXPECT_TRUE (page.bandButtons[0].getToggleState());
    EXPECT_EQ (processor.getStages()[0].bands, 5);
    EXPECT_EQ (countPlugins (processor.getStages()[0]), 3);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore);

    // The second click on the same button confirms. The new band count and the three removals
    // share one undo step.
    click (page.bandButtons[0]);
    EXPECT_EQ (processor.getStages()[0].bands, 2);
    EXPECT_EQ (countPlugins (processor.getStages()[0]), 0);
    // The placeholder was not part of the announced count of 3, and it survives in a band that the
    // rack no longer uses.
    EXPECT_TRUE (processor.getStages()[0].units[3][0].placeholder);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);
    EXPECT_EQ (page.getPendingBandChoice(), -1);
}

TEST_F (RackPage, AnUnconfirmedReductionExpiresAfterFourSeconds)
{
    auto& page = openRack (StageType::multiband, 4);
    installAt ({0, 3, 0});
    click (page.bandButtons[1]); // 3 bands
    ASSERT_EQ (page.bandButtons[1].getButtonText(), "3 ?");
    // The delay is measured in real time, so the test has to wait a little longer than the four
    // seconds.
    juce::Thread::sleep (4100);
    // The old label comes back when the page is rebuilt after the delay.
    page.rebuild();
    EXPECT_EQ (page.bandButtons[1].getButtonText(), "3");
    EXPECT_FALSE (page.bandButtons[1].getToggleState());
    // With the request expired, this counts as a first click again, so the rack keeps its 4 bands.
    click (page.bandButtons[1]);
    EXPECT_EQ (processor.getStages()[0].bands, 4); // asked again
    EXPECT_EQ (page.bandButtons[1].getButtonText(), "3 ?");
}

TEST_F (RackPage, TheBandCountInForceOnlyMarksTheCrossover)
{
    auto& page = openRack (StageType::multiband, 3);
    auto& st = processor.getStages()[0];
    // Cleared first, so that a set flag afterwards can be put down to chooseBandCount.
    st.splitterDirty.store (false);
    const int undoBefore = processor.getNumUndoSteps();
    // The argument is the button index: 1 means 3 bands, the count already in force. The crossover
    // is still marked for rebuilding, but no undo step is added.
    page.chooseBandCount (1); // directly: the processor's timer would take the flag at once
    EXPECT_TRUE (st.splitterDirty.load());
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore);
    click (page.bandButtons[3]); // 5: nothing to remove, applied at once
    EXPECT_EQ (st.bands, 5);
}

// A menu result is a group times 100 plus an index: 1xx sets the FIR choice, 2xx the slope and 3xx
// the phase. So 302 stores phase 2, 205 slope 5 and 103 FIR 3.
TEST_F (RackPage, CrossoverMenuResultsAndSummary)
{
    auto& page = openRack (StageType::multiband, 3);
    auto& st = processor.getStages()[0];
    st.firIndex = 1;
    st.slopeIndex = 3;
    st.phaseMode = 0;
    EXPECT_EQ (page.getCrossoverSummary(), u8 ("Normal · 48 dB/oct · Lin."));
    const int undoBefore = processor.getNumUndoSteps();

    // The cases build on each other, so each row lists all three values as they stand after it.
    // Result 0 changes nothing, and a result meant for stage 1 leaves the rack in stage 0 alone.
    const struct
    {
        int stage, result;
        int fir, slope, phase;
    } cases[] = {{0, 302, 1, 3, 2}, {0, 205, 1, 5, 2}, {0, 103, 3, 5, 2}, {0, 0, 3, 5, 2}, {1, 100, 3, 5, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.result);
        page.handleCrossoverMenuResult (c.stage, c.result);
        EXPECT_EQ (st.firIndex, c.fir);
        EXPECT_EQ (st.slopeIndex, c.slope);
        EXPECT_EQ (st.phaseMode, c.phase);
    }
    EXPECT_EQ (page.getCrossoverSummary(), u8 ("Ultra · 96 dB/oct · Min."));
    page.rebuild();
    EXPECT_EQ (page.settingsButton.getButtonText(), page.getCrossoverSummary());
    // Crossover settings chosen from the menu add no undo step.
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore);
}

// The first band starts at 20 Hz and the last ends at 20 kHz, with the crossovers in between.
TEST_F (RackPage, ColumnTitlesCarryTheBandRanges)
{
    auto& page = openRack (StageType::multiband, 3);
    auto& st = processor.getStages()[0];
    st.crossoverHz[0] = 200.0f;
    st.crossoverHz[1] = 2000.0f;
    // Not used while there are 3 bands: the third title runs to 20 kHz. With 4 bands it becomes
    // the border between bands 3 and 4.
    st.crossoverHz[2] = 8000.0f;
    EXPECT_EQ (page.getColumnTitle (0), u8 ("BANDE 1   20 Hz – 200 Hz"));
    EXPECT_EQ (page.getColumnTitle (1), u8 ("BANDE 2   200 Hz – 2.00 kHz"));
    EXPECT_EQ (page.getColumnTitle (2), u8 ("BANDE 3   2.00 kHz – 20.0 kHz"));
    setBands (4);
    // From 4 bands on, the title drops some of its spaces to fit the narrower column.
    EXPECT_EQ (page.getColumnTitle (1), u8 ("BANDE 2  200 Hz–2.00 kHz"));
    EXPECT_EQ (page.getColumnTitle (3), u8 ("BANDE 4  8.00 kHz–20.0 kHz"));

    processor.setStageType (1, (int) StageType::midSide);
    editor->openRackView (1);
    EXPECT_EQ (page.getColumnTitle (0), u8 ("MID   centre (L+R)"));
    EXPECT_EQ (page.getColumnTitle (1), u8 ("SIDE   côtés (L−R)"));
}

// Recomputes the layout from the interface scale s at three window sizes and compares it with the
// page, so a changed constant in the layout must be changed here as well.
TEST_F (RackPage, LayoutAtSeveralSizes)
{
    for (const auto size : {std::pair{1000, 700}, std::pair{1180, 860}, std::pair{2000, 1400}})
    {
        SCOPED_TRACE (size.first);
        // The editor goes before its rack is cleared, and the next pass opens a new one. Without
        // clearing, the plug-ins of the previous size would still fill positions 0 and 2.
        editor.reset();
        processor.clearStage (0);
        auto& page = openRack (StageType::simple, 3, size.first, size.second);
        const float s = editor->getUiScale();
        installAt ({0, 0, 0});
        installAt ({0, 0, 2});
        page.rebuild();

        const auto column = page.getColumnArea (0);
        // The single column is at most 640 scaled units wide and centred. In a narrower page it
        // takes the full width.
        EXPECT_NEAR (column.getWidth(), juce::jmin ((float) page.getWidth(), 640.0f * s), 0.01f);
        EXPECT_NEAR (column.getX(), ((float) page.getWidth() - column.getWidth()) / 2.0f, 0.01f);
        EXPECT_NEAR (column.getY(), juce::jmin ((float) page.getHeight(), 40.0f * s), 0.01f);
        // A simple rack has no crossover, so the graph, band buttons and settings button are all
        // absent.
        EXPECT_TRUE (page.getGraphArea().isEmpty());
        EXPECT_FALSE (page.bandButtons[0].isVisible());
        EXPECT_FALSE (page.settingsButton.isVisible());

        // Below the 40-unit title, the column is shared by 8 cards, each at most 50 units high.
        // With s = 1 and a column of 600, a share would be 70 and is held at 50; with 360 it is
        // 40.
        const float c = juce::jmin ((column.getHeight() - 40.0f * s) / 8.0f, 50.0f * s);
        const float empty = juce::jmin (46.0f * s, c);
        // Plug-ins are at positions 0 and 2. The gap at 1 stays visible as an empty card, one more
        // empty card follows the last plug-in, and the cards after that are hidden.
        const float heights[] = {c, empty, c, empty};
        float y = column.getY() + 40.0f * s;
        for (int p = 0; p < 4; ++p)
        {
            SCOPED_TRACE (p);
            auto* card = page.getCard (0, p);
            EXPECT_TRUE (card->isVisible());
            // Component bounds are whole pixels while the sums here are fractional, hence the
            // tolerance of one pixel.
            EXPECT_NEAR ((float) card->getY(), y, 1.0f);
            EXPECT_NEAR ((float) card->getHeight(), heights[p], 1.0f);
            y += heights[p];
        }
        EXPECT_FALSE (page.getCard (0, 4)->isVisible());
        EXPECT_FALSE (page.getCard (1, 0)->isVisible());
    }
}

TEST_F (RackPage, MultibandGraphSitsBetweenHeaderAndColumns)
{
    auto& page = openRack (StageType::multiband, 5, 1400, 900);
    const float s = editor->getUiScale();
    const float h0 = 40.0f * s;
    // The height left under the 40-unit header and the 6-unit gap; the graph takes its share from
    // this.
    const float rest = (float) page.getHeight() - h0 - 6.0f * s;
    const auto graph = page.getGraphArea();
    EXPECT_NEAR (graph.getY(), h0 + 6.0f * s, 0.01f);
    // The graph takes 42 % of that height, held between 84 and 230 scaled units. With s = 1, a
    // rest of 500 gives 210, while 600 would give 252 and is held at 230.
    EXPECT_NEAR (graph.getHeight(), juce::jmax (84.0f * s, juce::jmin (0.42f * rest, 230.0f * s)), 0.01f);
    EXPECT_NEAR (page.getColumnArea (0).getY(), graph.getBottom() + 8.0f * s, 0.01f);
    // Five columns share the width left by the four gaps of 10 units between them.
    const float w = ((float) page.getWidth() - 4.0f * 10.0f * s) / 5.0f;
    EXPECT_NEAR (page.getColumnArea (4).getX(), 4.0f * (w + 10.0f * s), 0.01f);
    EXPECT_TRUE (page.getCard (4, 0)->isVisible());
    // A band without plug-ins shows a single empty card.
    EXPECT_FALSE (page.getCard (4, 1)->isVisible());
}

// Accepted texts may use a decimal comma, a k, a unit or no unit. "1.2.3" is not refused: it ends
// up at the 30 Hz lower limit. A negative number, letters and an empty text are refused, with a
// message and no change.
TEST_F (RackPage, TypedFrequencies)
{
    auto& page = openRack (StageType::multiband, 3);
    auto& st = processor.getStages()[0];
    const auto unreadable = u8 ("Fréquence non reconnue : tape par exemple 250, 1.2k ou 8 kHz.");
    const struct
    {
        int crossover;
        const char* text;
        float stored; // < 0: refused
    } cases[] = {{1, "8 kHz", 8000.0f}, {0, "1,2k", 1200.0f}, {0, "250Hz", 250.0f}, {0, "250", 250.0f},
        {0, "abc", -1.0f}, {0, "-100", -1.0f}, {0, "", -1.0f}, {0, "1.2.3", 30.0f}};
    // Moved by 1 Hz per case, this stays near 2000, so 1200 for crossover 0 is well below its
    // limit of about 1820 (upper / 1.1).
    float upper = 2000.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each case starts from another chain, or the unchanged one would add no undo step.
        upper += 1.0f;
        st.crossoverHz[0] = 200.0f;
        st.crossoverHz[1] = upper;
        // Emptied so that the refusal message cannot be left over from an earlier case.
        processor.setStatusMessage ({});
        const int undoBefore = processor.getNumUndoSteps();
        page.beginFrequencyEntry (c.crossover);
        ASSERT_TRUE (page.frequencyEntry.isVisible());
        // Set without notification, so that the commit call below is what handles the text.
        page.frequencyEntry.setText (juce::String::fromUTF8 (c.text), juce::dontSendNotification);
        page.commitFrequencyEntry();
        EXPECT_FALSE (page.frequencyEntry.isVisible());
        // A refused text still closes the entry box, but leaves both crossovers and the undo
        // history untouched.
        if (c.stored < 0.0f)
        {
            EXPECT_EQ (processor.getStatusMessage(), unreadable);
            EXPECT_EQ (st.crossoverHz[0].load(), 200.0f);
            EXPECT_EQ (st.crossoverHz[1].load(), upper);
            EXPECT_EQ (processor.getNumUndoSteps(), undoBefore);
        }
        else
        {
            EXPECT_NEAR (st.crossoverHz[c.crossover].load(), c.stored, 0.01f);
            EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);
        }
    }
}

// A crossover stays within 30 Hz to 18 kHz and at least a factor of 1.1 away from its neighbours.
TEST_F (RackPage, CrossoverLimitsAndDragging)
{
    // With 2 bands the one crossover has no neighbours, so just the outer limits apply.
    auto& page = openRack (StageType::multiband, 2);
    EXPECT_EQ (page.limitCrossover (0, 5.0f), 30.0f);
    EXPECT_EQ (page.limitCrossover (0, 30000.0f), 18000.0f);

    auto& st = processor.getStages()[0];
    setBands (4);
    st.crossoverHz[0] = 200.0f;
    st.crossoverHz[1] = 2000.0f;
    st.crossoverHz[2] = 8000.0f;
    // Crossover 1 lies between 200 and 8000 Hz: its lowest value is 200 x 1.1 = 220 and its
    // highest 8000 / 1.1, about 7273.
    EXPECT_NEAR (page.limitCrossover (1, 1.0f), 220.0f, 0.01f);
    EXPECT_NEAR (page.limitCrossover (1, 1e6f), 8000.0f / 1.1f, 0.01f);
    st.crossoverHz[1] = 210.0f; // neighbours closer than 1.21: pinned to 1.1 x the lower one
    EXPECT_NEAR (page.limitCrossover (1, 215.0f), 220.0f, 0.01f);
    st.crossoverHz[1] = 2000.0f;

    // A drag of handle 0 to the left edge stores 30 Hz, as one undo step.
    page.resized();
    // Read after resized(), so that the area matches the current page layout.
    const auto graph = page.getGraphArea();
    const float y = graph.getCentreY();
    const float x = page.frequencyToX (200.0f);
    // A handle can be grabbed a few pixels beside its line.
    ASSERT_EQ (page.getHandleAt ({x + 3.0f, y}), 0);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto t0 = juce::Time::getCurrentTime();
    // Every event carries the same press position and time, as the events of one real drag do.
    // Only the current x and the dragged flag differ.
    const auto event = [&] (float ex, bool dragged)
    { return juce::MouseEvent (source, {ex, y}, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &page, &page, t0, {x, y}, t0, 1, dragged); };
    const int undoBefore = processor.getNumUndoSteps();
    page.mouseDown (event (x, false));
    // Moves in steps of 25 pixels towards a point outside the graph, so the limit has to hold
    // while the pointer is past the edge.
    for (float ex = x; ex > graph.getX() - 40.0f; ex -= 25.0f)
        page.mouseDrag (event (ex, true));
    page.mouseUp (event (graph.getX() - 40.0f, true));
    EXPECT_EQ (st.crossoverHz[0].load(), 30.0f);
    // The whole gesture is one undo step, however many drag events it took.
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);
    EXPECT_EQ (page.getDraggedHandle(), -1);

    // Two handles at one x: the lower index is taken.
    st.crossoverHz[1] = 30.0f;
    EXPECT_EQ (page.getHandleAt ({page.frequencyToX (30.0f), y}), 0);
    // 5000 Hz is far from each handle, which gives -1 for no handle.
    EXPECT_EQ (page.getHandleAt ({page.frequencyToX (5000.0f), y}), -1);
}

// At any frequency the bands' estimated gains must add up to 1, for example 0.5 + 0.5 where two
// bands meet at about -6 dB.
TEST_F (RackPage, EstimatedBandsSumToOne)
{
    // Four crossovers, as many as the largest case of five bands needs.
    const float crossovers[] = {120.0f, 900.0f, 3000.0f, 11000.0f};
    for (const int bands : {2, 3, 5})
        for (const int slope : {0, 3, 5})
            for (const float f : {25.0f, 120.0f, 500.0f, 2500.0f, 15000.0f})
            {
                SCOPED_TRACE (juce::String (bands) + " " + juce::String (slope) + " " + juce::String (f));
                double sum = 0.0;
                for (int k = 0; k < bands; ++k)
                {
                    const float db = PluginEditor::RackView::estimateBandLevelDb (k, bands, crossovers, slope, f);
                    // The division by 20 turns decibels into amplitude, not power. Levels around
                    // -80 dB count as zero; each such band would add about 0.0001, so leaving out
                    // even four stays below the tolerance of 0.001.
                    sum += db > -79.9f ? std::pow (10.0, db / 20.0) : 0.0;
                }
                EXPECT_NEAR (sum, 1.0, 1e-3);
            }
}

TEST_F (RackPage, BypassOfATopLevelRackMovesItsHostParameterInOneStep)
{
    // Another rack is shown first, so the button has to follow the page to slot 2 and not stay
    // with slot 0.
    auto& page = openRack (StageType::midSide);
    processor.setStageType (2, (int) StageType::simple);
    editor->openRackView (2);
    // Points to the live value of the parameter, so it can be read again after each click. Slot
    // indices start at 0 but the parameter names at 1: slot 2 is "slot3_bypass".
    const auto* raw = processor.getParameterTree().getRawParameterValue (makeSlotBypassId (2));
    ASSERT_EQ (makeSlotBypassId (2), "slot3_bypass");
    const int undoBefore = processor.getNumUndoSteps();
    click (page.bypassButton);
    EXPECT_GT (raw->load(), 0.5f);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);
    click (page.bypassButton);
    EXPECT_LT (raw->load(), 0.5f);
}

TEST_F (RackPage, BypassOfARackNoUnitHoldsChangesNothing)
{
    auto& page = openRack (StageType::simple);
    // The nested rack gets a stage of its own, and the unit at {0, 0, 0} refers to it by index. A
    // negative result means that it was not created.
    const int nested = processor.addNestedRack ({0, 0, 0}, (int) StageType::simple);
    ASSERT_GE (nested, 0);
    editor->openRackView (nested);
    EXPECT_EQ (page.backButton.getButtonText(), u8 ("←  RACK PARENT"));
    ASSERT_TRUE (page.getRackLocation().found());

    auto& holder = processor.getStages()[0].units[0][0];
    int undoBefore = processor.getNumUndoSteps();
    click (page.bypassButton);
    // The bypass of a nested rack is kept in the unit that holds it, unlike that of a top-level
    // rack, which is a host parameter.
    EXPECT_TRUE (holder.bypass.load());
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore + 1);

    holder.nestedStage = -1; // the rack is orphaned: nothing holds it any more
    undoBefore = processor.getNumUndoSteps();
    click (page.bypassButton);
    // Still true from the first click: with no holder to be found, the second click must not reach
    // this unit, and it adds no undo step.
    EXPECT_TRUE (holder.bypass.load());
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore);
    EXPECT_TRUE (page.bypassButton.getToggleState());
    // Restores the link, so that the rack has its holder again when the fixture is torn down.
    holder.nestedStage = nested;
}

// The tick is amber while Learn is on, has not converged and includes this rack's unit. The test
// changes one of these conditions at a time.
TEST_F (RackPage, LearnTickIsAmberWhileLearnRunsUnsettled)
{
    auto& page = openRack (StageType::midSide);
    // Reads the colour anew at each call, since rebuild() may have changed it.
    const auto tick = [&] { return page.learnBox.findColour (juce::ToggleButton::tickColourId); };
    processor.learnOn.store (true);
    processor.learnConverged.store (false);
    page.rebuild();
    EXPECT_TRUE (page.learnBox.getToggleState());
    EXPECT_EQ (tick(), Palette::amber);
    processor.learnConverged.store (true);
    page.rebuild();
    EXPECT_EQ (tick(), Palette::accent);
    // Unconverged again, so that the accent colour below can come just from the unit having left
    // Learn.
    processor.learnConverged.store (false);
    click (page.learnBox); // unticked: the rack's unit leaves Learn
    EXPECT_FALSE (processor.getStages()[0].unit.learn.load());
    page.rebuild();
    EXPECT_EQ (tick(), Palette::accent);
    processor.learnOn.store (false);
}

// Stage -1 names no rack at all. The card must cope with that both when it refreshes and when its
// buttons are clicked, even though they are hidden.
TEST_F (RackPage, ACardOutsideThePoolShowsNothingAndDoesNothing)
{
    auto& ed = openEditor (1180, 860);
    PluginEditor::UnitView card (ed, {-1, 0, 0}, true);
    card.setBounds (0, 0, 400, 46);
    card.refresh();
    for (auto* child : card.getChildren())
        EXPECT_FALSE (child->isVisible());
    const int undoBefore = processor.getNumUndoSteps();
    click (card.learnToggle);
    click (card.bypassButton);
    click (card.removeButton);
    click (card.nameButton);
    EXPECT_EQ (processor.getNumUndoSteps(), undoBefore);
    EXPECT_EQ (ed.getOpenRackStage(), -1);
}

// The audio thread copies samples for the graph while the flag is on, so leaving the page has to
// switch it off.
TEST_F (RackPage, FeedRunsOnlyWhileAMultibandPageIsShown)
{
    auto& page = openRack (StageType::multiband, 3);
    page.rebuild();
    auto& st = processor.getStages()[0];
    EXPECT_TRUE (st.spectrumOn.load());
    EXPECT_EQ (st.spectrumRing.size(), (size_t) RackSpectrum::ringSize);
    processor.setStageType (1, (int) StageType::simple);
    editor->openRackView (1);
    // Opening another rack stops the feed of the one shown before, and a simple rack does not
    // start its own.
    EXPECT_FALSE (st.spectrumOn.load());
    EXPECT_FALSE (processor.getStages()[1].spectrumOn.load());
}

// Renders both pages in one editor and writes them as pictures. The checks ask that a page is not
// blank and that its file was written; they do not compare it with a reference.
TEST_F (RackPage, Snapshots)
{
    processor.setStageType (0, (int) StageType::multiband);
    setBands (4);
    processor.setStageType (1, (int) StageType::midSide);
    auto& ed = openEditor (1180, 860);
    installAt ({0, 0, 0});
    installAt ({0, 2, 0});
    installAt ({0, 2, 1});
    installAt ({1, 1, 0});
    for (const int stage : {0, 1})
    {
        ed.openRackView (stage);
        for (int i = 0; i < 3; ++i)
            ed.runTimerTick();
        const auto image = editortest::renderComponent (ed);
        EXPECT_FALSE (editortest::isBlank (image));
        EXPECT_TRUE (editortest::writeSnapshot (image, stage == 0 ? "rack-multiband" : "rack-midside"));
    }
}
} // namespace

namespace
{
// Adds sound and picture helpers to the rack fixture. feed and feedNoise push audio through the
// processor and rebuild the page; shown, repaintStrips and drawnDirectly then give pictures of the
// graph that can be compared.
class CrossoverGraph : public RackPage
{
protected:
    /** Plays 2048 samples of a stereo sine into the rack, then refreshes the page once. */
    void feed (PluginEditor::RackView& page, double hz, float peak)
    {
        juce::AudioBuffer<float> buffer (2, editortest::rigBlock);
        juce::MidiBuffer midi;
        // 2048 samples are what one new analysis needs, so each call gives at most one spectrum
        // frame. The block size must divide 2048, or the integer division would play too few.
        for (int b = 0; b < 2048 / editortest::rigBlock; ++b)
        {
            for (int i = 0; i < editortest::rigBlock; ++i)
            {
                // The sample counter runs on between blocks and calls, so a repeated tone
                // continues without a jump in phase.
                const float v = peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) sample++ / editortest::rigRate);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
        }
        page.rebuild();
    }

    /** Plays 2048 samples of white noise into the rack, then refreshes the page once. */
    void feedNoise (PluginEditor::RackView& page, float peak)
    {
        juce::AudioBuffer<float> buffer (2, editortest::rigBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < 2048 / editortest::rigBlock; ++b)
        {
            for (int i = 0; i < editortest::rigBlock; ++i)
            {
                // Maps the random value from 0..1 to -peak..peak: with peak 0.5, a value of 0.75
                // gives 0.25.
                const float v = peak * noise.nextFloat() * 2.0f - peak;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
        }
        page.rebuild();
    }

    /** The graph layer as it paints itself, cached images and all. */
    static juce::Image shown (PluginEditor::RackView& page, float scale = 1.0f)
    {
        auto& layer = page.getGraphLayer();
        return layer.createComponentSnapshot (layer.getLocalBounds(), false, scale);
    }

    /** What the window would show after repainting only the strips of the last frame. */
    static void repaintStrips (juce::Image& screen, PluginEditor::RackView& page, const juce::Image& now)
    {
        juce::Graphics g (screen);
        for (const auto& strip : page.getSpectrumStrips())
        {
            // Restores the clip after each strip. Otherwise the regions would intersect, and later
            // strips would paint nothing.
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (strip);
            g.drawImageAt (now, 0, 0);
        }
    }

    // The pixels the last frame asked to repaint. The cast comes before the product, so that it is
    // computed in 64 bits.
    static int64_t stripsArea (PluginEditor::RackView& page)
    {
        int64_t area = 0;
        for (const auto& strip : page.getSpectrumStrips())
            area += (int64_t) strip.getWidth() * strip.getHeight();
        return area;
    }

    /** The same place drawn without any cache: the editor there without the layer, and the
        graph drawn over it layer by layer. */
    juce::Image drawnDirectly (PluginEditor::RackView& page, float scale = 1.0f)
    {
        auto& layer = page.getGraphLayer();
        // Hidden while the background is captured, or the cached graph would already be in the
        // picture that the direct drawing is compared with.
        layer.setVisible (false);
        auto image = editor->createComponentSnapshot (editor->getLocalArea (&layer, layer.getLocalBounds()), true, scale);
        layer.setVisible (true);
        juce::Graphics g (image);
        // paintBandGraph draws in page coordinates. The scale comes first, so that the shift by
        // the layer's position is counted in unscaled units and the layer's corner lands at pixel
        // 0, 0 at both scales.
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setOrigin (-layer.getPosition());
        page.paintBandGraph (g, editor->getUiScale(), processor.getNumBranches (0));
        return image;
    }

    // A plain pointer move: no button held, no clicks and not a drag.
    static juce::MouseEvent moveTo (PluginEditor::RackView& page, juce::Point<float> at)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &page, &page, now, at, now, 0, false);
    }

    int64_t sample = 0;
    // The fixed seed makes the noise the same in every run.
    juce::Random noise{17};
};

TEST_F (CrossoverGraph, ItsLayerShowsTheGraphDrawnLayerByLayerAfterEveryChange)
{
    auto& page = openRack (StageType::multiband, 4);
    // The first analysis needs 8192 samples, which is four calls of 2048; the fifth goes past
    // that.
    for (int i = 0; i < 5; ++i)
        feed (page, 440.0, 0.5f);
    ASSERT_TRUE (page.getSpectrum().isDrawable());
    auto& st = processor.getStages()[0];
    const auto graph = page.getGraphArea();
    // The changes add up in this order. The hover aims at 900 Hz because the crossover with index
    // 1 was moved there, and it uses the graph area read before the editor grows.
    const struct
    {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"none", [] {}},
        {"a crossover moved", [&] { processor.setCrossoverFrequency (0, 1, 900.0f); }},
        {"another slope", [&] { st.slopeIndex = 0; }},
        {"a handle hovered", [&] { page.mouseMove (moveTo (page, {page.frequencyToX (900.0f), graph.getCentreY()})); }},
        {"a new spectrum frame", [&] { feed (page, 5000.0, 0.05f); }},
        {"a larger editor", [&] { editor->setSize (2000, 1300); }},
        {"a display at twice the pixels", [] {}},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.change);
        c.apply();
        page.rebuild();
        const float scale = juce::String (c.change).contains ("twice") ? 2.0f : 1.0f;
        const auto image = shown (page, scale);
        // Only rounding apart: the still layers are blended into images first, then onto the
        // picture, and the layer draws the spectrum pixel by pixel where the direct drawing fills
        // and strokes its path. That moves the curve's smoothed edges by a few levels (less than
        // 32, where the thin stroke alone is 0x8c over the background): few pixels, none by much.
        // Without the broad stroke some 2 % of the pixels would differ by more than 4.
        const auto direct = drawnDirectly (page, scale);
        // At most 0.5 % of the pixels may differ by more than 4: in a picture of 400 x 200, fewer
        // than 400.
        EXPECT_LT (editortest::countDifferentPixels (image, direct, 4), image.getWidth() * image.getHeight() / 200);
        EXPECT_EQ (editortest::countDifferentPixels (image, direct, 32), 0);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (scale * (float) page.getGraphLayer().getWidth()));
    }
    // The hover set in the middle of the list must have survived the new frame and the resizing.
    EXPECT_EQ (page.getHoveredHandle(), 1);
}

TEST_F (CrossoverGraph, ASpectrumFrameChangesNothingOutsideTheStripsItRepaints)
{
    auto& page = openRack (StageType::multiband, 5);
    for (int i = 0; i < 5; ++i)
        feed (page, 1000.0, 0.3f);
    ASSERT_TRUE (page.getSpectrum().isDrawable());
    // Starts with the tone already playing, then changes the pitch, the level or both, so that the
    // curve moves in narrow and wide parts of the graph.
    const struct
    {
        double hz;
        float peak;
    } frames[] = {{1000.0, 0.3f}, {3000.0, 0.3f}, {3000.0, 0.9f}, {60.0, 0.01f}, {12000.0, 0.5f}, {200.0, 1.0f}};
    // Starts as a full picture. From here on it receives just the strips, so any change outside
    // them would stay visible as a difference.
    auto screen = shown (page);
    for (const auto& f : frames)
    {
        SCOPED_TRACE (juce::String (f.hz) + " Hz at " + juce::String (f.peak));
        feed (page, f.hz, f.peak);
        const auto now = shown (page);
        repaintStrips (screen, page, now);
        EXPECT_EQ (editortest::countDifferentPixels (screen, now, 2), 0);
        // The strips hold far less than the whole graph.
        EXPECT_LT (stripsArea (page), (int64_t) now.getWidth() * now.getHeight() / 2);
        // The image shares its pixels with now, which ends with this pass. The next pass makes a
        // new picture, so painting strips into screen cannot alter it.
        screen = now;
    }
}
TEST_F (CrossoverGraph, ANoiseFrameRepaintsAFewRectanglesThatHoldAllItChanged)
{
    // Noise moves the curve everywhere, by a little and a lot: cut into a strip per point or
    // two, it would send the window some forty rectangles a frame to paint, clip and show.
    auto& page = openRack (StageType::multiband, 5, 2000, 1300);
    for (int i = 0; i < 5; ++i)
        feedNoise (page, 0.5f);
    ASSERT_TRUE (page.getSpectrum().isDrawable());
    auto screen = shown (page);
    for (int frame = 0; frame < 6; ++frame)
    {
        SCOPED_TRACE (frame);
        const int drawn = page.getSpectrumRepaints();
        // The level alternates between 0.5 and 0.1, about 14 dB apart, so that each frame moves
        // the curve enough to be drawn.
        feedNoise (page, frame % 2 == 0 ? 0.5f : 0.1f);
        // Without a new repaint the strips would still be those of an earlier frame, and the
        // comparison below would mean nothing.
        ASSERT_EQ (page.getSpectrumRepaints(), drawn + 1);
        const auto now = shown (page);
        repaintStrips (screen, page, now);
        EXPECT_EQ (editortest::countDifferentPixels (screen, now, 2), 0);
        // Few rectangles alone could be had by repainting everything, so the next line also limits
        // their area to a third of the graph.
        EXPECT_LE (page.getSpectrumStrips().getNumRectangles(), 12);
        EXPECT_LT (stripsArea (page), (int64_t) now.getWidth() * now.getHeight() / 3);
        screen = now;
    }
}
} // namespace

namespace
{
// An analysed frame and a drawn one are counted apart: the spectrum goes on being updated while
// the drawing is left out.
TEST_F (CrossoverGraph, AFrameThatMovesNoPointByHalfAPixelIsNotDrawn)
{
    auto& page = openRack (StageType::multiband, 3);
    for (int i = 0; i < 40; ++i) // a steady tone: the smoothing settles
        feed (page, 440.0, 0.5f);
    // Both counts are taken after the curve has settled, so the ten frames that follow differ too
    // little to be drawn.
    const int frames = page.getSpectrumFrames(), drawn = page.getSpectrumRepaints();
    for (int i = 0; i < 10; ++i)
        feed (page, 440.0, 0.5f);
    EXPECT_EQ (page.getSpectrumFrames(), frames + 10);
    EXPECT_EQ (page.getSpectrumRepaints(), drawn);
    feed (page, 440.0, 0.05f); // 20 dB down: drawn again
    EXPECT_EQ (page.getSpectrumRepaints(), drawn + 1);
}
} // namespace
