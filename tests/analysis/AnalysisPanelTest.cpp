// The analysis panel inside a real editor, measuring a real chain: a small in-test processor
// (a low-pass, an undeclared delay and an optional cubic distortion) followed by the
// QvTestLatency plug-in, whose declared delay the engine compensates.
#include "analysis/AnalysisPanel.h"
#include "analysis/CurveSmoothing.h"
#include "editor/BoxedText.h"
#include "editor/EditorTestRig.h"
#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "editor/RenderSupport.h"
#include "editor/XErrorTolerance.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{
using editortest::click;
using Panel = PluginEditor::AnalysisPanel;

// The juce::String constructor for plain char pointers expects ASCII, so literals with accents or
// symbols such as é, ± or ▶ are decoded here explicitly.
juce::String utf (const char* t) { return juce::String::fromUTF8 (t); }

/** Low-pass at 2 kHz, then a delay of 48 samples that it does not declare, then
    y = x + k x^3. */
class KnownSystem final : public juce::AudioPluginInstance
{
public:
    // The factor k of the cubic term. With 0 the output equals the delayed low-pass signal and the
    // chain stays linear.
    explicit KnownSystem (float cubic)
        : AudioPluginInstance (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo()).withOutput ("Out", juce::AudioChannelSet::stereo()))
        , k (cubic)
    {
    }

    // One millisecond at 48 kHz. It sets the length of the delay line, and the phase test expects
    // the fit to find it. The class never calls setLatencySamples, so a host sees no latency.
    static constexpr int delay = 48;

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "KnownSystem";
        d.pluginFormatName = "Internal";
        d.fileOrIdentifier = "known-system";
        d.uniqueId = 77;
        d.numInputChannels = d.numOutputChannels = 2;
    }
    const juce::String getName() const override { return "KnownSystem"; }
    // Computes a second-order low-pass with Q 0.7071, every coefficient divided by a0. The gain at
    // 0 Hz is 1, since b0 + b1 + b2 and 1 + a1 + a2 both come to 2 (1 - c) / a0. At low
    // frequencies the filter delays by about 1 / (Q w0) = 1 / (0.7071 * 12566) s = 0.11 ms, a
    // figure the phase test relies on. closedFormGainDb repeats these formulas, so the two must
    // change together.
    void prepareToPlay (double sr, int) override
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * 2000.0 / sr, alpha = std::sin (w) / (2.0 * 0.7071), c = std::cos (w);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - c) / 2.0 / a0;
        b1 = (1.0 - c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
        // Clears the filter memory, the delay line and its position for both channels, so a
        // restart does not replay old audio.
        for (auto& s : state)
            s = {};
    }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // There is state for two channels; further channels pass through untouched.
        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
        {
            auto& st = state[(size_t) ch];
            auto* d = buffer.getWritePointer (ch);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const double x = d[i];
                // The order of these three lines matters: y needs the old z1, and the new z1 needs
                // the old z2, so z2 is written last.
                const double y = b0 * x + st.z1;
                st.z1 = b1 * x - a1 * y + st.z2;
                st.z2 = b2 * x - a2 * y;
                // Reading the slot before overwriting it makes the delay exactly 48 samples, the
                // length of the line. Writing first would return the current sample at once.
                const float delayed = st.line[(size_t) st.pos];
                st.line[(size_t) st.pos] = (float) y;
                st.pos = (st.pos + 1) % delay;
                // The distortion comes last, so its harmonics are not filtered by the low-pass.
                // With k = 0.1 a delayed sample of 0.5 becomes 0.5 + 0.0125 = 0.5125.
                d[i] = delayed + k * delayed * delayed * delayed;
            }
        }
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    // Filter memory and delay line of one channel, kept apart so that left and right never mix.
    struct Channel
    {
        double z1 = 0, z2 = 0;
        std::array<float, delay> line{};
        int pos = 0;
    };
    float k;
    // Until prepareToPlay runs, these values make the filter pass its input unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    std::array<Channel, 2> state;
};

// A play head that reports nothing but whether the host is playing. A test flips the flag, and the
// processor can read it in its next block.
class TransportHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
    bool playing = false;
};

// The gain of KnownSystem's low-pass alone. The delay leaves the gain unchanged and the cubic is
// not included. At the 2 kHz corner the result equals Q, 0.7071 or -3.01 dB.
double closedFormGainDb (double f, double sr)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * 2000.0 / sr, alpha = std::sin (w) / (2.0 * 0.7071), c = std::cos (w);
    const double a0 = 1.0 + alpha;
    // Holds the inverse of z, a delay by one sample, so the coefficients multiply its rising
    // powers directly.
    const std::complex<double> z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / sr);
    const auto num = ((1.0 - c) / 2.0 / a0) * (1.0 + 2.0 * z + z * z);
    const auto den = 1.0 + (-2.0 * c / a0) * z + ((1.0 - alpha) / a0) * z * z;
    return 20.0 * std::log10 (std::abs (num / den));
}

// Fixture for tests that open an editor on the chain, play blocks through the processor and let
// the panel measure them on the test's own thread. The usual order is open, then play, then read
// either the engine's result or the one the panel shows.
class AnalysisPanelTest : public editortest::EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        processor.anOpen = true;
        processor.anLong = false;
        // The tests here play a few seconds, less than the 10.9 s that the 524288-point level
        // spans at 48 kHz.
        processor.analysisEngine.fifthLevelOn.store (false);
    }

    void TearDown() override
    {
        // The processor keeps a plain pointer to head, and head is destroyed before the members of
        // the base class, so it has to be detached first.
        processor.setPlayHead (nullptr);
        EditorRig::TearDown();
    }

    // Builds the whole chain and returns the panel of the new editor. The editor owns the panel,
    // so the reference is dead after editor.reset(). The plug-in is prepared before it is handed
    // over, because the processor owns it from then on.
    Panel& open (float cubic = 0.0f)
    {
        auto plugin = std::make_unique<KnownSystem> (cubic);
        plugin->prepareToPlay (editortest::rigRate, editortest::rigBlock);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a reference cannot do.
        EXPECT_TRUE (processor.installPluginInstance ({0, -1, 0}, std::move (plugin)));
        install (QVTESTLATENCY_BUNDLE, 1);
        auto& e = openEditor (1000, 700);
        e.setAnalysisOpen (true);
        // The head starts out as not playing, so a test signal may be started at once.
        processor.setPlayHead (&head);
        return e.getAnalysisPanel();
    }

    /** Plays seconds of audio (noise when noiseLevel > 0, else silence for a test signal),
        letting the panel step the engine as the editor's timer would. */
    void play (Panel& panel, double seconds, float noiseLevel)
    {
        juce::AudioBuffer<float> buffer (2, editortest::rigBlock);
        juce::MidiBuffer midi;
        // Rounds down to whole blocks; a duration shorter than one block plays nothing.
        const int blocks = (int) (seconds * editortest::rigRate / editortest::rigBlock);
        // A normal distribution needs a positive deviation, so silence gets a deviation of 1 that
        // is never drawn from.
        std::normal_distribution<float> noise (0.0f, noiseLevel > 0.0f ? noiseLevel : 1.0f);
        for (int b = 0; b < blocks; ++b)
        {
            // processBlock works in place and leaves the chain's output in the buffer, so the
            // input is written afresh for every block.
            for (int i = 0; i < editortest::rigBlock; ++i)
            {
                const float v = noiseLevel > 0.0f ? noise (random) : 0.0f;
                // Both channels carry the same sample. The signal is thus centred, and its side
                // channel is silent.
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
            // One refresh and one tick follow every eighth block, so the panel takes in the audio
            // in small portions.
            if (b % 8 == 7)
            {
                panel.refresh (true);
                panel.runTimerTick();
            }
        }
        // Takes in the blocks left over when their number is not a multiple of eight.
        panel.refresh (false);
        panel.runTimerTick();
    }

    const AnalysisResult& engineResult() { return processor.analysisEngine.getCurrentResult(); }

    // Finds the grid point with the smallest frequency ratio to f, as suits a logarithmic axis.
    // For 100 Hz, a point at 90 Hz (ratio 1.11) wins over one at 115 Hz (ratio 1.15). Ties keep
    // the lower index. An empty curve returns 0, so callers check that the result is valid first.
    static int indexNear (const AnalysisResult& r, float f)
    {
        int best = 0;
        for (int i = 0; i < (int) r.freq.size(); ++i)
            if (std::abs (std::log (r.freq[(size_t) i] / f)) < std::abs (std::log (r.freq[(size_t) best] / f)))
                best = i;
        return best;
    }

    // As a member it is set before SetUp runs and therefore before any editor opens. Tests that
    // want the worker override it with a ScopedEnvironment of their own.
    testsupport::ScopedEnvironment synchronous{"VELMOR_SYNC_ANALYSIS", "1"};
    TransportHead head;
    // A fixed seed gives the same noise on every run. Successive calls to play continue the
    // sequence instead of repeating it.
    std::mt19937 random{7};
};

//==============================================================================
TEST_F (AnalysisPanelTest, OwnsTheWorkerUnlessSynchronousModeIsAsked)
{
    struct Case
    {
        const char* value;
        bool workerRuns;
    };
    for (const auto& c : {Case{"1", false}, Case{"", true}})
    {
        // Set before the editor opens, since the mode has to be known when the panel is created.
        testsupport::ScopedEnvironment mode ("VELMOR_SYNC_ANALYSIS", c.value);
        auto& panel = openEditor (1000, 700).getAnalysisPanel();
        EXPECT_EQ (panel.isWorkerRunning(), c.workerRuns) << c.value;
        EXPECT_EQ (processor.analysisEngine.isAsynchronous(), c.workerRuns) << c.value;
        // Closed inside the loop, while this mode still applies, so that the next round starts
        // with no panel attached to the engine.
        editor.reset();
        EXPECT_FALSE (processor.analysisEngine.isAsynchronous()) << "the panel hands the engine back";
    }
}

TEST_F (AnalysisPanelTest, ClosingWaitsForTheWorkersStepAndHandsTheEngineBackIntact)
{
    // Covers the fixture's synchronous setting for this test, so that the panel runs its worker
    // thread.
    testsupport::ScopedEnvironment mode ("VELMOR_SYNC_ANALYSIS", "");
    auto& engine = processor.analysisEngine;
    auto& panel = open();
    ASSERT_TRUE (panel.isWorkerRunning());
    playSine (-18.0f, 0.5);

    // The worker's next pass steps, then has to wait to publish.
    std::atomic<bool> held{false};
    // Zero stands for a lock not yet released; the check after closing depends on that.
    std::atomic<juce::uint32> releasedAt{0};
    // Holds the snapshot lock for 400 ms. A worker that finishes its computation meanwhile cannot
    // publish, and stays inside its step with the step lock taken. The time is stored while the
    // lock is still held, so a close that really waited cannot finish before it.
    std::thread blocker ([&]
        {
        const std::lock_guard<std::mutex> lock (engine.snapshotMutex);
        // Set after the lock is taken, so the test goes on only once the worker is sure to be
        // blocked at publishing.
        held = true;
        juce::Thread::sleep (400);
        releasedAt = juce::Time::getMillisecondCounter(); });
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return held.load(); },
        2000));
    // Mid-pass, the worker holds the step lock.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        {
            // A failed try_lock shows that the worker is inside its step. A successful one is
            // undone at once, or the worker could never enter.
            if (! engine.stepMutex.try_lock())
                return true;
            engine.stepMutex.unlock();
            return false; },
        2000));

    editor.reset();
    const auto closedAt = juce::Time::getMillisecondCounter();
    // Read before the join. Had the editor closed without waiting, the blocker would still be
    // asleep and this value would be 0; after the join it would be set in either case.
    const auto released = releasedAt.load();
    blocker.join();
    EXPECT_NE (released, 0u) << "the editor closed while the step still ran";
    EXPECT_GE (closedAt, released);
    EXPECT_FALSE (engine.isAsynchronous());
    // Both locks must be free again. A worker abandoned in mid-step would leave one of them taken.
    ASSERT_TRUE (engine.stepMutex.try_lock());
    engine.stepMutex.unlock();
    ASSERT_TRUE (engine.snapshotMutex.try_lock());
    engine.snapshotMutex.unlock();
    // Handed back, the engine steps on: a new editor measures in synchronous mode.
    testsupport::ScopedEnvironment synchronousAgain ("VELMOR_SYNC_ANALYSIS", "1");
    auto& again = openEditor (1000, 700).getAnalysisPanel();
    play (again, 2.0, 0.1f);
    EXPECT_TRUE (engineResult().valid);
}

TEST_F (AnalysisPanelTest, ThePlotIsRepaintedOnlyForAMoveTheEyeCanSee)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    auto& panel = open();
    // The editor needs a native window, because paints requested by repaint only arrive for a
    // component on screen.
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Lets the averages settle before counting, so that the first build-up of the curve is not
    // taken for movement.
    play (panel, 3.0, 0.1f);

    // Every paint of the plot draws the "1k" label under it.
    int paints = 0;
    // The probe is shared by all BoxedText drawing and refers to a local counter, so it is removed
    // at the end of the test.
    BoxedText::setProbe ([&paints] (const BoxedText& t)
        {
            if (t.text == "1k")
                ++paints; });
    // Noise as the host plays it: the panel pulls and ticks, the screen paints what it is asked.
    const auto playFor = [&] (double seconds)
    {
        // Each call counts its own paints only.
        paints = 0;
        juce::AudioBuffer<float> buffer (2, editortest::rigBlock);
        juce::MidiBuffer midi;
        std::normal_distribution<float> noise (0.0f, 0.1f);
        for (int b = 0; b < (int) (seconds * editortest::rigRate / editortest::rigBlock); ++b)
        {
            for (int i = 0; i < editortest::rigBlock; ++i)
                buffer.setSample (0, i, noise (random));
            buffer.copyFrom (1, 0, buffer, 0, 0, editortest::rigBlock);
            processor.processBlock (buffer, midi);
            if (b % 4 == 3)
            {
                panel.refresh (true);
                panel.runTimerTick();
                // Repaint requests are handled by the message loop. Without time for it, no paint
                // would happen during the loop and the count would say nothing.
                testsupport::pumpMessages (40);
            }
        }
        return paints;
    };
    // The count of this first second is ignored: it still contains paints left from opening the
    // window and settling.
    playFor (1.0);
    // The measured levels keep moving with the noise; the chain's gain curve stays where it is.
    EXPECT_LE (playFor (2.0), 2);
    auto* gain = processor.getParameterTree().getParameter ("slot1_gain");
    ASSERT_NE (gain, nullptr);
    // setValueNotifyingHost takes a value from 0 to 1, so the 3 dB are converted through the
    // parameter's own range.
    gain->setValueNotifyingHost (gain->convertTo0to1 (3.0f));
    // The averages follow the new gain step by step, so the curve is redrawn several times on its
    // way up.
    EXPECT_GE (playFor (1.0), 3) << "the curve rises by 3 dB";
    BoxedText::setProbe (nullptr);
}

TEST_F (AnalysisPanelTest, SynchronousCurvesAdvanceAndTheGainViewDrawsTheEngineResult)
{
    auto& panel = open();
    play (panel, 3.0, 0.1f);
    const auto& r = engineResult();
    ASSERT_TRUE (r.valid);

    struct Case
    {
        int smoothing;
    };
    // 0 shows the engine's curve as it is; with 3 the panel must show what CurveSmoothing makes of
    // the same result.
    for (int smoothing : {0, 3})
    {
        panel.chooseSmoothing (smoothing);
        panel.runTimerTick(); // the display is copied whole after a smoothing change
        const auto& shown = panel.getDisplayResult();
        ASSERT_TRUE (shown.valid);
        const auto expected = smoothing == 0 ? r.mag : CurveSmoothing::smoothCurve (r, smoothing);
        for (float f : {100.0f, 1000.0f, 4000.0f, 10000.0f})
        {
            const int i = indexNear (r, f);
            // The tolerance is far below any real difference in gain: both sides come from the
            // same measurement, with no audio played in between.
            EXPECT_NEAR (shown.mag[(size_t) i], expected[(size_t) i], 1.0e-4f) << f << " Hz, smoothing " << smoothing;
        }
    }
    // The engine itself measured the low-pass: the drawn curve is the chain's gain.
    panel.chooseSmoothing (0);
    panel.runTimerTick();
    for (float f : {200.0f, 1000.0f, 5000.0f})
    {
        const int i = indexNear (r, f);
        // The closed form covers the low-pass alone, so this also requires QvTestLatency to pass
        // the signal at unity gain.
        EXPECT_NEAR (panel.getDisplayResult().mag[(size_t) i], closedFormGainDb (r.freq[(size_t) i], editortest::rigRate), 0.5) << f;
    }
    // Centred scale: 0 dB mid-plot, the half-span at the top edge.
    const auto plot = panel.getPlotArea();
    EXPECT_FLOAT_EQ (panel.gainToY (0.0f), plot.getCentreY());
    // The default half-span is therefore 12 dB.
    EXPECT_FLOAT_EQ (panel.gainToY (12.0f), plot.getY());
}

TEST_F (AnalysisPanelTest, PhaseTabPlaysPinkNoiseAndShowsThreePhaseViews)
{
    auto& panel = open();
    // Choosing the tab also chooses the test signal: its kind and sweep time are set before
    // anything is started.
    panel.selectTab (1);
    EXPECT_EQ (processor.testKind.load(), (int) testSignalPink);
    EXPECT_FLOAT_EQ (processor.testSweepSeconds.load(), 10.0f);
    EXPECT_EQ (panel.getStatusText(), utf ("Lecture en pause, choisis un signal puis ▶ TEST"));

    // The same button starts and stops the test. The start is accepted because the play head is
    // stopped.
    click (panel.testButton);
    ASSERT_TRUE (processor.testRequested.load());
    EXPECT_EQ (panel.testButton.getButtonText(), utf ("■  STOP"));
    EXPECT_EQ (panel.getTestSignalText(), utf ("Bruit rose · 15 s restantes"));
    play (panel, 4.0, 0.0f); // silence in: only the test signal can be measured
    const auto& r = engineResult();
    ASSERT_TRUE (r.valid) << "the pink noise went through the chain";

    struct Case
    {
        // View 0 shows the phase with the fitted delay removed; views 1 and 2 show the raw phase.
        int view;
        const char* titleStart;
        bool wrapped;
    };
    // 48 samples at 48 kHz turn the phase by 7200 degrees at 20 kHz: the raw view wraps by itself.
    for (const auto& c : {Case{0, "phase excédentaire (turquoise)", false}, Case{1, "phase repliée ±180°", true}, Case{2, "phase repliée ±180°", true}})
    {
        panel.choosePhaseView (c.view);
        // paint keeps the fit of the excess phase that it draws.
        (void) editortest::renderComponent (panel);
        // The scales are made from the curve that the view draws, so the excess view gets the one
        // without its delay.
        const auto shown = c.view == 0 ? r.withoutPureDelay() : r;
        const auto scales = panel.makePhaseScales (shown);
        EXPECT_TRUE (scales.title.startsWith (utf (c.titleStart))) << c.view << ": " << scales.title;
        EXPECT_EQ (scales.wrapped, c.wrapped) << c.view;
        if (c.wrapped)
            EXPECT_FLOAT_EQ (scales.phaseSpan, 180.0f);
        if (c.view == 0)
        {
            // Repeats the fit to learn the delay that the title must name. The delay declared by
            // QvTestLatency is compensated by the engine, which leaves the 48 samples of
            // KnownSystem.
            PureDelayFit fit;
            (void) r.withoutPureDelay (&fit);
            EXPECT_NEAR (fit.delaySamples, KnownSystem::delay, 1.0) << "the delay, and a little of the low-pass's own slope";
            // A delay of exactly 48 samples at 48 kHz would read "1.000 ms (48.0 éch.)".
            EXPECT_TRUE (scales.title.endsWith (utf (" retard retiré ") + formatFixed (fit.delaySeconds * 1000.0, 3) + " ms (" + formatFixed (fit.delaySamples, 1) + utf (" éch.)"))) << scales.title;
            EXPECT_LE (scales.phaseSpan, 360.0f) << "the low-pass alone turns by at most 180 degrees";
        }
    }
    // The group delay of the pure delay is read off the raw curve at low frequencies.
    EXPECT_NEAR (r.gd[(size_t) indexNear (r, 100.0f)], 1.0 + 0.11, 0.08) << "1 ms delay plus the low-pass";

    // The second click stops the test. The last measured curves are then held, since no signal
    // follows to replace them.
    click (panel.testButton);
    EXPECT_FALSE (processor.testRequested.load());
    EXPECT_TRUE (panel.isHoldingResult());
    panel.selectTab (0);
    EXPECT_FALSE (panel.isHoldingResult()) << "a tab change drops the held result";
}

TEST_F (AnalysisPanelTest, APhaseTestCountsDownAndEndsByItselfAfterFifteenSeconds)
{
    auto& panel = open();
    juce::uint32 now = 100000;
    // Replaces the panel's clock, so that time passes only when the test moves now. The audio
    // played does not advance it.
    panel.millisecondCounter = [&now] { return now; };
    panel.selectTab (1);
    click (panel.testButton);
    play (panel, 3.0, 0.0f); // ticks at a standing clock: the test has just started
    ASSERT_TRUE (panel.getDisplayResult().valid);
    // Half of the 15 s are gone. The 7.5 s that remain are shown as 8.
    now += 7500;
    panel.runTimerTick();
    EXPECT_EQ (panel.getTestSignalText(), utf ("Bruit rose · 8 s restantes"));
    // Now at 14.9 s, just short of the end, so the test must still be running.
    now += 7400;
    panel.runTimerTick();
    EXPECT_TRUE (processor.testRequested.load());
    // Reaches 15.0 s exactly, which already counts as the end.
    now += 100;
    panel.runTimerTick();
    EXPECT_FALSE (processor.testRequested.load());
    EXPECT_TRUE (panel.isHoldingResult()) << "the last curves stay";
    EXPECT_EQ (panel.getTestSignalText(), utf ("Bruit rose · 15 s"));
    EXPECT_TRUE (panel.getStatusText().isEmpty()) << "no invitation over the held result";
}

TEST_F (AnalysisPanelTest, HarmonicTabReadsTheDistortionOfAKnownCubic)
{
    // A cubic factor of 0.1 gives a third harmonic whose level can be worked out by hand.
    auto& panel = open (0.1f);
    panel.selectTab (2);
    EXPECT_EQ (processor.testKind.load(), (int) testSignalSine);
    EXPECT_FLOAT_EQ (processor.testSweepSeconds.load(), 40.0f);
    EXPECT_TRUE (panel.frequencySlider.isVisible());
    EXPECT_EQ (panel.frequencySlider.getTextFromValue (1000.0), "1000 Hz");
    EXPECT_EQ (panel.levelSlider.getTextFromValue (-18.0), "-18.0 dB");

    // Set before the test starts, so the whole measurement is made at one level.
    panel.levelSlider.setValue (-6.0);
    click (panel.testButton);
    play (panel, 5.0, 0.0f);
    const auto& r = panel.getShownResult();
    ASSERT_TRUE (r.sineHarmonics);
    // Cleared by hand, so that the check after the level change sees only what that change did.
    processor.analysisEngine.rebuildPending.store (false);
    // Notifies synchronously, so the new level is in force on the next line. No tick follows, so
    // the figures checked below still belong to the -6 dB tone.
    panel.levelSlider.setValue (-60.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.testLevelDb.load(), -60.0f) << "played at once";
    EXPECT_FALSE (processor.analysisEngine.rebuildPending.load()) << "the averages go on";
    // y = x + k x^3 on a sine of peak A: third harmonic k A^3 / 4 over a fundamental A + 3 k A^3 / 4,
    // after the low-pass at 2 kHz (the 1 kHz tone and its 3 kHz harmonic are both filtered).
    const double A = juce::Decibels::decibelsToGain (-6.0) * std::pow (10.0, closedFormGainDb (r.fundamentalHz, editortest::rigRate) / 20.0);
    // For a 1 kHz tone, A is about 0.501 * 0.971 = 0.486. The harmonic is then about 0.0029 over a
    // fundamental of 0.495, a THD near -44.7 dB. The low-pass enters through A alone, because the
    // cubic follows it.
    const double thd = 20.0 * std::log10 ((0.1 * A * A * A / 4.0) / (A + 0.75 * 0.1 * A * A * A));
    EXPECT_NEAR (r.thdDb, thd, 0.5);
    EXPECT_NEAR (r.sinadDb, -r.thdnDb, 0.01);
    EXPECT_LE (r.thdnDb, r.thdDb + 40.0f);
    const auto text = Panel::makeDistortionText (r);
    EXPECT_TRUE (text.startsWith ("THD " + formatFixed (r.thdDb, 1) + " dB (")) << text;
    EXPECT_TRUE (text.contains ("   THD+N " + formatFixed (r.thdnDb, 1) + "   SINAD " + formatFixed (r.sinadDb, 1))) << text;

    // The readout snaps onto the third harmonic 5 px away and gives its level in dBc.
    const int i3 = 2;
    ASSERT_GT ((int) r.lineHz.size(), i3);
    const float x = panel.frequencyToX (r.lineHz[(size_t) i3]) + 5.0f;
    const auto y = panel.getPlotArea().getCentreY();
    // The event is built by hand and passed straight to the panel, with no real pointer involved.
    panel.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {x, y}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel, juce::Time(), {x, y}, juce::Time(), 0, false));
    const auto readout = panel.makeHoverReadout (r);
    ASSERT_EQ (readout.lines.size(), 2);
    EXPECT_TRUE (readout.lines[0].startsWith ("H3   ")) << readout.lines[0];
    EXPECT_TRUE (readout.lines[1].endsWith (" dBc)")) << readout.lines[1];
}

TEST_F (AnalysisPanelTest, ReferencesStoreRecallDeltaAndAreDroppedWhenTheyNoLongerCompare)
{
    auto& panel = open();
    // Without a valid result, the click leaves the slot empty.
    click (panel.storeButton);
    EXPECT_FALSE (processor.analysisReferenceFilled[0]) << "nothing measured, nothing stored";

    play (panel, 3.0, 0.1f);
    ASSERT_TRUE (engineResult().valid);
    click (panel.storeButton);
    EXPECT_TRUE (processor.analysisReferenceFilled[0]);
    EXPECT_EQ (panel.referenceSlotButton.getButtonText(), utf ("RÉF. A"));
    EXPECT_EQ (panel.storeButton.getButtonText(), "EFFACER A");
    EXPECT_TRUE (panel.storeButton.getToggleState());
    EXPECT_TRUE (panel.deltaButton.isVisible());

    // The button steps through three slots: one click leads from A to B, and two more lead back to
    // A.
    click (panel.referenceSlotButton);
    EXPECT_EQ (panel.storeButton.getButtonText(), "STORE B");
    click (panel.referenceSlotButton);
    click (panel.referenceSlotButton);
    EXPECT_EQ (panel.storeButton.getButtonText(), "EFFACER A") << "slot A kept its curve";

    click (panel.deltaButton);
    EXPECT_TRUE (panel.isDeltaActive());
    // The harmonic tab hides the delta button but leaves the setting alone, so the comparison
    // returns with the gain view.
    panel.selectTab (2);
    EXPECT_FALSE (panel.deltaButton.isVisible());
    EXPECT_TRUE (processor.refDelta);
    panel.selectTab (0);
    EXPECT_TRUE (panel.isDeltaActive());

    panel.chooseChannel (processor.anChan);
    EXPECT_TRUE (processor.analysisReferenceFilled[0]) << "the same channel changes nothing";
    // Fills the second slot directly, to show that a channel change empties more than the selected
    // one.
    processor.analysisReferences[1] = engineResult();
    processor.analysisReferenceFilled[1] = true;
    // A reference measured on another channel cannot be compared, so the curves and the delta
    // setting are dropped together.
    panel.chooseChannel (1);
    EXPECT_FALSE (processor.analysisReferenceFilled[0]);
    EXPECT_FALSE (processor.analysisReferenceFilled[1]);
    EXPECT_FALSE (processor.refDelta);
    EXPECT_EQ (processor.analysisEngine.getChannelMode(), 1);

    // A reference taken at another rate is dropped at the next valid result.
    panel.chooseChannel (0); // the side of a centred signal is silence
    play (panel, 3.0, 0.1f);
    ASSERT_TRUE (engineResult().valid);
    // A full copy, so that changing its rate leaves the engine's own result as it is.
    auto other = engineResult();
    other.sampleRate = 44100.0;
    processor.analysisReferences[0] = other;
    processor.analysisReferenceFilled[0] = true;
    // Compares the stored rate with that of the valid result. 44.1 kHz does not match the rig's
    // rate, so the slot is emptied.
    panel.syncReference();
    EXPECT_FALSE (processor.analysisReferenceFilled[0]);
    EXPECT_EQ (panel.storeButton.getButtonText(), "STORE A");
}

TEST_F (AnalysisPanelTest, AtScaleOneEveryHeaderButtonHasItsWidth)
{
    auto& panel = open();
    ASSERT_FLOAT_EQ (editor->getUiScale(), 1.0f);
    // Beside the slot list the row is too narrow for all of it: the smoothing menu, in its
    // short form, ends a gap before the reference pair.
    EXPECT_EQ (panel.smoothingButton.getRight(), panel.referenceSlotButton.getX() - 8);
    EXPECT_EQ (panel.smoothingButton.getButtonText(), "1/6 OCT");
    // In a wider window every control has its width.
    editor->setSize (1200, 700);
    ASSERT_FLOAT_EQ (editor->getUiScale(), 1.0f);
    EXPECT_EQ (panel.smoothingButton.getButtonText(), "LISSAGE 1/6 OCT");
    struct Case
    {
        juce::Component* button;
        int width;
    };
    // One pixel of tolerance allows for rounding in the layout.
    for (const auto& c : {Case{&panel.frequencyTab, 92}, Case{&panel.phaseTab, 74}, Case{&panel.harmonicTab, 106}, Case{&panel.rangeButton, 69},
             Case{&panel.smoothingButton, 109}, Case{&panel.referenceSlotButton, 78}, Case{&panel.storeButton, 84}, Case{&panel.channelButton, 66},
             Case{&panel.hdButton, 38}, Case{&panel.exportButton, 34}, Case{&panel.enlargeButton, 34}})
        EXPECT_NEAR (c.button->getWidth(), c.width, 1) << c.button->getName() << " " << c.button->getX();
    // Added up from the right edge: the margin of 10, two buttons of 34 and one of 38 with gaps of
    // 4, a gap of 10, the channel button of 66 and a last gap of 10, which makes 210 px.
    EXPECT_EQ (panel.storeButton.getRight(), panel.getWidth() - 10 - 34 - 4 - 34 - 4 - 38 - 10 - 66 - 10);
    EXPECT_EQ (panel.referenceSlotButton.getRight(), panel.storeButton.getX()) << "the pair is joined";
    EXPECT_FLOAT_EQ (panel.getPlotArea().getX(), 56.0f);
    // The margin of 56 px on the left is matched on the right, 112 in all.
    EXPECT_FLOAT_EQ (panel.getPlotArea().getWidth(), (float) panel.getWidth() - 112.0f);
}

TEST_F (AnalysisPanelTest, GrandGivesThePanelTheWholeBodyAndBack)
{
    auto& panel = open();
    // Stored as a number before the click, because the same panel object changes its size.
    const int normalHeight = panel.getHeight();
    click (panel.enlargeButton);
    EXPECT_TRUE (processor.anFull);
    EXPECT_EQ (panel.enlargeButton.getProperties()["icon"].toString(), "small");
    EXPECT_GT (panel.getHeight(), normalHeight);
    EXPECT_TRUE (panel.isVisible());
    click (panel.enlargeButton);
    EXPECT_FALSE (processor.anFull);
    EXPECT_EQ (panel.getHeight(), normalHeight);
}

TEST_F (AnalysisPanelTest, MenusAndWheelActOnTheirSettings)
{
    auto& panel = open();
    panel.chooseRange (4);
    EXPECT_EQ (processor.anRange2, 4);
    EXPECT_EQ (panel.rangeButton.getButtonText(), utf ("±48 dB"));
    panel.chooseSmoothing (1);
    EXPECT_EQ (panel.smoothingButton.getButtonText(), "1/12 OCT"); // short beside the slot list
    panel.chooseChannel (3);
    EXPECT_EQ (panel.channelButton.getButtonText(), "R");

    const auto centre = panel.getPlotArea().getCentre();
    // Sends a wheel movement to the middle of the plot, with the given modifier keys.
    auto wheel = [&] (float dy, juce::ModifierKeys mods)
    {
        juce::MouseWheelDetails d{};
        d.deltaY = dy;
        panel.mouseWheelMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel, juce::Time(), centre, juce::Time(), 0, false), d);
    };
    // Range 2 has a half-span of 12 dB, so one wheel unit moves the centre by 12 / 8 = 1.5 dB.
    panel.chooseRange (2);
    wheel (1.0f, {});
    EXPECT_FLOAT_EQ (panel.getGainCentreDb(), 1.5f) << "an eighth of the half-span";
    // Choosing a range also brings the centre back to 0 dB.
    panel.chooseRange (0);
    EXPECT_FLOAT_EQ (panel.getGainCentreDb(), 0.0f);
    // With Ctrl the wheel changes the range instead. Wheel up at index 0 and wheel down at index 5
    // must stay where they are rather than wrap round.
    wheel (1.0f, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (processor.anRange2, 0);
    panel.chooseRange (5);
    wheel (-1.0f, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (processor.anRange2, 5);

    // SetUp left the long level off, so the first click switches it on and the second off. The
    // panel setting, the engine's flag and the button must agree each time.
    for (bool expected : {true, false})
    {
        click (panel.hdButton);
        EXPECT_EQ (processor.anLong, expected);
        EXPECT_EQ (processor.analysisEngine.fifthLevelOn.load(), expected);
        EXPECT_EQ (panel.hdButton.getToggleState(), expected);
    }
}

TEST_F (AnalysisPanelTest, TestIsRefusedWhileTheHostPlaysAndStoppedWhenPlaybackStarts)
{
    auto& panel = open();
    panel.selectTab (2);
    head.playing = true;
    // The processor learns about the transport while it processes a block, so a little audio has
    // to run before the click.
    play (panel, 0.05, 0.0f);
    click (panel.testButton);
    EXPECT_FALSE (processor.testRequested.load());
    EXPECT_TRUE (processor.testStoppedByTransport.load());
    // Renders the panel and counts amber pixels in a strip from 8 to 32 px below the top of the
    // plot, where the banner is drawn. The 10 px left out on either side keep the plot's edges out
    // of the count.
    auto amberInBanner = [&]
    {
        const auto image = editortest::renderComponent (panel);
        const auto plot = panel.getPlotArea();
        int count = 0;
        for (int y = (int) plot.getY() + 8; y < (int) plot.getY() + 32; ++y)
            for (int x = (int) plot.getX() + 10; x < (int) plot.getRight() - 10; ++x)
                count += editortest::channelDistance (image.getPixelAt (x, y), Palette::amber) < 30 ? 1 : 0;
        return count;
    };
    EXPECT_GT (amberInBanner(), 50) << "the refusal is shown while the host plays";

    head.playing = false;
    // Lets the processor see the stopped transport; only then can the banner disappear and a new
    // test start.
    play (panel, 0.05, 0.0f);
    EXPECT_EQ (amberInBanner(), 0) << "the banner needs the host playing";
    click (panel.testButton);
    ASSERT_TRUE (processor.testRequested.load());
    EXPECT_FALSE (processor.testStoppedByTransport.load());

    head.playing = true;
    // A single block with no refresh or tick, which shows that the audio path itself stops the
    // test without waiting for the panel.
    juce::AudioBuffer<float> one (2, editortest::rigBlock);
    juce::MidiBuffer midi;
    one.clear();
    processor.processBlock (one, midi);
    EXPECT_FALSE (processor.testRequested.load()) << "stopped within the block";
    EXPECT_TRUE (processor.testStoppedByTransport.load());

    head.playing = false;
    // One more block tells the processor that the host has stopped; otherwise the next start would
    // be refused.
    processor.processBlock (one, midi);
    click (panel.testButton);
    ASSERT_TRUE (processor.testRequested.load());
    panel.selectTab (1);
    EXPECT_FALSE (processor.testRequested.load()) << "a tab change stops a running test";
}

TEST_F (AnalysisPanelTest, SineFrequencyStripNamesDragsAndTakesTypedValues)
{
    struct Case
    {
        float hz;
        const char* label;
    };
    // The note is the nearest semitone counted from A4 at 440 Hz. 1000 Hz lies 12 * log2 (1000 /
    // 440) = 14.21 semitones above it, hence B5 and 21 cents. 20 Hz lies 53.51 below, nearest to
    // 54 below, hence D#0 and +49.
    for (const auto& c : {Case{440.0f, "440 Hz · A4 +0 c"}, Case{1000.0f, "1.00 kHz · B5 +21 c"}, Case{261.63f, "262 Hz · C4 +0 c"},
             Case{100.0f, "100 Hz · G2 +35 c"}, Case{20.0f, "20 Hz · D#0 +49 c"}})
        EXPECT_EQ (Panel::makeSineFrequencyLabel (c.hz), utf (c.label)) << c.hz;
    // Cents that round to +50 belong to the next note.
    EXPECT_TRUE (Panel::makeSineFrequencyLabel (440.0f * std::pow (2.0f, 0.4999f / 12.0f)).contains ("A#4 -50 c"));

    auto& panel = open();
    panel.selectTab (2);
    // Taken after the tab is chosen, because it must have a width for the drag to mean anything.
    const auto strip = panel.getSineFrequencyStrip();
    ASSERT_GT (strip.getWidth(), 0.0f);
    // Every event lies at mid-height of the strip, so just the horizontal position varies.
    auto event = [&] (float x)
    {
        const juce::Point<float> p (x, strip.getCentreY());
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel, juce::Time(), p, juce::Time(), 1, false);
    };
    panel.mouseDown (event (strip.getCentreX()));
    // Far outside the strip the frequency stops at the end of its range: 20 Hz on the left, 20000
    // Hz on the right.
    panel.mouseDrag (event (strip.getX() - 300.0f));
    EXPECT_FLOAT_EQ (processor.testFrequencyHz.load(), 20.0f);
    panel.mouseDrag (event (strip.getRight() + 300.0f));
    EXPECT_FLOAT_EQ (processor.testFrequencyHz.load(), 20000.0f);
    EXPECT_FLOAT_EQ ((float) panel.frequencySlider.getValue(), 20000.0f);
    panel.mouseUp (event (0.0f));
    // A double click returns to 1000 Hz from wherever the drag ended.
    panel.mouseDoubleClick (event (strip.getCentreX()));
    EXPECT_FLOAT_EQ (processor.testFrequencyHz.load(), 1000.0f);

    // Takes the path of a typed entry: the text with its unit is parsed by the slider, then set
    // with a synchronous notification.
    panel.frequencySlider.setValue (panel.frequencySlider.getValueFromText ("2500 Hz"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.testFrequencyHz.load(), 2500.0f) << "a typed frequency is played";
}

TEST_F (AnalysisPanelTest, HoverReadoutTextsOnTheGainView)
{
    auto& panel = open();
    play (panel, 3.0, 0.1f);
    const auto& r = panel.getShownResult();
    ASSERT_TRUE (r.valid);
    const auto plot = panel.getPlotArea();
    // Places the pointer on the frequency f at mid-height of the plot, either pressing there or
    // just moving.
    auto at = [&] (float f, bool press)
    {
        const juce::Point<float> p (panel.frequencyToX (f), plot.getCentreY());
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel, juce::Time(), p, juce::Time(), 1, false);
        if (press)
            panel.mouseDown (e);
        else
            panel.mouseMove (e);
    };
    struct Case
    {
        float hz;
        const char* line0;
    };
    // The number format changes with frequency: three decimals in kHz, none at 440 Hz and one at
    // 50 Hz.
    for (const auto& c : {Case{1000.0f, "1.000 kHz  B5 +21c"}, Case{440.0f, "440 Hz  A4 +0c"}, Case{50.0f, "50.0 Hz  G1 +35c"}})
    {
        at (c.hz, false);
        const auto readout = panel.makeHoverReadout (r);
        ASSERT_EQ (readout.lines.size(), 2) << c.hz;
        EXPECT_EQ (readout.lines[0], utf (c.line0));
        EXPECT_TRUE (readout.lines[1].startsWith ("gain ")) << readout.lines[1];
    }
    // A press pins the readout, which then gains further lines, among them the group delay and the
    // hint on how to release it.
    at (1000.0f, true);
    EXPECT_NEAR (panel.getPinnedFrequency(), 1000.0f, 0.5f);
    const auto pinned = panel.makeHoverReadout (r);
    EXPECT_EQ (pinned.lines[pinned.lines.size() - 1], utf ("clic : libérer / déplacer"));
    EXPECT_TRUE (pinned.lines.joinIntoString ("|").contains (utf ("|délai groupe ")));
    // The second press hits the same spot and so removes the pin. A negative frequency stands for
    // no pin.
    at (1000.0f, true);
    EXPECT_LT (panel.getPinnedFrequency(), 0.0f) << "a click on the pin releases it";
}

//==============================================================================
AnalysisResult syntheticResult()
{
    AnalysisResult r;
    r.valid = r.signalPresent = true;
    r.sampleRate = 48000.0;
    for (int i = 0; i < AnalysisResult::gridPoints; ++i)
    {
        // A logarithmic grid from 20 Hz at index 0 to 20 kHz at index 479.
        const float f = 20.0f * std::pow (1000.0f, (float) i / 479.0f);
        r.freq.push_back (f);
        r.in.push_back (-20.0f);
        r.out.push_back (-26.5f);
        r.mag.push_back (-6.5f);
        // The phase of a 1 ms delay plus a constant 10 degrees, which agrees with the group delay
        // of 1 ms below.
        r.ph.push_back (-360.0f * f * 0.001f + 10.0f);
        r.gd.push_back (1.0f);
        r.coh.push_back (1.0f);
        r.res.push_back (-100.0f);
    }
    // This row gets values with more digits than the file prints, to show the rounding, and a tiny
    // negative level that keeps its sign when printed as -0.000.
    r.freq[240] = 1000.0f;
    r.in[240] = -0.0004f;
    r.gd[240] = 1.23456f;
    r.coh[240] = 0.98765f;
    r.ph[240] = 12.3456f;
    return r;
}

TEST (AnalysisCsv, ExactLocaleFreeBytes)
{
    const auto r = syntheticResult();
    const auto text = Panel::makeCsvText (r, false);
    auto lines = juce::StringArray::fromTokens (text, "\n", "");
    ASSERT_TRUE (text.endsWith ("\n"));
    EXPECT_FALSE (text.containsChar ('\r'));
    ASSERT_EQ (lines.size(), 482) << "header, 480 lines, empty after the last line feed";
    EXPECT_EQ (lines[0], "frequence_Hz;entree_dB;sortie_dB;gain_dB;phase_deg;delai_groupe_ms;coherence");
    // Row 240 stands at 241, after the header. The group delay has four decimals, so 1.23456
    // becomes 1.2346; the phase and the coherence have three, so 12.3456 becomes 12.346 and
    // 0.98765 becomes 0.988.
    EXPECT_EQ (lines[241], "1000.00;-0.000;-26.500;-6.500;12.346;1.2346;0.988");
    EXPECT_EQ (Panel::makeCsvText (r, true).upToFirstOccurrenceOf ("\n", false, false),
        "frequence_Hz;entree_dB;sortie_dB;gain_dB;phase_excedentaire_deg;delai_groupe_excedentaire_ms;coherence");
    auto shortCurve = r;
    // From row 10 on there is no group delay any more, while the coherence is still written as
    // 1.000.
    shortCurve.gd.resize (10);
    EXPECT_TRUE (Panel::makeCsvText (shortCurve, false).contains (";0.0000;1.000\n")) << "a missing point is written as 0";
}

// Gives each export test a folder of its own and answers the file dialogs in code, so that no
// window waits for a user.
class AnalysisExportTest : public AnalysisPanelTest
{
protected:
    void SetUp() override
    {
        AnalysisPanelTest::SetUp();
        // createTempFile only picks an unused name; the folder itself is made by the next call.
        folder = juce::File::createTempFile ("qv-export");
        folder.createDirectory();
    }
    void TearDown() override
    {
        // Undoes the protection set by the refused-write test, in this order: the immutable flag,
        // then the read-only bits, then the deletion. Where the flag was never set, or cannot be
        // changed, the command's complaint is discarded.
        std::system (("chattr -i '" + folder.getFullPathName() + "' 2>/dev/null").toRawUTF8());
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
        AnalysisPanelTest::TearDown();
    }

    /** Exports through the seam, answering the dialog with name. */
    void exportAs (Panel& panel, const juce::String& name, bool replace = true)
    {
        // Emptied for each export, so that the list shows whether this one asked anything.
        asked.clear();
        // The answer is given at once, inside exportCurve. The name is captured by value because
        // the function stays in the panel after exportAs returns.
        panel.chooseExportFile = [this, name] (const juce::File&, std::function<void (const juce::File&)> done) { done (folder.getChildFile (name)); };
        panel.askOverwrite = [this, replace] (const juce::Array<juce::File>& files, std::function<void (bool)> done)
        {
            // Keeps the files in question for the test, then answers for the user.
            asked = files;
            done (replace);
        };
        panel.exportCurve();
    }

    juce::File folder;
    juce::Array<juce::File> asked;
};

TEST_F (AnalysisExportTest, WritesCsvAndPngAtTwiceThePanelSize)
{
    auto& panel = open();
    exportAs (panel, "nothing.csv");
    EXPECT_EQ (processor.getStatusMessage(), utf ("Rien à exporter : aucune mesure pour l'instant."));
    EXPECT_FALSE (folder.getChildFile ("nothing.csv").exists());

    play (panel, 3.0, 0.1f);
    // A name without an extension yields both files, mesure.csv and mesure.png.
    exportAs (panel, "mesure");
    const auto csv = folder.getChildFile ("mesure.csv");
    ASSERT_TRUE (csv.existsAsFile());
    EXPECT_EQ (processor.getStatusMessage(), utf ("Courbe exportée : mesure.csv + .png"));
    EXPECT_TRUE (csv.loadFileAsString().startsWith ("frequence_Hz;entree_dB;sortie_dB;gain_dB;phase_deg;"));
    const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("mesure.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), panel.getWidth() * 2);
    EXPECT_EQ (image.getHeight(), panel.getHeight() * 2);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 2) << "no temporary file left";

    // On the PHASE tab's excess view the header names the excess columns.
    panel.selectTab (1);
    click (panel.testButton);
    play (panel, 3.0, 0.0f);
    panel.choosePhaseView (0);
    exportAs (panel, "phase.csv");
    EXPECT_TRUE (folder.getChildFile ("phase.csv").loadFileAsString().startsWith ("frequence_Hz;entree_dB;sortie_dB;gain_dB;phase_excedentaire_deg;"));
    // The measurement is the same as before; the change of view alone brings back the plain
    // header.
    panel.choosePhaseView (1);
    exportAs (panel, "brute.csv");
    EXPECT_TRUE (folder.getChildFile ("brute.csv").loadFileAsString().startsWith ("frequence_Hz;entree_dB;sortie_dB;gain_dB;phase_deg;"));
}

TEST_F (AnalysisExportTest, ReplacedExtensionAsksAboutFilesItWouldOverwrite)
{
    auto& panel = open();
    play (panel, 3.0, 0.1f);
    folder.getChildFile ("old.csv").replaceWithText ("keep");
    // The typed .txt is replaced by .csv and .png. The dialog saw neither name, so the panel has
    // to ask, and it asks only about old.csv because old.png does not exist yet.
    exportAs (panel, "old.txt", false);
    ASSERT_EQ (asked.size(), 1);
    EXPECT_EQ (asked[0].getFileName(), "old.csv");
    EXPECT_EQ (folder.getChildFile ("old.csv").loadFileAsString(), "keep") << "declined: nothing replaced";
    EXPECT_FALSE (folder.getChildFile ("old.png").exists());

    exportAs (panel, "old.txt", true);
    EXPECT_TRUE (folder.getChildFile ("old.csv").loadFileAsString().startsWith ("frequence_Hz"));
    EXPECT_TRUE (folder.getChildFile ("old.png").existsAsFile());

    exportAs (panel, "new.csv");
    EXPECT_TRUE (asked.isEmpty()) << "the dialog itself asked about the name typed";
}

TEST_F (AnalysisExportTest, ARefusedWriteKeepsTheOldFiles)
{
    auto& panel = open();
    play (panel, 3.0, 0.1f);
    const auto csv = folder.getChildFile ("courbe.csv"), png = folder.getChildFile ("courbe.png");
    csv.replaceWithText ("ancien");
    png.replaceWithText ("ancienne image");
    // Protects the folder but not the files in it, so the refusal comes from creating or replacing
    // entries there.
    folder.setReadOnly (true, false);
    // Root ignores permission bits; an immutable folder refuses it too.
    if (::geteuid() == 0)
        ASSERT_EQ (std::system (("chattr +i '" + folder.getFullPathName() + "'").toRawUTF8()), 0);
    exportAs (panel, "courbe.csv");
    EXPECT_EQ (processor.getStatusMessage(), utf ("Export impossible (écriture refusée)."));
    // Both old files must survive, so a failed export may not replace one of the pair and leave
    // the other.
    EXPECT_EQ (csv.loadFileAsString(), "ancien");
    EXPECT_EQ (png.loadFileAsString(), "ancienne image");
}

//==============================================================================
TEST_F (AnalysisPanelTest, SnapshotsOfEachTabWithAMeasuredChain)
{
    auto& panel = open (0.05f);
    play (panel, 3.0, 0.1f);
    auto image = editortest::renderComponent (panel);
    ASSERT_TRUE (editortest::writeSnapshot (image, "analysis_frequence"));
    // The gain curve is drawn in the accent colour inside the plot.
    const auto plot = panel.getPlotArea().toNearestInt();
    // The scan runs down one pixel column, at the place of 200 Hz on the axis. That is far below
    // the 2 kHz corner, so the curve lies near 0 dB and inside the plot.
    const int x = (int) panel.frequencyToX (200.0f);
    int accent = 0;
    for (int y = plot.getY(); y < plot.getBottom(); ++y)
        accent += editortest::channelDistance (image.getPixelAt (x, y).withAlpha (1.0f), Palette::accent) < 40 ? 1 : 0;
    EXPECT_GT (accent, 0) << "no gain curve at 200 Hz";

    panel.selectTab (1);
    click (panel.testButton);
    play (panel, 4.0, 0.0f);
    ASSERT_TRUE (editortest::writeSnapshot (editortest::renderComponent (panel), "analysis_phase"));

    // Leaving the phase tab stops its pink noise, so the next click starts the sine instead of
    // stopping a test.
    panel.selectTab (2);
    click (panel.testButton);
    play (panel, 4.0, 0.0f);
    ASSERT_TRUE (panel.getShownResult().sineHarmonics);
    ASSERT_TRUE (editortest::writeSnapshot (editortest::renderComponent (panel), "analysis_harmonique"));
    // With its figures measured, no two of the view's texts meet.
    std::vector<BoxedText> texts;
    // Collects every text drawn in one paint, in drawing order.
    BoxedText::setProbe ([&texts] (const BoxedText& t)
        { texts.push_back (t); });
    {
        // Painting straight into a software image finishes within this block, so the list is
        // complete when the probe is removed.
        juce::Image canvas (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (canvas);
        panel.paint (g);
    }
    BoxedText::setProbe (nullptr);
    // Compares each pair once. An overlap counts only when it exceeds half a pixel in both
    // directions, so texts that merely touch are accepted.
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
        {
            const auto both = texts[i].getInkBounds().getIntersection (texts[j].getInkBounds());
            EXPECT_FALSE (both.getWidth() > 0.5f && both.getHeight() > 0.5f) << "\"" << texts[i].text << "\" meets \"" << texts[j].text << "\"";
        }
}
} // namespace
