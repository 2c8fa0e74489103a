// The editor opened and closed again and again on a processor whose audio keeps running, in
// every view mode and column count at three sizes, and PNG snapshots of it for a reviewer
// (<build>/snapshots/editor_*.png).
#include "EditorTestRig.h"
#include "RenderSupport.h"
#include "XErrorTolerance.h"
#include "processor/Parameters.h"

using editortest::EditorRig;

namespace
{
class EditorLifecycle : public EditorRig
{
};

TEST_F (EditorLifecycle, OpensAndClosesWhileAudioRuns)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTLATENCY_BUNDLE, 1);
    startAudio();
    const int sizes[][2] = {{760, 520}, {1180, 860}, {2600, 1800}};
    for (int mode : {0, 2, 3})
        for (bool two : {false, true})
            for (const auto& size : sizes)
                for (int round = 0; round < 2; ++round)
                {
                    SCOPED_TRACE (juce::String (mode) + (two ? " cols2 " : " ") + juce::String (size[0]));
                    processor.viewMode = mode;
                    processor.cols2 = two;
                    auto& ed = openEditor (size[0], size[1]);
                    if (round == 1)
                        ed.addToDesktop (0);
                    ed.setVisible (true);
                    testsupport::pumpMessages (80);
                    // On the desktop, FOCUS and RACK widen a narrow window for the plug-ins' editors.
                    if (mode == 0 || round == 0)
                        EXPECT_EQ (ed.getWidth(), size[0]);
                    else
                        EXPECT_GE (ed.getWidth(), size[0]);
                    EXPECT_EQ (processor.viewMode, mode);
                    editor.reset();
                }
    stopAudio();
    EXPECT_EQ (processor.uiW, 2600);
}

TEST_F (EditorLifecycle, SnapshotsOfEachMode)
{
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTLATENCY_BUNDLE, 1);
    install (QVTESTMONO_BUNDLE, 2);
    processor.setStageType (3, (int) StageType::multiband);
    processor.getUnit ({1, -1, 0}).gainDb.store (-3.5f);
    processor.getParameterTree().getParameter (makeSlotBypassId (2))->setValueNotifyingHost (1.0f);
    playSine (-18.0f, 1.5);

    struct Shot
    {
        const char* name;
        int mode;
        bool two, analysis, bypass;
        int w, h;
    };
    const Shot shots[] = {
        {"editor_compact", 0, false, false, false, 1180, 860},
        {"editor_compact_two_columns", 0, true, false, false, 1400, 860},
        {"editor_compact_small", 0, false, false, false, 760, 520},
        {"editor_focus", 2, false, false, false, 1180, 860},
        {"editor_rack", 3, false, false, false, 1180, 860},
        {"editor_analysis_open", 0, false, true, false, 1180, 860},
        {"editor_global_bypass", 0, false, false, true, 1180, 860},
    };
    for (const auto& shot : shots)
    {
        SCOPED_TRACE (shot.name);
        processor.viewMode = shot.mode;
        processor.cols2 = shot.two;
        processor.anOpen = shot.analysis;
        processor.getParameterTree().getParameter ("global_bypass")->setValueNotifyingHost (shot.bypass ? 1.0f : 0.0f);
        // The editor keeps a second column only while it holds something.
        if (shot.two)
            install (QVTESTGAIN_BUNDLE, 8);
        auto& ed = openEditor (shot.w, shot.h);
        playSine (-18.0f, 0.2);
        ed.runTimerTick();
        EXPECT_EQ (processor.cols2, shot.two);
        EXPECT_EQ (ed.getCard (8).isVisible() && ! ed.getCard (8).getBounds().isEmpty(), shot.two && shot.mode == 0);
        const auto image = editortest::renderComponent (ed);
        EXPECT_FALSE (editortest::isBlank (image));
        EXPECT_TRUE (editortest::writeSnapshot (image, shot.name));
        if (shot.bypass)
        {
            // Greyscale: every pixel has equal channels, within rounding.
            const auto c = image.getPixelAt (ed.getCard (0).getBounds().getCentreX(), ed.getCard (0).getBounds().getCentreY());
            EXPECT_LE (std::abs (c.getRed() - c.getBlue()), 1);
        }
        editor.reset();
        if (shot.two)
            processor.clearStage (8);
    }
    processor.anOpen = false;
}
} // namespace

namespace
{
// Framework-drawn text without a typeface of its own must use the embedded faces too.
TEST_F (EditorLifecycle, AnOpenEditorsLookIsTheDefaultOne)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    auto isOurs = [] { return dynamic_cast<HxLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; };
    EXPECT_FALSE (isOurs());

    auto& first = openEditor (1180, 860);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &first.getLookAndFeel());

    PluginProcessor other;
    auto second = std::make_unique<PluginEditor> (other);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->getLookAndFeel());

    editor.reset(); // the first closes: the second's look stays the default
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->getLookAndFeel());

    second.reset();
    EXPECT_FALSE (isOurs());
}
} // namespace
