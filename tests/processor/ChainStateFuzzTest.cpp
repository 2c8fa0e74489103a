/*
 * Feeds one long-lived processor up to 300 damaged variants of a single valid chain document and
 * checks that it survives them. The base XML is built once; for each run a copy is mutated and
 * serialised, then handed over as host state or, every fourth run, through a preset file. Since
 * the processor is never recreated, each document meets whatever the previous ones left behind. At
 * intervals and at the end, pending loads are waited for before the pool bookkeeping is checked
 * and the chain is written out again.
 */
#include "processor/ChainTestSupport.h"

#include <chrono>

using namespace chaintest;

namespace
{
// Besides numeric limits and non-finite numbers, some entries imitate JUCE's base64 text, a byte
// count, a dot, then the data: "999999999.AAAA" claims far more bytes than its four characters can
// hold.
const char* const hostileValues[] = {
    "-1",
    "0",
    "1",
    "2147483647",
    "-2147483648",
    "99999999999999999999",
    "1e999",
    "-1e999",
    "nan",
    "inf",
    "",
    "0x10",
    "  5",
    "3.AAAA",
    "999999999.AAAA",
    "18446744073709551615.",
    "-5.AAAA",
    "7",
    "16",
    "40",
    "103",
    "104",
    "4",
};

// Covers the shapes a mutation can damage: a real plug-in, racks with units in branches, and a
// rack nested inside a unit. The missing plug-ins add units whose description points to no file.
juce::String baseDocument (const juce::PluginDescription& gain, const juce::MemoryBlock& gainState)
{
    juce::XmlElement root ("VELMORQUIL");
    root.setAttribute ("fmt", 1);
    root.setAttribute ("viewMode", 2);
    auto* ref = root.createNewChildElement ("Ref");
    ref->setAttribute ("slot", 0);
    for (auto* curve : {"freq", "mag", "ph", "gd", "in", "out", "res", "coh"})
        ref->setAttribute (curve, "1 2 3");
    auto* tree = root.createNewChildElement ("STATE");
    auto* param = tree->createNewChildElement ("PARAM");
    param->setAttribute ("id", "slot1_gain");
    param->setAttribute ("value", -3.0);

    auto* chain = root.createNewChildElement ("Chain");
    addPluginUnit (*addStage (*chain, 0, 0), -1, 0, gain, gainState, -1.0f);
    auto* rack = addStage (*chain, 1, 3);
    addPluginUnit (*rack, 0, 2, missingPlugin ("R"), juce::MemoryBlock ("r", 1));
    // Built by hand because this unit holds a stage instead of a plug-in, and addPluginUnit always
    // adds a description.
    auto* holder = rack->createNewChildElement ("Unit");
    holder->setAttribute ("branch", 0);
    holder->setAttribute ("pos", 3);
    auto* nested = holder->createNewChildElement ("Stage");
    nested->setAttribute ("type", 4);
    auto* branch = nested->createNewChildElement ("PBranch");
    branch->setAttribute ("b", 1);
    addPluginUnit (*branch->createNewChildElement ("Stage"), 0, 0, missingPlugin ("N"), {});
    auto* multiband = addStage (*chain, 2, 1);
    multiband->setAttribute ("bands", 5);
    // Counted from 0, branch 4 is the last of the five bands.
    addPluginUnit (*multiband, 4, 4, missingPlugin ("M"), {});
    return root.toString();
}

// Lists the element and its descendants, parents first. The pointers are not owned and go stale
// once an element is deleted.
void collect (juce::XmlElement& e, juce::Array<juce::XmlElement*>& out)
{
    out.add (&e);
    for (auto* child : e.getChildIterator())
        collect (*child, out);
}

/** One hostile variant of the base document. */
juce::MemoryBlock mutate (const juce::String& base, juce::Random& rng)
{
    // Kind 0 is pure noise, 1 to 3 are edited documents left otherwise intact, 4 is also cut short
    // and 5 also has bits flipped.
    const int kind = rng.nextInt (6);
    juce::MemoryBlock bytes;

    if (kind == 0)
    {
        // The size runs from 0 to 2999, so an empty block is possible.
        bytes.setSize ((size_t) rng.nextInt (3000));
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) rng.nextInt (256);
        if (rng.nextBool() && bytes.getSize() >= 8)
            static_cast<uint32_t*> (bytes.getData())[0] = 0x21324356;
        return bytes;
    }

    auto root = juce::parseXML (base);
    juce::Array<juce::XmlElement*> elements;
    collect (*root, elements);

    // Makes one to six edits, as the counter is lowered before it is tested.
    for (int edits = 1 + rng.nextInt (6); --edits >= 0;)
    {
        auto* e = elements[rng.nextInt (elements.size())];
        switch (rng.nextInt (4))
        {
            case 0:
                // nextInt needs a limit above zero, so elements without attributes are passed
                // over.
                if (e->getNumAttributes() > 0)
                    e->setAttribute (e->getAttributeName (rng.nextInt (e->getNumAttributes())),
                        hostileValues[rng.nextInt ((int) std::size (hostileValues))]);
                break;
            case 1:
                // Also adds attributes the element never had, each with a chance of one in four.
                for (auto* name : {"index", "type", "branch", "pos", "b", "bands", "state", "latFix", "gainDb"})
                    if (rng.nextInt (4) == 0)
                        e->setAttribute (name, hostileValues[rng.nextInt ((int) std::size (hostileValues))]);
                break;
            case 2:
                // The root has no parent to take a copy. Other elements gain up to two deep
                // copies, which repeat the original's indices and positions.
                if (e != root.get())
                    if (auto* parent = root->findParentElementOf (e))
                        for (int copies = rng.nextInt (3); --copies >= 0;)
                            parent->addChildElement (new juce::XmlElement (*e));
                break;
            default:
                if (e->getNumChildElements() > 0)
                    e->removeChildElement (e->getChildElement (rng.nextInt (e->getNumChildElements())), true);
                break;
        }
        // An edit may have deleted or added whole subtrees, so the list is rebuilt before the next
        // pick.
        elements.clearQuick();
        collect (*root, elements);
    }

    bytes = toBinary (*root);
    // The added 1 lets the cut fall anywhere from nothing to the full length.
    if (kind == 4)
        bytes.setSize ((size_t) rng.nextInt ((int) bytes.getSize() + 1)); // truncated
    if (kind == 5)
        for (int flips = 1 + rng.nextInt (20); --flips >= 0;)
            bytes[(size_t) rng.nextInt ((int) bytes.getSize())] ^= (char) (1 << rng.nextInt (8));
    return bytes;
}

/** Racks nested and parallel pools in use must still describe one consistent pool. */
void expectConsistentPool (PluginProcessor& p)
{
    auto* stages = p.getStages();
    int holders[numStages]{};
    for (int s = 0; s < numStages; ++s)
        for (auto& branch : stages[s].units)
            for (auto& u : branch)
                if (u.nestedStage >= 0)
                {
                    // These assertions come before the count because the value indexes holders; a
                    // failure returns from this helper only.
                    ASSERT_GE (u.nestedStage, firstNestedStage);
                    ASSERT_LT (u.nestedStage, firstBranchStage);
                    ++holders[u.nestedStage];
                }

    // A stage in use without a holder gives 0 and one shared by two units gives 2; both fail.
    for (int s = firstNestedStage; s < firstBranchStage; ++s)
        EXPECT_EQ (holders[s], stages[s].inUse ? 1 : 0) << s;

    bool poolUsed[numParallelPools]{};
    for (int s = 0; s < numStages; ++s)
    {
        const int pool = stages[s].parallelPool;
        if (pool < 0)
            continue;
        ASSERT_LT (pool, numParallelPools);
        EXPECT_FALSE (poolUsed[pool]) << s;
        poolUsed[pool] = true;
        // Each pool owns a run of branchesPerPool stages, so branch 1 of pool 2 is at
        // firstBranchStage + 2 * branchesPerPool + 1.
        for (int j = 0; j < branchesPerPool; ++j)
            EXPECT_EQ (stages[firstBranchStage + branchesPerPool * pool + j].inUse, stages[s].branches[j].active);
    }
    for (int s = firstBranchStage; s < numStages; ++s)
        if (stages[s].inUse)
            EXPECT_EQ (stages[s].type, 3) << s;
}
} // namespace

TEST (ChainStateFuzz, HostileStatesAndPresetsNeitherCrashNorHang)
{
    clearDataFolder();
    const auto base = baseDocument (describe (QVTESTGAIN_BUNDLE), makePluginState (QVTESTGAIN_BUNDLE, {}, "fuzz"));
    const auto presetFile = juce::File::createTempFile (".vlr");

    PluginProcessor p;
    p.prepareToPlay (48000.0, 256);
    // The fixed seed repeats the same sequence of random choices on each execution.
    juce::Random rng (20240611);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds (25);
    int runs = 0;

    for (; runs < 300 && Clock::now() < deadline; ++runs)
    {
        const auto bytes = mutate (base, rng);
        // Runs 3, 7, 11 and so on take the preset path.
        if (runs % 4 == 3)
        {
            // The same hostile documents as preset text.
            if (auto xml = chaindoc::parseBinary (bytes.getData(), bytes.getSize()))
                presetFile.replaceWithText (xml->toString());
            else
                presetFile.replaceWithData (bytes.getData(), bytes.getSize());
            p.loadChainXml (presetFile);
        }
        else
        {
            p.setStateInformation (bytes.getData(), (int) bytes.getSize());
        }
        // Loads are not waited for here, so the next document can arrive while earlier ones are
        // still in progress.
        testsupport::pumpMessages (2);

        // Checks after runs 19, 39 and so on.
        if (runs % 20 == 19)
        {
            ASSERT_TRUE (waitForLoads (p, 10000)) << runs;
            testsupport::pumpMessages (5);
            expectConsistentPool (p);
            EXPECT_NE (documentOf (p), nullptr) << runs;
        }
    }

    ASSERT_TRUE (waitForLoads (p, 10000));
    testsupport::pumpMessages (20);
    expectConsistentPool (p);
    EXPECT_NE (documentOf (p), nullptr);
    // The deadline may end the loop early; fewer than 50 runs counts as a failure, so slowness
    // cannot pass as success.
    EXPECT_GE (runs, 50);
    presetFile.deleteFile();
    clearDataFolder();
}
