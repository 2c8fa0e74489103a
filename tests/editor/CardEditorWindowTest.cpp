/*
 * Clicks a card's name and follows the plug-in's separate editor window from creation to removal.
 * The processor keeps the window under a key made from the unit's location, and the plug-in's own
 * count of live editors shows whether a second one was created.
 */
#include "EditorTestRig.h"
#include "XErrorTolerance.h"
#include "hosting/HostedEditorWindow.h"

using editortest::EditorRig;

namespace
{
/** How many editors of the test plug-in are alive, as the plug-in itself counts them. */
int liveEditorsOf (juce::AudioPluginInstance& plugin)
{
    auto xml = testsupport::PluginHost::getStateXml (plugin);
    // -1 means the plug-in gave no state, which keeps a failed reading apart from a true count of
    // 0.
    return xml != nullptr ? xml->getIntAttribute ("editors") : -1;
}

class CardEditorWindow : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
    }
};
} // namespace

TEST_F (CardEditorWindow, TheNameOpensOneWindowWhichGoesWithThePlugin)
{
    const PluginLocation first { 0, -1, 0 };
    const int key = makeEditorKey (first);
    install (QVTESTEDITOR_BUNDLE, 0);
    auto* plugin = processor.getStages()[0].unit.instance.get();
    ASSERT_NE (plugin, nullptr);
    auto& ed = openEditor (1180, 860);
    // The tick runs before the click because the name has to be enabled for the click to open
    // anything.
    ed.runTimerTick();
    auto& name = ed.getCard (0).nameButton;
    ASSERT_TRUE (name.isEnabled());

    editortest::click (name);
    auto* window = processor.getEditorWindow (key);
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (liveEditorsOf (*plugin), 1);

    // Clicked again, the same window stays and no second editor is made.
    editortest::click (name);
    EXPECT_EQ (processor.getEditorWindow (key), window);
    EXPECT_EQ (liveEditorsOf (*plugin), 1);

    // The window must go along with the plug-in, since its editor belongs to an instance that is
    // being removed. The pump that follows lets pending messages run before the lookup.
    processor.removePlugin (first);
    testsupport::pumpMessages (50);
    EXPECT_EQ (processor.getEditorWindow (key), nullptr);
}
