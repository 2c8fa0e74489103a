/*
 * Drives PluginProcessor's handling of plug-in editors, which take two forms: embedded in a card,
 * or in a window of their own. The tests install small test bundles in top-level slots, ask for
 * one form or the other, then check what the processor still holds under the slot's editor key.
 * Closings of embedded editors arrive through a callback and are collected by the fixture, while
 * some window deletions happen on a later message, so those tests pump the message loop before
 * they look. The last group makes the test plug-in fault at a chosen moment of its editor's life
 * and checks what remains usable afterwards.
 */
#include "editor/XErrorTolerance.h"
#include "processor/ChainDocument.h"
#include "support/HangGuard.h"
#include "support/MessagePump.h"
#include "support/ProcessorRig.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <new>

// Stays outside the unnamed namespace below: declared in there, it would name a different variable
// with internal linkage instead of the shared one.
extern std::atomic<bool> spaceToHostFlag;

namespace
{
using testsupport::PluginHost;

/** How many editors of the test plug-in are alive, as the plug-in itself counts them. */
int liveEditorsOf (juce::AudioPluginInstance& plugin)
{
    // The count travels in the plug-in's saved state, so it tells what the plug-in really created
    // and not what the processor believes. A result of -1 means the count could not be read, which
    // keeps it apart from a true 0.
    auto xml = PluginHost::getStateXml (plugin);
    return xml != nullptr ? xml->getIntAttribute ("editors") : -1;
}

class HostedEditors : public testsupport::ProcessorRig
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (editortest::tolerateXErrors());
        ProcessorRig::SetUp();
        processor.onEmbeddedEditorClosing = [this] (int key) { closed.push_back (key); };
    }

    void TearDown() override
    {
        // The callback writes to closed, a member destroyed before the inherited part of the
        // fixture. Clearing it first keeps a closing during the later teardown from reaching a
        // dead vector.
        processor.onEmbeddedEditorClosing = nullptr;
        ProcessorRig::TearDown();
    }

    std::vector<int> closed;
    const PluginLocation first { 0, -1, 0 }, second { 1, -1, 0 };
};

TEST_F (HostedEditors, OneEmbeddedEditorPerPluginReplacedOnlyWhenAnotherIsInstalled)
{
    auto* plugin = install (QVTESTEDITOR_BUNDLE, first);
    auto* editor = processor.getEmbeddedEditor (first);
    ASSERT_NE (editor, nullptr);
    // A second request returns the same pointer, and the two counts that follow show that nothing
    // was built and thrown away on the side.
    EXPECT_EQ (processor.getEmbeddedEditor (first), editor);
    EXPECT_EQ (processor.getEmbeddedEditorsCreated(), 1);
    EXPECT_EQ (liveEditorsOf (*plugin), 1);
    EXPECT_EQ (processor.getActiveEmbeddedKey(), makeEditorKey (first));

    // The old editor goes with its plug-in, before it, and the card hears of it.
    install (QVTESTEDITOR_BUNDLE, first);
    // Comparing the whole vector also catches a closing reported twice or under another key.
    EXPECT_EQ (closed, std::vector<int> { makeEditorKey (first) });
    EXPECT_FALSE (processor.hasEmbeddedEditor (makeEditorKey (first)));
    EXPECT_EQ (processor.getActiveEmbeddedKey(), -1);

    ASSERT_NE (processor.getEmbeddedEditor (first), nullptr);
    // This count is cumulative: the replaced editor still counts, hence 2 with one editor alive.
    EXPECT_EQ (processor.getEmbeddedEditorsCreated(), 2);
}

TEST_F (HostedEditors, APluginWithoutEditorGetsTheGenericOne)
{
    install (QVTESTGAIN_BUNDLE, first);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (processor.getEmbeddedEditor (first)), nullptr);
}

TEST_F (HostedEditors, ChangesToTheChainCloseBothFormsOfTheEditor)
{
    juce::MemoryBlock emptyChain;
    // Taken before anything is installed, so that restoring it in the "undo" case goes back to a
    // chain without plug-ins.
    processor.writeChainState (emptyChain, false);

    const std::pair<const char*, std::function<void (PluginProcessor&)>> changes[] = {
        { "removal", [this] (PluginProcessor& p) { p.removePlugin (first); p.removePlugin (second); } },
        { "move", [] (PluginProcessor& p) { EXPECT_TRUE (p.swapTopLevelSlots (0, 1)); } },
        { "undo", [&] (PluginProcessor& p) { EXPECT_TRUE (p.restoreSnapshot (emptyChain)); } },
    };
    for (const auto& [name, change] : changes)
    {
        SCOPED_TRACE (name);
        // The previous round left its own closings here, including those its cleanup may have
        // caused.
        closed.clear();
        install (QVTESTEDITOR_BUNDLE, first);
        install (QVTESTEDITOR_BUNDLE, second);
        ASSERT_NE (processor.getEmbeddedEditor (first), nullptr);
        processor.openEditorWindow (second);
        ASSERT_NE (processor.getEditorWindow (makeEditorKey (second)), nullptr);

        change (processor);

        EXPECT_FALSE (processor.hasEmbeddedEditor (makeEditorKey (first)));
        EXPECT_EQ (processor.getEditorWindow (makeEditorKey (second)), nullptr);
        // Just the embedded editor is reported: the window of the second slot went too, yet its
        // key must not appear.
        EXPECT_EQ (closed, std::vector<int> { makeEditorKey (first) });
        // The move leaves both plug-ins in the chain, so each round empties the two slots for the
        // next one.
        processor.removePlugin (first);
        processor.removePlugin (second);
    }
}

TEST_F (HostedEditors, AWindowTakesTheEditorOutOfItsCardUnlessThatCardShowsIt)
{
    install (QVTESTEDITOR_BUNDLE, first);
    install (QVTESTEDITOR_BUNDLE, second);
    ASSERT_NE (processor.getEmbeddedEditor (first), nullptr);
    // Requested last, the second editor becomes the active one; the first is no longer on show.
    // The two halves of the test rest on this order.
    ASSERT_NE (processor.getEmbeddedEditor (second), nullptr);

    processor.openEditorWindow (second); // the one on show in its card
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey (second)), nullptr);
    EXPECT_TRUE (processor.hasEmbeddedEditor (makeEditorKey (second)));

    processor.openEditorWindow (first);
    EXPECT_FALSE (processor.hasEmbeddedEditor (makeEditorKey (first)));
    auto* window = processor.getEditorWindow (makeEditorKey (first));
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isOnDesktop());

    // Asking again for an open window must keep it, not build another.
    processor.openEditorWindow (first);
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey (first)), window);

    // Back into the card: the window goes.
    ASSERT_NE (processor.getEmbeddedEditor (first), nullptr);
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey (first)), nullptr);
}

TEST_F (HostedEditors, TheCloseButtonDeletesTheWindowOnALaterMessage)
{
    install (QVTESTEDITOR_BUNDLE, first);
    processor.openEditorWindow (first);
    auto* window = processor.getEditorWindow (makeEditorKey (first));
    ASSERT_NE (window, nullptr);

    window->closeButtonPressed();
    // The window is still there when its own handler returns; deleting it inside the call would
    // destroy the object whose method is running. The deletion needs the message loop, which the
    // next line pumps.
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey (first)), window);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return processor.getEditorWindow (makeEditorKey (first)) == nullptr; }, 2000));
}

TEST_F (HostedEditors, TheWindowKeepsTheSpaceKeyFromThePluginWhenItGoesToTheHost)
{
    install (QVTESTEDITOR_BUNDLE, first);
    processor.openEditorWindow (first);
    auto* window = processor.getEditorWindow (makeEditorKey (first));
    ASSERT_NE (window, nullptr);

    // A row expects true when the window consumes the key, so that the plug-in does not get it.
    // With the flag set, plain space gives true, but Ctrl+space, Alt+space and 'a' give false;
    // with the flag clear, plain space gives false as well.
    struct Case
    {
        bool flag;
        juce::KeyPress key;
        bool keptFromThePlugin;
    };
    const Case cases[] = {
        { true, juce::KeyPress (juce::KeyPress::spaceKey), true },
        { false, juce::KeyPress (juce::KeyPress::spaceKey), false },
        { true, juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { true, juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::altModifier, 0), false },
        { true, juce::KeyPress ('a'), false },
    };
    // The flag is shared by the whole process. The loop uses EXPECT, which does not leave the test
    // on a failure, so the restoring line after it is still reached.
    const bool saved = spaceToHostFlag.load();
    for (const auto& c : cases)
    {
        spaceToHostFlag.store (c.flag);
        EXPECT_EQ (window->keyPressed (c.key), c.keptFromThePlugin) << c.key.getTextDescription() << " flag " << c.flag;
        // Reports the key as released before the next row presses its own.
        window->keyStateChanged (false);
    }
    spaceToHostFlag.store (saved);
}

TEST (HostedEditorsLifetime, AClosingPostedByAWindowDoesNothingOnceTheProcessorIsGone)
{
    // The processor lives in storage that outlasts it and is wiped after its destruction: a
    // closing that still reached it would run over the wiped tables.
    ASSERT_TRUE (editortest::tolerateXErrors());
    alignas (PluginProcessor) static unsigned char storage[sizeof (PluginProcessor)];
    auto* processor = new (storage) PluginProcessor();
    processor->prepareToPlay (48000.0, 256);
    juce::String error;
    auto plugin = PluginHost::load (QVTESTEDITOR_BUNDLE, error, 48000.0, 256, false);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (processor->installPluginInstance ({ 0, -1, 0 }, std::move (plugin)));
    processor->openEditorWindow ({ 0, -1, 0 });
    // The key is written as a plain 0 here; the assertion below holds only if that is the key of
    // slot { 0, -1, 0 }.
    auto* window = processor->getEditorWindow (0);
    ASSERT_NE (window, nullptr);

    window->closeButtonPressed();
    // The order matters: the closing is posted first, then the processor is destroyed and its
    // bytes wiped, and the message is delivered last, by the pump. There is nothing to assert
    // after that; the test passes by getting through the pump.
    processor->~PluginProcessor();
    std::fill (std::begin (storage), std::end (storage), (unsigned char) 0);
    testsupport::pumpMessages (100);
}

TEST (HostedEditorsLifetime, TheProcessorClosesItsEditorsBeforeItsPlugins)
{
    // Declared outside the inner scope because the processor's destructor, at the end of that
    // scope, still calls the lambda that increments it.
    int closings = 0;
    {
        PluginProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        juce::String error;
        auto plugin = PluginHost::load (QVTESTEDITOR_BUNDLE, error, 48000.0, 256, false);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (processor.installPluginInstance ({ 0, -1, 0 }, std::move (plugin)));
        ASSERT_NE (processor.getEmbeddedEditor ({ 0, -1, 0 }), nullptr);
        processor.onEmbeddedEditorClosing = [&] (int) { ++closings; };
    }
    EXPECT_EQ (closings, 1);
}

// A fault leaves the plug-in's module as it stood (its locks held): each case has a process
// of its own, as the test runner gives every test.
class FaultingEditor : public HostedEditors
{
protected:
    // Sets the fault through a normalised parameter: 1 becomes 0.333, 2 becomes 0.667 and 3
    // becomes 1.0. The tests below use 1 for a fault during creation, 2 during a resize and 3
    // during deletion. The returned reference is the processor's own record, to be read once the
    // fault has happened.
    UnitRecord& installFaulting (int fault)
    {
        auto* plugin = install (QVTESTEDITOR_BUNDLE, first);
        EXPECT_TRUE (PluginHost::setParameter (*plugin, "editorFault", (float) fault / 3.0f));
        return processor.getUnit (first);
    }

    void expectBypassedWithItsIncident (UnitRecord& unit)
    {
        EXPECT_TRUE (unit.faulted.load());
        EXPECT_TRUE (unit.autoBypassed.load());
        EXPECT_TRUE (processor.getStatusMessage().contains (juce::String::fromUTF8 ("erreur interne du plug-in")));
    }
};

TEST_F (FaultingEditor, WhileCreatedGivesNoEditorAndBypassesThePlugin)
{
    auto& unit = installFaulting (1);
    EXPECT_EQ (processor.getEmbeddedEditor (first), nullptr);
    expectBypassedWithItsIncident (unit);
    // The window route must be refused too, not just the embedded one.
    processor.openEditorWindow (first);
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey (first)), nullptr);
}

TEST_F (FaultingEditor, WhileDeletedIsForgottenAndBypassesThePlugin)
{
    auto& unit = installFaulting (3);
    ASSERT_NE (processor.getEmbeddedEditor (first), nullptr);
    EXPECT_FALSE (unit.faulted.load());
    // Despite its name, this call closes the embedded form as well. The plug-in faults while its
    // editor is being deleted, and the processor must drop its entry all the same.
    processor.closeEditorWindow (first);
    EXPECT_FALSE (processor.hasEmbeddedEditor (makeEditorKey (first)));
    expectBypassedWithItsIncident (unit);
}
TEST_F (FaultingEditor, InAnyInstanceLeavesItsModuleWithoutEditorsInThisProcess)
{
    // What used to hang: an editor of the module, made after one of its editors faulted
    // while it was deleted.
    const testsupport::HangGuard guard (30000, "an editor made after another of its module faulted");
    auto& faulty = installFaulting (3);
    ASSERT_NE (processor.getEmbeddedEditor (first), nullptr);
    processor.closeEditorWindow (first);
    ASSERT_TRUE (faulty.faulted.load());

    // Same bundle, other slot: this instance shares the module whose editor has just faulted,
    // though it has done nothing wrong itself.
    auto* other = install (QVTESTEDITOR_BUNDLE, second);
    ASSERT_NE (other, nullptr);
    auto& sound = processor.getUnit (second);
    // Clears the incident left by the first instance, so that the message checked below can only
    // come from the refusals that follow.
    processor.setStatusMessage ({});
    processor.openEditorWindow (second);
    EXPECT_EQ (processor.getEditorWindow (makeEditorKey (second)), nullptr);
    EXPECT_EQ (processor.getEmbeddedEditor (second), nullptr);
    // Zero, from the plug-in's own count, shows that no editor was left behind by the refused
    // requests.
    EXPECT_EQ (liveEditorsOf (*other), 0);
    // The refused instance keeps playing; only its interface stays shut, and the user is told.
    EXPECT_FALSE (sound.autoBypassed.load());
    EXPECT_FALSE (sound.faulted.load());
    EXPECT_TRUE (processor.getStatusMessage().contains ("interface indisponible"));

    // Another module's editors are still made.
    install (QVTESTGAIN_BUNDLE, first);
    // This plug-in has no editor of its own, so the one made here is the generic one.
    EXPECT_NE (processor.getEmbeddedEditor (first), nullptr);
}

TEST_F (FaultingEditor, WhileResizedByItsWindowBypassesThePluginAndTheWindowGoes)
{
    auto& unit = installFaulting (2);
    processor.openEditorWindow (first);
    auto* window = processor.getEditorWindow (makeEditorKey (first));
    ASSERT_NE (window, nullptr);
    EXPECT_FALSE (unit.faulted.load());

    // The size must really change, since JUCE calls resized() only then. The fault occurs inside
    // this call, so the bypass is checked at once, whereas the window goes on a later message and
    // has to be waited for.
    window->setSize (window->getWidth() + 100, window->getHeight() + 50);
    expectBypassedWithItsIncident (unit);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return processor.getEditorWindow (makeEditorKey (first)) == nullptr; }, 2000));
}
} // namespace
