/*
 * Applies chain documents to a live processor and checks which slots, racks and plug-in instances
 * are kept, replaced or emptied. Chains are either written as XML text and passed to the fixture's
 * apply, which waits for the pending loads, or taken from the processor itself and given back as a
 * snapshot or host state. Several tests apply one document over another, so their result depends
 * on what the earlier step left in the stage records.
 */
#include "processor/ChainTestSupport.h"

using namespace chaintest;

namespace
{
// Each test gets a processor of its own, built before SetUp runs. The data folder is emptied
// before and after, so that files left by one test do not reach the next.
class ApplyChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearDataFolder();
        processor.prepareToPlay (48000.0, 256);
    }
    void TearDown() override { clearDataFolder(); }

    // Returns void because the ASSERT macros leave a function with a plain return.
    void apply (const juce::String& chain)
    {
        auto root = chaindoc::parseText ("<VELMORQUIL fmt=\"1\"><Chain>" + chain + "</Chain></VELMORQUIL>");
        ASSERT_NE (root, nullptr);
        processor.readChainState (*root, false, true);
        ASSERT_TRUE (waitForLoads (processor));
    }

    static juce::String placeholderUnit (int branch, int pos, const juce::String& name = "Absent")
    {
        // The XML header is left out because a declaration is not allowed in the middle of a
        // document.
        return "<Unit branch=\"" + juce::String (branch) + "\" pos=\"" + juce::String (pos) + "\">" + missingPlugin (name).createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) + "</Unit>";
    }

    StageRecord& stage (int s) { return processor.getStages()[s]; }

    PluginProcessor processor;
};
} // namespace

TEST_F (ApplyChain, AnEmptyListClearsSlotsButKeepsPlainPlaceholders)
{
    // The target reads as stage, branch, position. Branch -1 picks the stage's own unit instead of
    // an entry of its units table, so this loads into stage (1).unit.
    processor.loadPlugin ({1, -1, 0}, describe (QVTESTGAIN_BUNDLE));
    ASSERT_TRUE (waitForLoads (processor));
    auto& waiting = stage (0).unit;
    waiting.placeholder = true;
    waiting.keptDescription = missingPlugin();

    apply ({});
    EXPECT_TRUE (waiting.placeholder);
    EXPECT_EQ (stage (1).unit.instance, nullptr);
    EXPECT_FALSE (stage (1).unit.hasPlugin.load());
}

TEST_F (ApplyChain, AHostStateReloadsEveryPluginWhileSnapshotsKeepThem)
{
    processor.loadPluginAt ({0, -1, 0}, describe (QVTESTGAIN_BUNDLE), makePluginState (QVTESTGAIN_BUNDLE, {}, "kept"), false, false);
    ASSERT_TRUE (waitForLoads (processor));
    // Kept as an identity to compare with, not to be dereferenced later: the reload below may free
    // the object.
    auto* first = stage (0).unit.instance.get();

    ASSERT_TRUE (processor.restoreSnapshot (processor.createSnapshot()));
    // No wait for loads comes before this check: restoring a snapshot of the unchanged chain must
    // leave the very same object in place.
    EXPECT_EQ (stage (0).unit.instance.get(), first);

    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    ASSERT_TRUE (waitForLoads (processor));
    testsupport::pumpMessages (20);
    ASSERT_NE (stage (0).unit.instance, nullptr);
    EXPECT_NE (stage (0).unit.instance.get(), first);
    // The tag travels in the plug-in's state, so finding it in the new instance shows that the
    // reload restored the state too.
    EXPECT_EQ (tagOf (*stage (0).unit.instance), "kept");
}

TEST_F (ApplyChain, APositionWhoseIsolationDiffersIsReloaded)
{
    processor.loadPlugin ({0, -1, 0}, describe (QVTESTGAIN_BUNDLE));
    ASSERT_TRUE (waitForLoads (processor));
    auto doc = documentOf (processor, false);
    // Only the isolation flag is changed, so a comparison by plug-in and position alone would keep
    // the old instance.
    doc->getChildByName ("Chain")->getChildByName ("Stage")->getChildByName ("Unit")->setAttribute ("isolated", 1);

    ASSERT_TRUE (processor.restoreSnapshot (toBinary (*doc)));
    ASSERT_TRUE (waitForLoads (processor));
    const auto& u = stage (0).unit;
    EXPECT_TRUE (u.isolated);
    EXPECT_EQ (u.instance, nullptr); // no isolated host yet: it waits as a placeholder
    EXPECT_TRUE (u.placeholder);
}

TEST_F (ApplyChain, ParallelBranchesFollowTheSavedRack)
{
    apply ("<Stage index=\"2\" type=\"4\"><PBranch b=\"0\"/><PBranch b=\"1\"><Stage type=\"3\">" + placeholderUnit (0, 0, "B1") + "</Stage></PBranch><PBranch b=\"2\"/></Stage>");
    ASSERT_EQ (stage (2).type, 4);
    const int pool = stage (2).parallelPool;
    ASSERT_GE (pool, 0);
    // Each pool owns a run of branchesPerPool stages: branch 2 of pool 1 is stage firstBranchStage
    // + branchesPerPool + 2.
    const auto branchStage = [&] (int j) -> StageRecord&
    { return stage (firstBranchStage + branchesPerPool * pool + j); };
    EXPECT_TRUE (branchStage (1).units[0][0].placeholder);

    // Against the first document, branch 0 stays, 1 and 2 disappear and 3 is new, while the rack
    // itself must keep its pool.
    apply ("<Stage index=\"2\" type=\"4\" outGain=\"-3\"><PBranch b=\"0\" vol=\"-2\"/><PBranch b=\"3\" name=\"nouvelle\"><Stage type=\"3\">" + placeholderUnit (0, 2, "B3") + "</Stage></PBranch></Stage>");
    EXPECT_EQ (stage (2).parallelPool, pool);
    for (int j = 0; j < branchesPerPool; ++j)
        EXPECT_EQ (stage (2).branches[j].active, j == 0 || j == 3) << j;
    EXPECT_EQ (stage (2).branches[0].vol.load(), -2.0f);
    EXPECT_EQ (stage (2).outGainDb.load(), -3.0f);
    EXPECT_FALSE (branchStage (1).inUse);
    // Releasing the stage is not enough: its units must be emptied too, or "B1" would still sit
    // there when the branch is used again.
    EXPECT_FALSE (branchStage (1).units[0][0].placeholder);
    EXPECT_TRUE (branchStage (3).inUse);
    EXPECT_EQ (branchStage (3).type, 3);
    EXPECT_EQ (branchStage (3).parent, 2);
    EXPECT_TRUE (branchStage (3).units[0][2].placeholder);
    EXPECT_EQ (stage (2).branchNames[3], "nouvelle");
}

TEST_F (ApplyChain, NestedRacksAreKeptWhenTheirTypeMatchesAndReplacedOtherwise)
{
    const auto chain = [this] (int nestedType, bool withPlaceholder)
    {
        return "<Stage index=\"0\" type=\"3\"><Unit branch=\"0\" pos=\"1\" bypass=\"1\"><Stage type=\"" + juce::String (nestedType) + "\">" + (withPlaceholder ? placeholderUnit (0, 0) : juce::String()) + "</Stage></Unit></Stage>";
    };

    apply (chain (3, true));
    // Nested racks live in the same stage array as the others; the unit holds only the index of
    // its rack.
    const int nested = stage (0).units[0][1].nestedStage;
    ASSERT_GE (nested, firstNestedStage);
    EXPECT_TRUE (stage (0).units[0][1].bypass.load());
    EXPECT_TRUE (stage (nested).units[0][0].placeholder);

    apply (chain (3, true));
    EXPECT_EQ (stage (0).units[0][1].nestedStage, nested);
    EXPECT_TRUE (stage (nested).units[0][0].placeholder);

    // Going from type 3 to type 2 calls for a fresh rack. Its index is not compared with the old
    // one, since the freed stage may be taken again.
    apply (chain (2, false));
    const int replaced = stage (0).units[0][1].nestedStage;
    ASSERT_GE (replaced, firstNestedStage);
    EXPECT_EQ (stage (replaced).type, 2);
    EXPECT_FALSE (stage (replaced).units[0][0].placeholder);
    // Nested stages fill the range just below the branch stages. A count of 1 shows that the
    // replaced rack was given back.
    int inUse = 0;
    for (int s = firstNestedStage; s < firstBranchStage; ++s)
        inUse += stage (s).inUse ? 1 : 0;
    EXPECT_EQ (inUse, 1);
}

TEST_F (ApplyChain, AFifthParallelRackFindsNoPool)
{
    juce::String chain;
    // Stages 0 to 3 take the four pools in order, so stage 4 is the one left without and stays at
    // type 0.
    for (int s = 0; s < 5; ++s)
        chain << "<Stage index=\"" << s << "\" type=\"4\"><PBranch b=\"0\"/></Stage>";
    apply (chain);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ (stage (s).type, 4) << s;
    EXPECT_EQ (stage (4).type, 0);
    // The text holds a non-ASCII letter, hence the explicit UTF-8 conversion.
    EXPECT_EQ (processor.getStatusMessage(), juce::String::fromUTF8 ("Nombre maximal de racks parallèles atteint."));
}

TEST_F (ApplyChain, ASavedNestedRackReplacesAPlaceholderOrALoadUnderWay)
{
    const auto description = describe (QVTESTGAIN_BUNDLE);
    struct Case
    {
        const char* what;
        std::function<void()> occupy;
    };
    const Case cases[] = {
        {"a placeholder", [this]
            { apply ("<Stage index=\"0\" type=\"3\">" + placeholderUnit (0, 1) + "</Stage>"); }},
        {"a load under way", [&]
            {
                apply ("<Stage index=\"0\" type=\"3\"/>");
                processor.loadPluginAt ({0, 0, 1}, description, {}, false, false);
                // The load is deliberately not awaited; if it were already finished, the case
                // would test a loaded plug-in instead.
                ASSERT_TRUE (stage (0).units[0][1].loading.load());
            }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        apply ({});
        c.occupy();
        // Both cases end with this same document, so the final state must not depend on what
        // occupied the unit before.
        apply ("<Stage index=\"0\" type=\"3\"><Unit branch=\"0\" pos=\"1\"><Stage type=\"2\">" + placeholderUnit (0, 0, "Inner") + "</Stage></Unit></Stage>");

        // The discarded load's completion, when it comes, must find nothing to install.
        ASSERT_TRUE (testsupport::pumpUntil ([]
            { return countMarkers() == 0; },
            20000));
        const auto& u = stage (0).units[0][1];
        ASSERT_GE (u.nestedStage, firstNestedStage);
        EXPECT_EQ (stage (u.nestedStage).type, 2);
        EXPECT_TRUE (stage (u.nestedStage).units[0][0].placeholder);
        // The unit must hold the nested rack and nothing else, so each trace of the former
        // occupant is checked separately.
        EXPECT_FALSE (u.placeholder);
        EXPECT_FALSE (u.loading.load());
        EXPECT_EQ (u.instance, nullptr);
        EXPECT_FALSE (u.hasPlugin.load());
    }
}
