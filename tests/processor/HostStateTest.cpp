/*
 * Checks how a processor takes a saved state from its host and gives one back. The tests build
 * state documents as XML, turn them into the binary form and hand them to setStateInformation,
 * then pump messages and wait for the plug-in loads, because the chain changes only as the message
 * thread runs. Until then getStateInformation returns the very bytes that were given, so comparing
 * its result with them tells a kept copy from a document written out of the live chain. Later
 * tests call from a second thread, destroy a processor with a state still pending, and follow
 * parameter values through a restore that competes with other changes.
 */
#include "processor/ChainTestSupport.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

using namespace chaintest;
using testsupport::pumpMessages;
using testsupport::pumpUntil;

namespace
{
// Gives each test a freshly prepared processor and the description of the gain plug-in that the
// built states refer to. The data folder is emptied on both sides of a test, so nothing stored
// there by one test is met by the next.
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
        // Slots count from 0 and the tag carries the same number: slot 3 holds a plug-in tagged
        // "slot3". A test can therefore tell which saved state reached an instance, not merely
        // that some instance was loaded.
        for (int s : slots)
            addPluginUnit (*addStage (*chain, s, 0), -1, 0, gain, makePluginState (QVTESTGAIN_BUNDLE, {}, "slot" + juce::String (s)), gainDb);
        return toBinary (root);
    }

    // Asks for the state just as a host does when it saves, so the result is either the kept copy
    // of the given bytes or a new document, depending on how far the restore has come.
    juce::MemoryBlock hostBytes()
    {
        juce::MemoryBlock bytes;
        processor.getStateInformation (bytes);
        return bytes;
    }

    // Returns before the state is applied. A test that wants to see the restored chain has to call
    // waitForLoads or pump messages afterwards.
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
    // The given state fills slots 0 and 1 only, so slot 7 is empty and its flag can be raised by
    // hand to stand for a slow load. One loading unit anywhere in the chain is enough to keep the
    // given bytes in use.
    auto& late = processor.getUnit ({7, -1, 0});
    late.loading.store (true); // applied, but a plug-in is still loading
    EXPECT_EQ (hostBytes(), given);
    late.loading.store (false);

    // With the flag lowered and no edit made, the same call now writes the live chain.
    const auto live = hostBytes();
    EXPECT_NE (live, given);
    auto root = chaindoc::parseBinary (live.getData(), live.getSize());
    ASSERT_NE (root, nullptr);
    // The given document had no STATE element, so finding one proves that these bytes were newly
    // written and are not the kept copy. The two children of Chain are the stages of slots 0 and
    // 1.
    EXPECT_NE (root->getChildByName ("STATE"), nullptr);
    EXPECT_EQ (root->getChildByName ("Chain")->getNumChildElements(), 2);
}

TEST_F (HostState, TwoStatesInARowAreAppliedInOrderAndTheSecondIsKept)
{
    const auto first = stateWithGainIn ({0});
    const auto second = stateWithGainIn ({3}, 4.0f);
    give (first);
    give (second);
    // Neither state has been applied yet, and the host already gets the newer one back.
    EXPECT_EQ (hostBytes(), second);

    ASSERT_TRUE (waitForLoads (processor));
    pumpMessages (50);
    auto* stages = processor.getStages();
    // Slot 0 was filled by the first state only. Finding it empty shows that the second state
    // replaced the chain and was not merged into it.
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

    // Slot 9 is not part of the given state; its flag only imitates a load that is still running.
    auto& loadingUnit = processor.getUnit ({9, -1, 0});
    loadingUnit.loading.store (true); // a load that has not completed yet
    EXPECT_EQ (hostBytes(), given);

    // The flag stays raised across the edit, so what ends the use of the kept copy here can only
    // be the edit. Without that, the edit of the gain would be missing from a project saved during
    // a load.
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
    // Loading the two plug-ins must not leave steps that would let an undo take the restored
    // project apart.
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
    // The address is compared later to show that the very same instance stays in place; an equal
    // plug-in loaded again would not pass.
    auto* instance = processor.getStages()[0].unit.instance.get();

    juce::Random random (42);
    juce::MemoryBlock noise (300);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    // The header still announces the full length while only half of the bytes follow.
    juce::MemoryBlock truncated = before;
    truncated.setSize (before.getSize() / 2);

    juce::MemoryBlock hugeLength = before;
    // The second 32-bit word of the binary form is the length of the text. Here it claims
    // 2147483647 bytes in a block cut to 64, so a reader that believed it would run far past the
    // end.
    static_cast<uint32_t*> (hugeLength.getData())[1] = 0x7fffffff;
    hugeLength.setSize (64);

    // Well formed and with a correct header, but the root element has another name.
    juce::XmlElement other ("PROPERTIES");
    const auto foreign = toBinary (other);

    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<Stage>";
    // Only the 8-byte header of a valid document is kept; the text after it is replaced by 5000
    // nested Stage elements that are never closed. The length word is then rewritten to match the
    // new text. It leaves out the terminating null, which is why the append takes one byte more
    // than the length says.
    auto deepBytes = toBinary (juce::XmlElement ("VELMORQUIL"));
    const auto deepText = "<VELMORQUIL><Chain>" + deep + "</Chain></VELMORQUIL>";
    deepBytes.setSize (8);
    deepBytes.append (deepText.toRawUTF8(), deepText.getNumBytesAsUTF8() + 1);
    static_cast<uint32_t*> (deepBytes.getData())[1] = (uint32_t) deepText.getNumBytesAsUTF8();

    const juce::MemoryBlock cases[] = {noise, truncated, hugeLength, foreign, deepBytes};
    for (const auto& bytes : cases)
    {
        // Cleared for every case, so that the message found below was set by this case and not
        // left by the one before.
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
    // The encoded form is the size in bytes, a dot, then the characters. The four variants declare
    // one byte too many, declare 70000000 bytes, declare 2000000000 bytes over just 100
    // characters, and lack the last three characters.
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
        // Written over the attribute directly, because the helper encodes a block of bytes and
        // could not produce damaged text.
        unit->setAttribute ("state", text);
        unit->setAttribute ("latFix", 33);
        give (toBinary (root));
        ASSERT_TRUE (waitForLoads (processor));
        pumpMessages (20);

        const auto& u = processor.getStages()[0].unit;
        EXPECT_EQ (u.instance, nullptr);
        EXPECT_TRUE (u.placeholder);
        EXPECT_TRUE (u.placeholderAfterError);
        // The identity of the plug-in, its gain and its latFix survive, while the unreadable state
        // is kept as empty and not as a partly decoded block.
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

    // A second processor plays the session that was saved; the fixture's own processor is the one
    // that reopens it.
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
    // Guards the premise of the test. Base64 spends 4 characters on 3 bytes, so 52 MiB grow to
    // about 69.3 MiB; were the state to fall to 64 MiB or less, the checks below would pass
    // without proving anything.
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
    // The restored bytes may be longer than the blob, so the size is only a lower bound, and the
    // comparison covers just the blob's own length from the start.
    ASSERT_GE (own.getSize(), blob.getSize());
    EXPECT_EQ (std::memcmp (own.getData(), blob.getData(), blob.getSize()), 0);
}

TEST_F (HostState, AMissingPluginSavesItsDescriptionAndStateBackUnchanged)
{
    juce::XmlElement root ("VELMORQUIL");
    auto* stage = addStage (*root.createNewChildElement ("Chain"), 2, 0);
    // 21 is the length of the text without its terminating null. The bytes mean nothing to any
    // plug-in, which is fine because they only have to be carried through.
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
    // The whole element is compared, with its description, state, gain, latFix and learn; the flag
    // makes the order of the attributes irrelevant.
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

    // Restores, then saves again and again until the bytes differ from the given ones, which means
    // the chain went live. It gives up after 400 rounds of 25 ms, about 10 seconds, and then hands
    // over the last bytes it got.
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
    // This thread is the message thread, so it has to keep pumping while the other one polls;
    // joining first would leave the state unapplied. The limit of 20 seconds is longer than the 10
    // seconds the other thread sleeps at most.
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

    // The processor's memory stays in place after its destructor, so that anything the posted
    // state did to it would show.
    void* storage = ::operator new (sizeof (PluginProcessor), std::align_val_t (alignof (PluginProcessor)));
    auto* shortLived = new (storage) PluginProcessor();
    shortLived->setStateInformation (given.getData(), (int) given.getSize());
    // The destructor runs before any message is pumped, so whatever the state posted is still in
    // the queue at this point.
    shortLived->~PluginProcessor();
    // Copies the raw bytes as the destructor left them. Comparing against this copy after pumping
    // shows any later write into the old object.
    const juce::MemoryBlock gone (storage, sizeof (PluginProcessor));

    pumpMessages (300);
    EXPECT_EQ (std::memcmp (storage, gone.getData(), gone.getSize()), 0);
    EXPECT_EQ (countMarkers(), 0); // no load was started
    ::operator delete (storage, std::align_val_t (alignof (PluginProcessor)));

    // The same state posted to a live processor loads its plug-in.
    give (given);
    // The counterpart of the checks above: the same bytes do load a plug-in here, so the silence
    // before was not caused by a state that could never load.
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_NE (processor.getStages()[0].unit.instance, nullptr);
}

namespace
{
/** A saved session as a DAW holds it: every parameter away from its default (Learn off), a
    gain plug-in in slot 4 and one in slot 6's mid-side rack at branch 1, position 2, whose
    saved gain and bypass are those of their parameters. The plain values are returned per
    parameter in the host's order. */
juce::MemoryBlock makeSession (PluginProcessor& ranges, const juce::PluginDescription& gain, int seed, std::vector<float>& plain)
{
    juce::Random random (seed);
    juce::XmlElement root ("VELMORQUIL");
    root.setAttribute ("fmt", 1);
    auto* tree = root.createNewChildElement ("STATE");
    // Lets the units written below take their gain and bypass from the values just drawn. If the
    // two disagreed, a test could not say which one ought to win.
    std::map<juce::String, float> byId;
    plain.clear();
    // The values are pushed in the order of getParameters, so plain[i] belongs to parameter i, and
    // the index a listener receives can be used on it directly.
    for (auto* p : ranges.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const float v = ranged->paramID == "learn" ? 0.0f : ranged->convertFrom0to1 (random.nextFloat());
        plain.push_back (v);
        byId[ranged->paramID] = v;
        auto* param = tree->createNewChildElement ("PARAM");
        param->setAttribute ("id", ranged->paramID);
        param->setAttribute ("value", (double) v);
    }

    auto* chain = root.createNewChildElement ("Chain");
    addPluginUnit (*addStage (*chain, 3, 0), -1, 0, gain, {}, byId["slot4_gain"]);
    // Positions count from 0 in the document and from 1 in the parameter names: stage 5, branch 1,
    // position 2 is slot6_b2_p3, just as stage 3 above is slot4.
    auto* racked = addPluginUnit (*addStage (*chain, 5, 2), 1, 2, gain, {}, byId["slot6_b2_p3_gain"]);
    racked->setAttribute ("bypass", byId["slot6_b2_p3_bypass"] > 0.5f ? 1 : 0);
    return toBinary (root);
}

/** Every value the processor tells the host, from the moment it is armed. */
struct HostSide : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Notifications may come from the host's thread, the message thread or the one playing
        // blocks, so both the flag and the list are touched under the lock. The values are
        // normalised, from 0 to 1.
        const std::lock_guard<std::mutex> lock (mutex);
        if (armed)
            told.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::mutex mutex;
    bool armed = false;
    std::vector<std::pair<int, float>> told;
};
} // namespace

TEST_F (HostState, EveryParameterComesBackAsSavedAndNoOlderValueLandsAfterIt)
{
    // A session reopened in a fresh instance; one given right after a burst of host changes
    // that the audio thread has partly carried into the chain (Learn switched on among them);
    // and a session given just after another one, before either was applied.
    enum class Before { nothing, burst, otherState };
    for (const auto before : { Before::nothing, Before::burst, Before::otherState })
    {
        SCOPED_TRACE ((int) before);
        clearDataFolder();
        PluginProcessor target;
        target.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        auto& params = target.getParameters();

        std::vector<float> saved, other;
        const auto session = makeSession (target, gain, 11, saved);

        if (before == Before::burst)
        {
            juce::Random random (3);
            const auto* learn = target.getParameterTree().getParameter ("learn");
            for (int i = 0; i < params.size(); ++i)
            {
                params[i]->setValueNotifyingHost (params[i] == learn ? 1.0f : random.nextFloat());
                // Playing one block halfway leaves the first half of the changes seen by the audio
                // side and the second half still waiting, so the restore meets older values at
                // both stages.
                if (i == params.size() / 2)
                    target.processBlock (buffer, midi);
            }
            target.onTimerTick();
        }

        HostSide host;
        target.addListener (&host);
        if (before == Before::otherState)
        {
            // Seed 12 instead of 11 gives other values for the same parameters, so anything left
            // of this state shows up as a mismatch.
            const auto first = makeSession (target, gain, 12, other);
            target.setStateInformation (first.getData(), (int) first.getSize());
            // The timer comes up between the two applications.
            juce::MessageManager::callAsync ([&target]
                {
                    // This message is queued after the first state was given and before the
                    // session is, so the ticks fall where values of the first state could still be
                    // passed on to the host.
                    target.onTimerTick();
                    target.onTimerTick();
                });
        }
        {
            const std::lock_guard<std::mutex> lock (host.mutex);
            // Armed just before the session is given: values told on account of the earlier state
            // are legitimate and must not be counted.
            host.armed = true;
        }
        // From the host's own thread, as a DAW restores a project.
        std::thread hostThread ([&] { target.setStateInformation (session.getData(), (int) session.getSize()); });
        // Nothing pumps messages during this join, so setStateInformation has to return without
        // waiting for the message thread, or the test would hang.
        hostThread.join();

        // One message at a time, with the timer's ticks and an audio block between any two.
        for (int round = 0; round < 2000 && (round < 100 || anyLoading (target)); ++round)
        {
            // At least 100 rounds are played even if nothing is loading, to give a late value time
            // to land; beyond that the loop goes on only while a unit loads, up to 2000 rounds.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
            target.onTimerTick();
            target.onTimerTick();
            target.processBlock (buffer, midi);
        }
        target.removeListener (&host);
        ASSERT_FALSE (anyLoading (target));
        ASSERT_NE (target.getStages()[3].unit.instance, nullptr);
        ASSERT_NE (target.getStages()[5].units[1][2].instance, nullptr);

        int wrong = 0;
        for (int i = 0; i < params.size(); ++i)
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
            const float expected = p->convertTo0to1 (saved[(size_t) i]);
            // Compared in normalised form, so one tolerance suits parameters of any range. The
            // counter rises on every mismatch, but only the first five are printed in detail.
            if (std::abs (p->getValue() - expected) > 1.0e-5f && ++wrong <= 5)
                ADD_FAILURE() << p->paramID << " holds " << p->convertFrom0to1 (p->getValue()) << ", saved " << saved[(size_t) i];
        }
        EXPECT_EQ (wrong, 0);

        // The chain holds the same values, and the host was never told any other.
        for (const auto& b : target.getParameterBindings())
        {
            // A parameter and the unit it controls hold separate copies of the value, so a restore
            // could set one and miss the other; each binding is checked on the unit's side too.
            const auto& u = target.getUnit (b->location);
            const float expected = saved[(size_t) params.indexOf (b->parameter)];
            if (b->isGain)
                EXPECT_NEAR (u.gainDb.load(), expected, 1.0e-4f) << b->parameter->paramID;
            else
                EXPECT_EQ (u.bypass.load(), expected > 0.5f) << b->parameter->paramID;
        }
        // Looks at the whole history and not just the final values: a stale value that was
        // corrected a moment later would still have reached the host, which may record it as
        // automation.
        int stale = 0;
        for (const auto& [index, value] : host.told)
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
            if (std::abs (value - p->convertTo0to1 (saved[(size_t) index])) > 1.0e-5f && ++stale <= 5)
                ADD_FAILURE() << "the host was told " << p->paramID << " = " << p->convertFrom0to1 (value);
        }
        EXPECT_EQ (stale, 0);
    }
}
