#include "processor/ChainTestSupport.h"

#include <thread>

using namespace chaintest;
using testsupport::pumpMessages;
using testsupport::pumpUntil;

namespace
{
class HostState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearDataFolder();
        gain = describe (QVTESTGAIN_BUNDLE);
        processor.prepareToPlay (48000.0, 256);
    }
    void TearDown() override { clearDataFolder(); }

    /** A host state with the gain plug-in in the given slots, tagged with the slot. */
    juce::MemoryBlock stateWithGainIn (std::initializer_list<int> slots, float gainDb = -2.0f)
    {
        juce::XmlElement root ("VELMORQUIL");
        root.setAttribute ("fmt", 1);
        auto* chain = root.createNewChildElement ("Chain");
        for (int s : slots)
            addPluginUnit (*addStage (*chain, s, 0), -1, 0, gain, makePluginState (QVTESTGAIN_BUNDLE, {}, "slot" + juce::String (s)), gainDb);
        return toBinary (root);
    }

    juce::MemoryBlock hostBytes()
    {
        juce::MemoryBlock bytes;
        processor.getStateInformation (bytes);
        return bytes;
    }

    void give (const juce::MemoryBlock& bytes) { processor.setStateInformation (bytes.getData(), (int) bytes.getSize()); }

    juce::PluginDescription gain;
    PluginProcessor processor;
};
} // namespace

TEST_F (HostState, TheHostGetsItsOwnBytesBackUntilTheChainIsLive)
{
    const auto given = stateWithGainIn ({0, 1});
    give (given);
    EXPECT_EQ (hostBytes(), given); // not applied yet

    ASSERT_TRUE (waitForLoads (processor));
    pumpMessages (20);
    auto& late = processor.getUnit ({7, -1, 0});
    late.loading.store (true); // applied, but a plug-in is still loading
    EXPECT_EQ (hostBytes(), given);
    late.loading.store (false);

    const auto live = hostBytes();
    EXPECT_NE (live, given);
    auto root = chaindoc::parseBinary (live.getData(), live.getSize());
    ASSERT_NE (root, nullptr);
    EXPECT_NE (root->getChildByName ("STATE"), nullptr);
    EXPECT_EQ (root->getChildByName ("Chain")->getNumChildElements(), 2);
}

TEST_F (HostState, TwoStatesInARowAreAppliedInOrderAndTheSecondIsKept)
{
    const auto first = stateWithGainIn ({0});
    const auto second = stateWithGainIn ({3}, 4.0f);
    give (first);
    give (second);
    EXPECT_EQ (hostBytes(), second);

    ASSERT_TRUE (waitForLoads (processor));
    pumpMessages (50);
    auto* stages = processor.getStages();
    EXPECT_EQ (stages[0].unit.instance, nullptr);
    ASSERT_NE (stages[3].unit.instance, nullptr);
    EXPECT_EQ (tagOf (*stages[3].unit.instance), "slot3");
    EXPECT_EQ (stages[3].unit.gainDb.load(), 4.0f);
    EXPECT_NE (hostBytes(), second);
}

TEST_F (HostState, TheFirstEditAfterTheRestoreDropsTheKeptCopyEvenDuringALoad)
{
    const auto given = stateWithGainIn ({0});
    give (given);
    ASSERT_TRUE (waitForLoads (processor));
    pumpMessages (20);

    auto& loadingUnit = processor.getUnit ({9, -1, 0});
    loadingUnit.loading.store (true); // a load that has not completed yet
    EXPECT_EQ (hostBytes(), given);

    processor.beginEdit();
    processor.getUnit ({0, -1, 0}).gainDb.store (1.0f);
    processor.endEdit();
    EXPECT_NE (hostBytes(), given);
    loadingUnit.loading.store (false);
}

TEST_F (HostState, NothingIsRecordedWhileAHostStateIsApplied)
{
    give (stateWithGainIn ({0, 2}));
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_EQ (processor.getNumUndoSteps(), 0);

    // Restoring a project into a chain that already holds plug-ins removes and replaces them,
    // all through edit transactions: still no step.
    give (stateWithGainIn ({1}));
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_EQ (processor.getNumUndoSteps(), 0);
    EXPECT_EQ (processor.getStages()[0].unit.instance, nullptr);
}

TEST_F (HostState, BytesThatAreNotADocumentChangeNothing)
{
    give (stateWithGainIn ({0}));
    ASSERT_TRUE (waitForLoads (processor));
    const auto before = hostBytes();
    auto* instance = processor.getStages()[0].unit.instance.get();

    juce::Random random (42);
    juce::MemoryBlock noise (300);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    juce::MemoryBlock truncated = before;
    truncated.setSize (before.getSize() / 2);

    juce::MemoryBlock hugeLength = before;
    static_cast<uint32_t*> (hugeLength.getData())[1] = 0x7fffffff;
    hugeLength.setSize (64);

    juce::XmlElement other ("PROPERTIES");
    const auto foreign = toBinary (other);

    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<Stage>";
    auto deepBytes = toBinary (juce::XmlElement ("VELMORQUIL"));
    const auto deepText = "<VELMORQUIL><Chain>" + deep + "</Chain></VELMORQUIL>";
    deepBytes.setSize (8);
    deepBytes.append (deepText.toRawUTF8(), deepText.getNumBytesAsUTF8() + 1);
    static_cast<uint32_t*> (deepBytes.getData())[1] = (uint32_t) deepText.getNumBytesAsUTF8();

    const juce::MemoryBlock cases[] = {noise, truncated, hugeLength, foreign, deepBytes};
    for (const auto& bytes : cases)
    {
        processor.setStatusMessage ({});
        give (bytes);
        pumpMessages (20);
        EXPECT_EQ (processor.getStatusMessage(), juce::String::fromUTF8 ("État du projet illisible : la chaîne n'a pas été modifiée."));
        EXPECT_EQ (processor.getStages()[0].unit.instance.get(), instance);
        EXPECT_EQ (hostBytes(), before);
    }

    // An empty state restores nothing and says nothing.
    processor.setStatusMessage ({});
    give ({});
    EXPECT_TRUE (processor.getStatusMessage().isEmpty());
    EXPECT_EQ (processor.getStages()[0].unit.instance.get(), instance);
}

TEST_F (HostState, ADamagedPluginStateLeavesAPlaceholderThatKeepsTheRest)
{
    const auto good = makePluginState (QVTESTGAIN_BUNDLE, {}, "x").toBase64Encoding();
    const juce::String damaged[] = {
        juce::String (good.upToFirstOccurrenceOf (".", false, false).getIntValue() + 1) + good.fromFirstOccurrenceOf (".", true, false),
        "70000000" + good.fromFirstOccurrenceOf (".", true, false),
        "2000000000." + juce::String::repeatedString ("A", 100),
        good.dropLastCharacters (3),
    };

    for (const auto& text : damaged)
    {
        juce::XmlElement root ("VELMORQUIL");
        auto* unit = addPluginUnit (*addStage (*root.createNewChildElement ("Chain"), 0, 0), -1, 0, gain, {}, -5.0f);
        unit->setAttribute ("state", text);
        unit->setAttribute ("latFix", 33);
        give (toBinary (root));
        ASSERT_TRUE (waitForLoads (processor));
        pumpMessages (20);

        const auto& u = processor.getStages()[0].unit;
        EXPECT_EQ (u.instance, nullptr);
        EXPECT_TRUE (u.placeholder);
        EXPECT_TRUE (u.placeholderAfterError);
        EXPECT_TRUE (u.keptDescription.isDuplicateOf (gain));
        EXPECT_EQ (u.keptState.getSize(), 0u);
        EXPECT_EQ (u.gainDb.load(), -5.0f);
        EXPECT_EQ (u.latFix, 33);
        EXPECT_TRUE (processor.getStatusMessage().contains (juce::String::fromUTF8 ("réglages enregistrés illisibles")));
    }
}

TEST_F (HostState, APluginStateAboveSixtyFourMebibytesComesBackFromTheProject)
{
    // JUCE's envelope makes a 52 MiB blob a state of about 70 MiB: more than states were once
    // limited to, and well inside the document's cap.
    const auto blob = testsupport::PluginHost::makeOpaqueBytes ((size_t) 52 << 20);

    PluginProcessor saved;
    saved.prepareToPlay (48000.0, 256);
    {
        juce::String error;
        auto plugin = testsupport::PluginHost::load (QVTESTGAIN_BUNDLE, error, 48000.0, 256, false);
        ASSERT_NE (plugin, nullptr) << error;
        const auto envelope = testsupport::PluginHost::envelopeFor (blob);
        plugin->setStateInformation (envelope.getData(), (int) envelope.getSize());
        ASSERT_TRUE (saved.installPluginInstance ({0, -1, 0}, std::move (plugin)));
    }
    juce::MemoryBlock pluginState;
    saved.getStages()[0].unit.instance->getStateInformation (pluginState);
    ASSERT_GT (pluginState.getSize(), (size_t) 64 << 20);

    juce::MemoryBlock project;
    saved.getStateInformation (project);
    give (project);
    ASSERT_TRUE (waitForLoads (processor, 60000));
    pumpMessages (20);

    const auto& u = processor.getStages()[0].unit;
    ASSERT_NE (u.instance, nullptr) << processor.getStatusMessage();
    EXPECT_FALSE (u.placeholder);
    juce::MemoryBlock restored;
    u.instance->getStateInformation (restored);
    EXPECT_TRUE (restored == pluginState);
    const auto own = testsupport::PluginHost::componentBytesOf (restored);
    ASSERT_GE (own.getSize(), blob.getSize());
    EXPECT_EQ (std::memcmp (own.getData(), blob.getData(), blob.getSize()), 0);
}

TEST_F (HostState, AMissingPluginSavesItsDescriptionAndStateBackUnchanged)
{
    juce::XmlElement root ("VELMORQUIL");
    auto* stage = addStage (*root.createNewChildElement ("Chain"), 2, 0);
    auto* unit = addPluginUnit (*stage, -1, 0, missingPlugin ("Disparu"), juce::MemoryBlock ("settings of a plug-in", 21), -3.0f);
    unit->setAttribute ("latFix", 10);
    unit->setAttribute ("learn", 0);
    give (toBinary (root));
    ASSERT_TRUE (waitForLoads (processor));
    pumpMessages (20);

    EXPECT_TRUE (processor.getStages()[2].unit.placeholder);
    const auto live = hostBytes();
    auto saved = chaindoc::parseBinary (live.getData(), live.getSize());
    ASSERT_NE (saved, nullptr);
    const auto* savedUnit = saved->getChildByName ("Chain")->getChildByName ("Stage")->getChildByName ("Unit");
    ASSERT_NE (savedUnit, nullptr);
    EXPECT_TRUE (savedUnit->isEquivalentTo (unit, true)) << savedUnit->toString();
}

TEST_F (HostState, TheHostMaySaveAndRestoreFromAThreadOfItsOwn)
{
    // The editor settings come too; an open editor reads them on the message thread, so they
    // are set there, with the chain.
    const auto built = stateWithGainIn ({0, 1, 2});
    auto document = chaindoc::parseBinary (built.getData(), built.getSize());
    ASSERT_NE (document, nullptr);
    document->setAttribute ("uiW", 1500);
    document->setAttribute ("viewMode", 2);
    const auto given = toBinary (*document);
    std::atomic<bool> done{false};
    juce::MemoryBlock fromThread;

    const auto hostThread = [&]
    {
        processor.setStateInformation (given.getData(), (int) given.getSize());
        juce::MemoryBlock bytes;
        for (int i = 0; i < 400; ++i)
        {
            processor.getStateInformation (bytes);
            if (bytes != given)
                break;
            juce::Thread::sleep (25);
        }
        fromThread = bytes;
        done = true;
    };
    std::thread host (hostThread);

    const auto finished = [&]
    { return done.load(); };
    EXPECT_TRUE (pumpUntil (finished, 20000));
    host.join();

    auto root = chaindoc::parseBinary (fromThread.getData(), fromThread.getSize());
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getChildByName ("Chain")->getNumChildElements(), 3);
    EXPECT_NE (processor.getStages()[2].unit.instance, nullptr);
    EXPECT_EQ (processor.uiW, 1500);
    EXPECT_EQ (processor.viewMode, 2);
}

TEST_F (HostState, AStatePostedToAProcessorThatIsGoneDoesNothing)
{
    const auto given = stateWithGainIn ({0});
    {
        PluginProcessor shortLived;
        shortLived.setStateInformation (given.getData(), (int) given.getSize());
    }
    pumpMessages (200);
    SUCCEED();
}
