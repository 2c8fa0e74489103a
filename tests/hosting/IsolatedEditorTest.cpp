/*
 * Loads an editor test plug-in in its own process and checks how its window behaves in the chain's
 * process. There, the unit's window holds a proxy, while the host process shows the real editor.
 * One test kills the host and follows the news from the audio blocks to the proxy's label and the
 * status message. The other clicks a unit's name in two view modes and expects that window, not an
 * editor in the card.
 */
#include "editor/PluginEditor.h"
#include "editor/XErrorTolerance.h"
#include "hosting/IsolationTestSupport.h"
#include "hosting/ProxyEditor.h"
#include "processor/ChainTestSupport.h"
#include "support/TopLevelWindows.h"

#include <csignal>

using namespace chaintest;

namespace
{
class IsolatedEditor : public FreshProcessor
{
protected:
    void SetUp() override
    {
        // Comes before the base set-up, so X errors are already tolerated when the processor is
        // made.
        ASSERT_TRUE (editortest::tolerateXErrors());
        FreshProcessor::SetUp();
    }

    // As a fixture member it is in place before SetUp and outlasts the test body, so loads in a
    // test find this host.
    isotest::ScopedHostOverride host;
    const PluginLocation loc{0, -1, 0};
};

TEST_F (IsolatedEditor, KillingTheHostThatShowsItLeavesTheChainRunningAndTheProxySaysSo)
{
    // Set before the load, so the first instance is already a remote one and no switch is needed.
    unit (loc).isolated = true;
    processor->loadPluginAt (loc, isotest::describe (QVTESTEDITOR_BUNDLE), {}, true, false);
    ASSERT_TRUE (waitForLoads (*processor, 60000));
    auto* remote = dynamic_cast<hx::RemotePluginInstance*> (unit (loc).instance.get());
    ASSERT_NE (remote, nullptr);
    const int hostPid = remote->getHostProcessId();

    // The unit's window holds the proxy; the plug-in's own editor shows in the host's window.
    processor->openEditorWindow (loc);
    auto* window = processor->getEditorWindow (makeEditorKey (loc));
    ASSERT_NE (window, nullptr);
    auto* proxy = dynamic_cast<hx::ProxyEditor*> (window->getContentComponent());
    ASSERT_NE (proxy, nullptr);
    EXPECT_TRUE (testsupport::pumpUntil ([&]
        {
            // No value means the windows could not be listed; that counts as not yet, and the pump
            // tries again.
            const auto windows = testsupport::topLevelWindowsOf (hostPid);
            return windows.has_value() && testsupport::countViewable (*windows) == 1; },
        10000));

    ASSERT_EQ (kill (hostPid, SIGKILL), 0);
    // Leaves the process unreaped for the instance that owns it, and makes sure the blocks below
    // meet a host that has ended.
    ASSERT_TRUE (isotest::waitForExitUnreaped (hostPid, 10000));
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < 2; ++i)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
    }
    EXPECT_EQ (processor->getIsolationState (loc), 1);
    // The label changes while messages are pumped, so it is polled and not read straight after the
    // blocks.
    EXPECT_TRUE (testsupport::pumpUntil ([&]
        { return proxy->getStatusLabel().getText().contains ("\nINTERROMPU : "); },
        2000))
        << proxy->getStatusLabel().getText();
    processor->onTimerTick();
    EXPECT_TRUE (processor->getStatusMessage().contains (juce::String::fromUTF8 ("a planté dans son processus isolé")));

    // Asking again reaches nothing and waits for nothing; the window still closes with its unit.
    proxy->getShowButton().triggerClick();
    testsupport::pumpMessages (20);
    EXPECT_FALSE (remote->isEditorRequestPending());
    processor->closeEditorWindow (loc);
    EXPECT_EQ (processor->getEditorWindow (makeEditorKey (loc)), nullptr);
}

TEST_F (IsolatedEditor, ClickingTheNameOfAnIsolatedUnitOpensItsWindowInsteadOfAnEditorInTheCard)
{
    unit (loc).isolated = true;
    processor->loadPluginAt (loc, isotest::describe (QVTESTEDITOR_BUNDLE), {}, true, false);
    ASSERT_TRUE (waitForLoads (*processor, 60000));
    const int key = makeEditorKey (loc);
    for (const int mode : {2, 3})
    {
        SCOPED_TRACE (mode);
        processor->viewMode = mode;
        // Made after viewMode is set, and anew for each mode, so the editor starts in the mode
        // under test.
        auto editor = std::make_unique<PluginEditor> (*processor);
        editor->runTimerTick();
        testsupport::pumpMessages (100);
        auto& card = editor->getCard (0);
        card.nameButton.triggerClick();
        testsupport::pumpMessages (100);
        auto* window = processor->getEditorWindow (key);
        ASSERT_NE (window, nullptr);
        EXPECT_NE (dynamic_cast<hx::ProxyEditor*> (window->getContentComponent()), nullptr);
        EXPECT_FALSE (card.isHostedEditorShown());
        EXPECT_EQ (card.getHostedEditor(), nullptr);
        EXPECT_FALSE (processor->hasEmbeddedEditor (key));
        // The editor goes first, then the window, so the second mode cannot pass on a window left
        // by the first.
        editor.reset();
        processor->closeEditorWindow (loc);
    }
}
} // namespace
