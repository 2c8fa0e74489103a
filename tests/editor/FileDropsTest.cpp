/*
 * Checks which free places dropped plug-in files go to, first as plain target lists and then
 * through a live editor. The DropTargets tests pass a made-up free check to the target functions,
 * so they need neither an editor nor a plug-in. The FileDrops tests copy test bundles into a
 * temporary folder, hand their paths and a point to filesDropped, then read the units and the
 * status line. The drop returns before its files are read, so a result shows up only after
 * messages have been pumped.
 */
#include "EditorTestRig.h"
#include "XErrorTolerance.h"
#include "editor/DropTargets.h"
#include "hosting/IsolationTestSupport.h"
#include "support/MessagePump.h"
#include "views/BranchStrip.h"
#include "views/PluginEditorParallelView.h"
#include "views/PluginEditorRackView.h"

using editortest::EditorRig;

namespace
{
// Flattens locations to plain numbers so that lists compare with one EXPECT_EQ: a negative branch
// gives the stage, otherwise branch 1 position 3 gives 13. Positions must stay below 10 for the
// numbers to be unique, and the stage of a branch location is lost.
std::vector<int> slotsOf (const std::vector<PluginLocation>& targets)
{
    std::vector<int> out;
    for (const auto& t : targets)
        out.push_back (t.branch < 0 ? t.stage : t.branch * 10 + t.pos);
    return out;
}
} // namespace

// Targets run upwards from the start card, skip taken ones and never wrap round: start 9 of 16
// with 10 and 15 taken gives 9, 11, 12, 13, 14. A start outside the shown cards, -1 or 9 of 8,
// falls back to card 0.
TEST (DropTargets, CardsFillFromTheCardUnderTheDropPointOnwards)
{
    struct Case
    {
        const char* what;
        int numCards, start;
        std::vector<int> occupied, expected;
    };
    const Case cases[] = {
        {"third card of one column", 8, 2, {}, {2, 3, 4, 5, 6, 7}},
        {"outside every card", 8, -1, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"one column never reaches the second", 8, 6, {6}, {7}},
        {"a card number past the shown ones counts as none", 8, 9, {1, 2, 3, 4, 5, 6}, {0, 7}},
        {"two columns", 16, 9, {10, 15}, {9, 11, 12, 13, 14}},
        {"everything taken", 16, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The callback answers "is this slot free", so it is true when the slot is absent from the
        // occupied list.
        const auto targets = droptargets::forCards (c.numCards, c.start, [&] (int slot)
            { return std::find (c.occupied.begin(), c.occupied.end(), slot) == c.occupied.end(); });
        EXPECT_EQ (slotsOf (targets), c.expected);
    }
}

// A drop on a rack page stays in the branch it hit and goes up to that branch's last position: 4
// for multiband, 7 for simple and mid-side. From branch 1 position 3 a multiband rack thus offers
// 13 and 14, and nothing spills into branch 2.
TEST (DropTargets, RackPagesFillOneBranchUpToItsLastPosition)
{
    struct Case
    {
        const char* what;
        StageType type;
        int branch, pos;
        std::vector<int> occupied, expected; // branch * 10 + position
    };
    const Case cases[] = {
        {"multiband, branch 1 position 3", StageType::multiband, 1, 3, {}, {13, 14}},
        {"simple, branch 0 position 5", StageType::simple, 0, 5, {6}, {5, 7}},
        {"mid-side from the first position", StageType::midSide, 1, 0, {10, 11, 12, 13, 14, 15}, {16, 17}},
        {"parallel takes nothing", StageType::parallel, 0, 0, {}, {}},
        {"multiband has no sixth position", StageType::multiband, 0, 5, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto targets = droptargets::forRackPage (20, c.type, c.branch, c.pos, [&] (const PluginLocation& loc)
            {
                // slotsOf drops the stage of a branch location, so the stage handed in is checked
                // here instead.
                EXPECT_EQ (loc.stage, 20);
                return std::find (c.occupied.begin(), c.occupied.end(), loc.branch * 10 + loc.pos) == c.occupied.end();
            });
        EXPECT_EQ (slotsOf (targets), c.expected);
    }
}

namespace
{
class FileDrops : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        // A load still under way must end before the base class closes the editor and releases the
        // processor. The wait covers top-level slots only, and its result is ignored, so teardown
        // goes on after 20 seconds at the latest.
        testsupport::pumpUntil ([this]
            {
                for (int i = 0; i < numTopLevelSlots; ++i)
                    if (processor.getStages()[i].unit.loading.load())
                        return false;
                return true;
            },
            20000);
        EditorRig::TearDown();
        // Scanned entries refer to bundles in the folder that is deleted next, so they are dropped
        // first.
        processor.getKnownPlugins().clear();
        folder.deleteRecursively();
    }

    /** A copy of a test plug-in's bundle under a name of our choosing, unknown to the list. */
    juce::String copyBundle (const char* bundle, const juce::String& name)
    {
        // The subfolder is named after the source bundle, so two different bundles can be copied
        // under the same name without meeting.
        const auto target = folder.getChildFile (juce::File (bundle).getFileNameWithoutExtension()).getChildFile (name);
        EXPECT_TRUE (juce::File (bundle).copyDirectoryTo (target));
        return target.getFullPathName();
    }

    // The content is plain text whatever the name says, so a name ending in .vst3 gives a file
    // that passes the extension check but holds no plug-in.
    juce::String textFile (const juce::String& name)
    {
        const auto f = folder.getChildFile (name);
        EXPECT_TRUE (f.replaceWithText ("not a plug-in"));
        return f.getFullPathName();
    }

    // The centre is converted to the editor's coordinates, the ones filesDropped is given.
    juce::Point<int> centreOfCard (PluginEditor& ed, int slot)
    {
        auto& card = ed.getCard (slot);
        return ed.getLocalArea (&card, card.getLocalBounds()).getCentre();
    }

    // Both flags are needed: before the load begins, loading is false as well, and only hasPlugin
    // tells that state from a finished one. Returns false if the plug-in is not there within 20
    // seconds.
    bool waitForLoad (int slot)
    {
        return testsupport::pumpUntil ([&]
            {
                const auto& u = processor.getStages()[slot].unit;
                return u.hasPlugin.load() && ! u.loading.load();
            },
            20000);
    }

    bool waitForLoad (const PluginLocation& loc)
    {
        return testsupport::pumpUntil ([&]
            {
                const auto& u = processor.getUnit (loc);
                return u.hasPlugin.load() && ! u.loading.load();
            },
            20000);
    }

    // Branch -1 addresses the top-level slot itself rather than a place inside a rack. An editor
    // must be open, since the question goes to it.
    bool isFree (int slot) { return editor->isLocationFree ({slot, -1, 0}); }

    // Puts a plug-in in place directly, without a drop, to make a position taken. A failed ASSERT
    // leaves only this helper, and the calling test runs on.
    void installAt (const PluginLocation& loc)
    {
        juce::String error;
        auto plugin = testsupport::PluginHost::load (QVTESTGAIN_BUNDLE, error, editortest::rigRate, editortest::rigBlock, false);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (processor.installPluginInstance (loc, std::move (plugin)));
    }

    static juce::Point<int> centreIn (PluginEditor& ed, juce::Component& card)
    {
        return ed.getLocalArea (&card, card.getLocalBounds()).getCentre();
    }

    isotest::ScopedHostOverride host;
    juce::TemporaryFile folderName;
    // Initialised from folderName, so it must stay declared after it.
    juce::File folder = folderName.getFile();
};
} // namespace

// The extension counts in any letter case, and one matching file among others is enough. "/a/vst3"
// is refused because it has no extension, only a name that looks like one.
TEST_F (FileDrops, OnlyVst3FilesInterestTheEditorAndTheHintFollowsTheDrag)
{
    auto& ed = openEditor (1180, 860);
    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    const Case cases[] = {
        {{"/a/Gain.vst3"}, true},
        {{"/a/Gain.VST3"}, true},
        {{"/a/notes.txt", "/a/Gain.Vst3"}, true},
        {{"/a/notes.txt"}, false},
        {{"/a/vst3"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (ed.isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (",");

    EXPECT_FALSE (ed.isDragOver());
    ed.fileDragEnter ({"/a/Gain.vst3"}, 10, 10);
    EXPECT_TRUE (ed.isDragOver());
    ed.fileDragExit ({"/a/Gain.vst3"});
    EXPECT_FALSE (ed.isDragOver());
}

TEST_F (FileDrops, AnUnknownUpperCaseFileDroppedOnTheThirdCardIsScannedAndLoadedThereAndTheTextFileIsIgnored)
{
    auto& ed = openEditor (1180, 860);
    // A marker text: if it is still there at the end, neither the load nor the ignored text file
    // wrote a message.
    processor.setStatusMessage ("avant");
    const auto gain = copyBundle (QVTESTGAIN_BUNDLE, "QvTestGain.VST3");
    const int known = processor.getKnownPlugins().getNumTypes();

    // The drag enters at a corner and the drop lands elsewhere, so the slot must come from the
    // drop point. No fileDragExit follows; the drop itself has to end the drag-over state.
    ed.fileDragEnter ({gain}, 0, 0);
    const auto at = centreOfCard (ed, 2);
    ed.filesDropped ({textFile ("notes.txt"), gain}, at.x, at.y);
    EXPECT_FALSE (ed.isDragOver());
    // The files are read later, once the drop has returned.
    EXPECT_TRUE (isFree (2));

    ASSERT_TRUE (waitForLoad (2)) << processor.getStatusMessage();
    EXPECT_EQ (processor.getStages()[2].unit.description.name, "QvTestGain");
    EXPECT_TRUE (isFree (0) && isFree (1) && isFree (3));
    EXPECT_EQ (processor.getKnownPlugins().getNumTypes(), known + 1); // the scan found it and the list keeps it
    EXPECT_EQ (processor.getStatusMessage(), "avant");
}

TEST_F (FileDrops, MorePluginsThanFreePlacesAreCountedOnTheStatusLine)
{
    // Compact view with one column: eight cards, seven of them taken by racks.
    for (int slot = 0; slot < 7; ++slot)
        processor.setStageType (slot, (int) StageType::simple);
    auto& ed = openEditor (1180, 860);
    ASSERT_TRUE (isFree (7) && isFree (8));

    const juce::StringArray three{copyBundle (QVTESTGAIN_BUNDLE, "QvTestGain.vst3"), copyBundle (QVTESTLATENCY_BUNDLE, "QvTestLatency.vst3"),
        copyBundle (QVTESTMONO_BUNDLE, "QvTestMono.vst3")};
    // The point lies outside every card, so the search starts at card 0 and finds only slot 7
    // free. Three plug-ins for one place leave two to be counted.
    ed.filesDropped (three, -100, -100);
    ASSERT_TRUE (waitForLoad (7));
    EXPECT_EQ (processor.getStages()[7].unit.description.name, "QvTestGain");
    EXPECT_TRUE (isFree (8)); // the second column is not shown
    EXPECT_EQ (processor.getStatusMessage(), juce::String::fromUTF8 ("2 plug-in(s) ignoré(s) : plus de place libre."));

    // Now full: a file that is no plug-in and one plug-in that finds no place. Nothing changes,
    // so nothing is added to the undo history.
    const int undoSteps = processor.getNumUndoSteps();
    ed.filesDropped ({textFile ("Broken.vst3"), three[0]}, -100, -100);
    // The old message starts with "2 ", so a leading "1 " shows that the second drop has been
    // handled. There is no load to wait for here.
    EXPECT_TRUE (testsupport::pumpUntil ([&]
        { return processor.getStatusMessage().startsWith ("1 "); },
        20000));
    EXPECT_EQ (processor.getStatusMessage(),
        juce::String::fromUTF8 ("1 fichier(s) non reconnu(s) comme effet VST3. 1 plug-in(s) ignoré(s) : plus de place libre."));
    EXPECT_EQ (processor.getNumUndoSteps(), undoSteps);
}

// The editor is destroyed before any message is pumped, while the drop is still pending. One file
// would fill a slot and the other would change the status line, so either trace of a late run
// would be seen in the 300 ms that follow.
TEST_F (FileDrops, ADropWhoseEditorClosedLoadsNothing)
{
    auto& ed = openEditor (1180, 860);
    processor.setStatusMessage ("avant");
    ed.filesDropped ({copyBundle (QVTESTGAIN_BUNDLE, "QvTestGain.vst3"), textFile ("x.vst3")}, -1, -1);
    editor.reset();
    testsupport::pumpMessages (300);
    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        EXPECT_FALSE (processor.getStages()[slot].unit.hasPlugin.load() || processor.getStages()[slot].unit.loading.load()) << slot;
    EXPECT_EQ (processor.getStatusMessage(), "avant");
}

TEST_F (FileDrops, FreePlacesAreCheckedFirst)
{
    processor.setStageType (1, (int) StageType::multiband);
    processor.setStageType (2, (int) StageType::simple);
    auto& ed = openEditor (1180, 860);
    const int bands = processor.getNumBranches (1);
    ASSERT_GE (bands, 2);
    // Keeps {1, bands, 0} below the general branch limit, so that it is refused for lying past
    // this rack's own bands.
    ASSERT_LT (bands, maxRackBranches);

    struct Case
    {
        PluginLocation loc;
        bool free;
    };
    const Case cases[] = {
        {{0, -1, 0}, true},
        {{1, -1, 0}, false}, // holds a rack
        {{1, 0, 4}, true},
        {{1, 0, 5}, false}, // a multiband branch has five positions
        {{1, bands, 0}, false},
        {{2, 0, 7}, true},
        {{2, 0, 8}, false},
        {{0, 0, 0}, false}, // no branches on a single stage
        {{numStages, -1, 0}, false},
        {{-1, -1, 0}, false},
        {{0, -2, 0}, false},
        {{2, 0, -1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (ed.isLocationFree (c.loc), c.free) << c.loc.stage << "," << c.loc.branch << "," << c.loc.pos;
}

TEST_F (FileDrops, ADropOnARackPageStartsAtThePositionCardUnderIt)
{
    processor.setStageType (0, (int) StageType::multiband);
    processor.getStages()[0].bands = 4;
    processor.rebuildRackSplitter (0, false);
    // The third band's first two positions are taken, so its third card is the first empty one shown.
    installAt ({0, 2, 0});
    installAt ({0, 2, 1});
    auto& ed = openEditor (1180, 860);
    ed.openRackView (0);
    ed.runTimerTick();
    // Band index 2, position 2: the third card of the third band.
    auto* card = ed.getRackView().getCard (2, 2);
    ASSERT_NE (card, nullptr);
    ASSERT_TRUE (card->isVisible());

    const auto at = centreIn (ed, *card);
    ed.filesDropped ({copyBundle (QVTESTGAIN_BUNDLE, "QvTestGain.vst3"), copyBundle (QVTESTMONO_BUNDLE, "QvTestMono.vst3")}, at.x, at.y);
    ASSERT_TRUE (waitForLoad ({0, 2, 2})) << processor.getStatusMessage();
    ASSERT_TRUE (waitForLoad ({0, 2, 3})) << processor.getStatusMessage();
    EXPECT_EQ (processor.getUnit ({0, 2, 2}).description.name, "QvTestGain");
    EXPECT_EQ (processor.getUnit ({0, 2, 3}).description.name, "QvTestMono");
    // The two plug-ins took positions 2 and 3 in order. The next position of the same band and the
    // first ones of other bands must have stayed free.
    for (const PluginLocation loc : {PluginLocation{0, 0, 0}, PluginLocation{0, 2, 4}, PluginLocation{0, 3, 0}})
        EXPECT_TRUE (ed.isLocationFree (loc)) << loc.branch << "," << loc.pos;
}

TEST_F (FileDrops, ADropOnAParallelBranchCardLoadsNothingAndIsCountedAsSkipped)
{
    processor.setStageType (0, (int) StageType::parallel);
    auto& ed = openEditor (1180, 860);
    ed.openRackView (0);
    auto& page = ed.getParallelView();
    ASSERT_NE (page.getStrip (0), nullptr);
    // The strip is unfolded and the page rebuilt before its card is fetched, because the test
    // needs that card visible to drop on it.
    page.getStrip (0)->unfolded = true;
    page.rebuild();
    auto* card = page.getStrip (0)->getCard (0);
    ASSERT_NE (card, nullptr);
    ASSERT_TRUE (card->isVisible());

    processor.setStatusMessage ("avant");
    const auto at = centreIn (ed, *card);
    ed.filesDropped ({copyBundle (QVTESTGAIN_BUNDLE, "QvTestGain.vst3")}, at.x, at.y);
    // Nothing will load, so the change of the marker text is the only sign that the drop has been
    // handled.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return processor.getStatusMessage() != "avant"; },
        20000));
    EXPECT_EQ (processor.getStatusMessage(), juce::String::fromUTF8 ("1 plug-in(s) ignoré(s) : plus de place libre."));
    // A parallel rack's branches are stages of their own, in blocks of branchesPerPool from
    // firstBranchStage on. Pool 0 starts at firstBranchStage itself, and this is the stage of the
    // rack's first branch, the one dropped on.
    const int branchStage = firstBranchStage + branchesPerPool * processor.getStages()[0].parallelPool;
    EXPECT_FALSE (processor.getUnit ({branchStage, 0, 0}).hasPlugin.load() || processor.getUnit ({branchStage, 0, 0}).loading.load());
}
