// Prints the editor's share of one core on the message thread: 16 cards of gain plug-ins shown in
// two columns, audio running on its own thread. Two signals keep every level moving (pink noise
// under a 2 Hz amplitude envelope, and music-like material with transients), as programme
// material does; a steady sine, where nothing moves, is the third case. Run it under a display:
//   xvfb-run -a -s "-screen 0 2600x1600x24" quorvane_bench_editor [seconds per case]
#include "editor/PluginEditor.h"
#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

} // namespace

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Dispatches messages as a host's loop does, sleeping until the next one arrives:
// runDispatchLoopUntil wakes every millisecond, which would cost more than the editor does.
void runLoopFor (double seconds)
{
    // A message at the end wakes the loop even when nothing else would.
    auto done = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (juce::roundToInt (seconds * 1000.0), [done]
        { *done = true; });
    while (! *done)
        juce::dispatchNextMessageOnSystemQueue (false);
}

enum class Signal
{
    pinkNoise,
    music,
    steadySine
};

const char* nameOf (Signal s)
{
    return s == Signal::pinkNoise ? "pink noise, 2 Hz envelope" : (s == Signal::music ? "music-like, transients" : "steady sine");
}

/** One sample of the programme at sample index n; the same sequence for every run. */
class Programme
{
public:
    explicit Programme (Signal s)
        : signal (s)
    {
    }

    float next()
    {
        const double t = (double) n++ / rate;
        switch (signal)
        {
            case Signal::steadySine:
                return 0.125f * (float) std::sin (twoPi * 440.0 * t);
            case Signal::pinkNoise:
            {
                // Paul Kellet's economy pink filter; the envelope swings 30 dB twice a second.
                const float white = random.nextFloat() * 2.0f - 1.0f;
                b0 = 0.99765f * b0 + white * 0.0990460f;
                b1 = 0.96300f * b1 + white * 0.2965164f;
                b2 = 0.57000f * b2 + white * 1.0526913f;
                const float pink = (b0 + b1 + b2 + white * 0.1848f) * 0.11f;
                const double env = std::pow (10.0, (-30.0 + 30.0 * (0.5 + 0.5 * std::sin (twoPi * 2.0 * t))) / 20.0);
                return pink * 0.5f * (float) env;
            }
            case Signal::music:
            default:
            {
                // 120 bpm: kick on the beat, snare on 2 and 4, closed hats on eighths, a bass
                // note per beat and a soft chord that changes every bar.
                const double beat = t * 2.0, inBeat = beat - std::floor (beat);
                const int beatIndex = (int) std::floor (beat);
                const double tb = inBeat / 2.0; // seconds since the beat
                const double eighth = t * 4.0, te = (eighth - std::floor (eighth)) / 4.0;
                const float noise = random.nextFloat() * 2.0f - 1.0f;
                const double kick = std::exp (-tb / 0.08) * std::sin (twoPi * (45.0 + 80.0 * std::exp (-tb / 0.02)) * tb);
                const double snare = (beatIndex % 2 == 1) ? std::exp (-tb / 0.12) * (0.7 * noise + 0.3 * std::sin (twoPi * 190.0 * tb)) : 0.0;
                const double hat = std::exp (-te / 0.015) * noise * 0.3;
                static const double bassNotes[] = {55.0, 55.0, 65.41, 73.42, 49.0, 49.0, 58.27, 61.74};
                const double bass = 0.35 * std::sin (twoPi * bassNotes[beatIndex % 8] * t) * (0.6 + 0.4 * std::exp (-tb / 0.2));
                const int bar = (beatIndex / 4) % 4;
                static const double roots[] = {220.0, 174.61, 261.63, 196.0};
                const double r = roots[bar];
                const double chord = 0.08 * (std::sin (twoPi * r * t) + std::sin (twoPi * r * 1.26 * t) + std::sin (twoPi * r * 1.5 * t));
                return (float) (0.45 * kick + 0.3 * snare + hat + bass + chord) * 0.5f;
            }
        }
    }

private:
    Signal signal;
    juce::Random random{20241117};
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    int64_t n = 0;
};
} // namespace

int main (int argc, char** argv)
{
    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? juce::jmax (1.0, std::atof (argv[1])) : 8.0;

    const auto measureShare = [] (double duration)
    {
        const double cpu0 = benchsupport::threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        runLoopFor (duration);
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        return (benchsupport::threadCpuSeconds() - cpu0) / wall * 100.0;
    };

    // What the loop itself costs is taken off; the processor's timer, which runs whenever the
    // plug-in does, stays in the editor's figure.
    const double loopOnly = measureShare (2.0);

    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        processor.installPluginInstance ({slot, -1, 0}, benchsupport::loadGain (rate, blockSize));
    processor.cols2 = true;

    std::atomic<int> signalIndex{(int) Signal::steadySine};
    std::atomic<bool> running{true};
    std::thread audio ([&]
        {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int current = -1;
        std::unique_ptr<Programme> programme;
        const auto period = std::chrono::microseconds ((int) (blockSize / rate * 1e6));
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            if (signalIndex.load() != current)
            {
                current = signalIndex.load();
                programme = std::make_unique<Programme> ((Signal) current);
            }
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = programme->next();
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        } });

    const double withProcessor = measureShare (3.0);
    std::printf ("message loop alone: %.2f %% of one core; with the processor's timer, no editor: %.2f %%\n", loopOnly, withProcessor);
    std::printf ("message thread CPU time over %.0f s per case; targets: < 5 %% at 1400 x 860, < 8 %% at 2400 x 1400 (moving signals)\n", seconds);
    std::printf ("%-28s %-11s %6s %36s %24s %12s\n", "signal", "size", "cards", "message_thread_%core median (min-max)", "editor+proc_timer_%core", "tick_us");
    for (const auto signal : {Signal::pinkNoise, Signal::music, Signal::steadySine})
    {
        signalIndex = (int) signal;
        for (auto [w, h] : {std::pair{1400, 860}, std::pair{2400, 1400}})
        {
            processor.uiW = w;
            processor.uiH = h;
            auto editor = std::make_unique<PluginEditor> (processor);
            editor->addToDesktop (0);
            editor->setVisible (true);
            runLoopFor (1.5); // settle: first paints, fonts

            int visible = 0;
            for (int i = 0; i < numTopLevelSlots; ++i)
                visible += editor->getCard (i).isShowing() ? 1 : 0;

            // Three rounds: other work on the machine only ever adds to a round's figure, so
            // the spread shows how much of it is the editor's.
            std::array<double, 3> rounds{};
            for (auto& r : rounds)
                r = measureShare (seconds / 3.0);
            std::sort (rounds.begin(), rounds.end());
            const double share = rounds[1];
            const auto tick0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 300; ++i)
                editor->runTimerTick();
            const double tickUs = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - tick0).count() / 300.0;
            std::printf ("%-28s %4d x %-4d %6d %10.2f (%.2f-%.2f) %24.2f %12.1f\n", nameOf (signal), w, h, visible, share, rounds[0], rounds[2], share - loopOnly, tickUs);
            std::fflush (stdout);
            editor.reset();
        }
    }

    running = false;
    audio.join();
    return 0;
}
