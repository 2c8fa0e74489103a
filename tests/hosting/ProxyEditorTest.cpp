/*
 * Checks the editor that stands in for an isolated plug-in's own window: its status text, its
 * button and its layout. Each test sets up the host process first, then the remote instance, then
 * the proxy, which refers to that instance and so must go before it. Label changes need the
 * message loop, so the tests pump messages between acting and checking.
 */
#include "hosting/IsolationTestSupport.h"
#include "hosting/ProxyEditor.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <csignal>

using isotest::createRemote;
using isotest::ScopedHostOverride;

namespace
{
// The expected texts hold accents and dashes, which a juce::String built straight from a char
// pointer would not decode as UTF-8.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

TEST (ProxyEditor, NamesTheIsolatedPluginAndFollowsItsProcess)
{
    ScopedHostOverride host;
    auto remote = createRemote (isotest::describe (QVTESTGAIN_BUNDLE));
    ASSERT_NE (remote, nullptr);
    ASSERT_TRUE (remote->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (remote->createEditorIfNeeded());
    auto* proxy = dynamic_cast<hx::ProxyEditor*> (editor.get());
    ASSERT_NE (proxy, nullptr);
    EXPECT_EQ (proxy->getStatusLabel().getText(),
        "QvTestGain" + utf8 (" — processus isolé\nen marche — blocs en retard : 0"));
    EXPECT_EQ (proxy->getShowButton().getButtonText(), utf8 ("Afficher l'éditeur du plug-in"));

    const int hostPid = remote->getHostProcessId();
    ASSERT_EQ (kill (hostPid, SIGKILL), 0);
    // The process must have ended before the next block: one still on its way out could read as a
    // hang, giving a different status text.
    ASSERT_TRUE (isotest::waitForExitUnreaped (hostPid, 10000));
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // This block lets the instance notice the crash; the pumping below then gives the label time
    // to follow.
    remote->processBlock (buffer, midi);
    EXPECT_TRUE (testsupport::pumpUntil ([&] {
        return proxy->getStatusLabel().getText().endsWith (utf8 ("\nINTERROMPU : le plug-in a planté, signal sec (hôte intact)"));
    }, 2000)) << proxy->getStatusLabel().getText();

    // A click after the crash asks nothing of the gone process and comes back at once.
    proxy->getShowButton().triggerClick();
    testsupport::pumpMessages (20);
}

TEST (ProxyEditor, NeverWaitsForTheIsolatedHost)
{
    // A host that takes four seconds to show its editor.
    isotest::ScopedStandIn host ("", 4000, IsoCommand::showEditor);
    auto remote = createRemote (isotest::describe (QVTESTGAIN_BUNDLE));
    ASSERT_NE (remote, nullptr);

    // Started after createRemote, so launching the host does not count. Both limits below run from
    // here, well under the host's four seconds.
    const auto started = juce::Time::getMillisecondCounter();
    const auto elapsedMs = [&]
    { return (int) (juce::Time::getMillisecondCounter() - started); };
    auto proxy = std::make_unique<hx::ProxyEditor> (*remote); // asks for the real editor
    proxy->getShowButton().triggerClick();                   // and again
    testsupport::pumpMessages (20);
    EXPECT_TRUE (remote->isEditorRequestPending());
    EXPECT_FALSE (remote->pollLatency()); // the timer's question does not queue behind it
    EXPECT_LT (elapsedMs(), 1000);

    // Nor does closing the proxy and its instance while the request is on its way.
    proxy.reset();
    remote.reset();
    EXPECT_LT (elapsedMs(), 2000);
}

TEST (ProxyEditor, LaysOutItsLabelAboveItsButton)
{
    ScopedHostOverride host;
    auto remote = createRemote (isotest::describe (QVTESTGAIN_BUNDLE));
    ASSERT_NE (remote, nullptr);
    hx::ProxyEditor proxy (*remote);

    struct Case { int width, height; juce::Rectangle<int> label, button; };
    // At 360 x 110, a 12-pixel margin leaves 336 x 86: the label takes 44 from the top, the button
    // 28 from the bottom, at y = 70. At 100 x 50 the label takes all 26 remaining pixels, leaving
    // the button no height.
    const Case cases[] = {
        { 360, 110, { 12, 12, 336, 44 }, { 12, 70, 336, 28 } },
        { 100, 50, { 12, 12, 76, 26 }, { 12, 38, 76, 0 } },
        { 10, 10, { 12, 12, 0, 0 }, { 12, 12, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        proxy.setSize (c.width, c.height);
        EXPECT_EQ (proxy.getStatusLabel().getBounds(), c.label) << c.width << " x " << c.height;
        EXPECT_EQ (proxy.getShowButton().getBounds(), c.button) << c.width << " x " << c.height;
    }
}
} // namespace
