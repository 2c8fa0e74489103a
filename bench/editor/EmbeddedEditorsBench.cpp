// Prints the message thread's share of one core with four test plug-in editors shown inside
// their cards in RACK, pink noise playing on an audio thread, first still, then while the
// cards scroll (5 and 20 wheel notches a second, ten down, ten up). Run it under a display:
//   xvfb-run -a -s "-screen 0 1920x1200x24" quorvane_bench_embedded_editors [seconds per case]
#include "bench/BenchSupport.h"
#include "bench/editor/MessageLoopShare.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>


namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

using benchsupport::runLoopFor;
const auto measureShare = benchsupport::messageThreadShare;

std::unique_ptr<juce::AudioPluginInstance> loadEditorPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QVTESTEDITOR_BUNDLE);
    juce::String error;
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, blockSize, error);
}

/** Turns the wheel over the card list: one notch every periodMs, ten one way, ten the other. */
class Scroller final : private juce::Timer
{
public:
    Scroller (PluginEditor& e, int periodMs)
        : editor (e)
    {
        startTimer (periodMs);
    }

private:
    void timerCallback() override
    {
        editor.scrollCards ((notch++ / 10) % 2 == 0 ? -1.0f : 1.0f);
    }

    PluginEditor& editor;
    int notch = 0;
};
} // namespace

int main (int argc, char** argv)
{
    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? juce::jmax (1.0, std::atof (argv[1])) : 9.0;

    const double loopOnly = measureShare (2.0);

    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    for (int slot = 0; slot < 4; ++slot)
        if (! processor.installPluginInstance ({slot, -1, 0}, loadEditorPlugin()))
        {
            std::fprintf (stderr, "the test plug-in with an editor did not load\n");
            return 1;
        }

    std::atomic<bool> running{true};
    std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random random (20241117);
            float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
            const auto period = std::chrono::microseconds ((int) (blockSize / rate * 1e6));
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // Paul Kellet's economy pink filter.
                    const float white = random.nextFloat() * 2.0f - 1.0f;
                    b0 = 0.99765f * b0 + white * 0.0990460f;
                    b1 = 0.96300f * b1 + white * 0.2965164f;
                    b2 = 0.57000f * b2 + white * 1.0526913f;
                    const float v = (b0 + b1 + b2 + white * 0.1848f) * 0.05f;
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                processor.processBlock (buffer, midi);
                next += period;
                std::this_thread::sleep_until (next);
            } });

    processor.viewMode = 3;
    processor.uiW = 1400;
    processor.uiH = 860;
    auto editor = std::make_unique<PluginEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // The pointer rests outside the window, as over a plug-in's own window: the cards under
    // it would otherwise light up on hover as they pass.
    juce::Desktop::setMousePosition ({1900, 1190});
    runLoopFor (2.5); // one editor per step, the fades, first paints

    int shown = 0;
    for (int i = 0; i < numTopLevelSlots; ++i)
        shown += editor->getCard (i).isHostedEditorShown() ? 1 : 0;

    std::printf ("message loop alone: %.2f %% of one core\n", loopOnly);
    std::printf ("%d plug-in editors shown in RACK at %d x %d, pink noise; %.0f s per case, target < 8 %%\n", shown, editor->getWidth(), editor->getHeight(), seconds);
    std::printf ("%-16s %36s\n", "case", "message_thread_%core median (min-max)");
    for (const int notchesPerSecond : {0, 5, 20})
    {
        std::unique_ptr<Scroller> scroller;
        if (notchesPerSecond > 0)
            scroller = std::make_unique<Scroller> (*editor, 1000 / notchesPerSecond);
        std::array<double, 3> rounds{};
        for (auto& r : rounds)
            r = measureShare (seconds / 3.0);
        std::sort (rounds.begin(), rounds.end());
        const auto name = notchesPerSecond == 0 ? juce::String ("still") : juce::String (notchesPerSecond) + " notches/s";
        std::printf ("%-16s %10.2f (%.2f-%.2f)\n", name.toRawUTF8(), rounds[1], rounds[0], rounds[2]);
        std::fflush (stdout);
    }

    editor.reset();
    running = false;
    audio.join();
    return 0;
}
