// Prints the editor's share of one core on the message thread: 16 cards of gain plug-ins shown in
// two columns, audio running on its own thread. Two signals keep every level moving (pink noise
// under a 2 Hz amplitude envelope, and music-like material with transients), as programme
// material does; a steady sine, where nothing moves, is the third case. Run it under a display:
//   xvfb-run -a -s "-screen 0 2600x1600x24" quorvane_bench_editor [seconds per case] [options]
// Options: --only pink|music|sine, --size WxH (one case), --instructions (also counts the
// message thread's instructions per second of audio under valgrind's callgrind, which does not
// depend on how busy the machine is; each case then runs once more, some 50 times slower).
#include "editor/PluginEditor.h"
#include "bench/BenchSupport.h"
#include "bench/editor/MessageLoopShare.h"
#include "bench/editor/SteppedRun.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

} // namespace


namespace
{
using benchsupport::runLoopFor;
} // namespace

// What callgrind counts (--toggle-collect): one frame of the message loop, and nothing of the
// audio that was fed before it. A C name, so that the option can name it.
extern "C" __attribute__ ((noipa)) void quorvane_bench_editor_frame (PluginEditor& editor, double seconds)
{
    editor.runTimerTick();
    runLoopFor (seconds);
}

namespace
{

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

const char* keyOf (Signal s)
{
    return s == Signal::pinkNoise ? "pink" : (s == Signal::music ? "music" : "sine");
}

std::optional<Signal> signalFromKey (const char* key)
{
    for (const auto s : {Signal::pinkNoise, Signal::music, Signal::steadySine})
        if (std::strcmp (key, keyOf (s)) == 0)
            return s;
    return std::nullopt;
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
                // The envelope swings 30 dB twice a second.
                const float pink = pinkNoise.next() * 0.11f;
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
    benchsupport::PinkNoise pinkNoise;
    int64_t n = 0;
};

/** The programme the feed plays, switched by the message thread. */
struct ProgrammePlayer
{
    void play (Signal s) { signalIndex = (int) s; }

    /** [audio thread] */
    void fill (float* samples, int count)
    {
        if (signalIndex.load() != current)
        {
            current = signalIndex.load();
            programme = std::make_unique<Programme> ((Signal) current);
        }
        for (int i = 0; i < count; ++i)
            samples[i] = programme->next();
    }

    std::atomic<int> signalIndex{(int) Signal::steadySine};
    int current = -1;
    std::unique_ptr<Programme> programme;
};

benchsupport::AudioFeed::Source sourceOf (ProgrammePlayer& player)
{
    return [&player] (float* samples, int count)
    { player.fill (samples, count); };
}

void prepareChain (PluginProcessor& processor)
{
    processor.prepareToPlay (rate, blockSize);
    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        processor.installPluginInstance ({slot, -1, 0}, benchsupport::loadGain (rate, blockSize));
    processor.cols2 = true;
}

std::unique_ptr<PluginEditor> openEditor (PluginProcessor& processor, int w, int h)
{
    processor.uiW = w;
    processor.uiH = h;
    auto editor = std::make_unique<PluginEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // The pointer rests beside the editor, as a user's does while watching the levels: over a
    // card it would start that card's hover fade at a moment that differs from run to run.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        juce::Desktop::setMousePosition (display->totalArea.getBottomRight() - juce::Point<int> (1, 1));
    return editor;
}

constexpr double frameSeconds = 1.0 / 30.0;

/** The stepped run that callgrind watches: a frame of audio, then the editor's tick and a frame
    of the message loop, which holds the processor's timer and the repaint. */
int runStepped (Signal signal, int w, int h, double seconds)
{
    PluginProcessor processor;
    prepareChain (processor);
    ProgrammePlayer player;
    player.play (signal);
    benchsupport::AudioFeed audio (processor, true, rate, blockSize, sourceOf (player));
    auto editor = openEditor (processor, w, h);
    // One tick of the editor per frame, whatever time valgrind takes: its own timer, which
    // would tick by the clock, is stopped (a C-style cast reaches the private base).
    ((juce::Timer*) editor.get())->stopTimer();
    // Settling, uncounted: first paints, fonts, and levels that have reached their range. Under
    // valgrind the window's first whole paints take seconds each, and the display's answers to
    // them (exposures, a move) arrive frames later: each of them would repaint everything.
    for (int i = 0; i < 60; ++i)
    {
        audio.feed (frameSeconds);
        editor->runTimerTick();
        runLoopFor (frameSeconds);
    }
    const int frames = juce::roundToInt (seconds / frameSeconds);
    for (int i = 0; i < frames; ++i)
    {
        audio.feed (frameSeconds);
        quorvane_bench_editor_frame (*editor, frameSeconds);
    }
    std::printf ("frames %d\n", frames);
    editor.reset();
    return 0;
}

/** Runs the stepped case under callgrind; the message thread's instructions per second of audio,
    or nothing when valgrind cannot run it. */
std::optional<double> countInstructions (Signal signal, int w, int h, double seconds)
{
    const auto run = benchsupport::runUnderCallgrind ({"--stepped", keyOf (signal), juce::String (w) + "x" + juce::String (h), juce::String (seconds)},
        "quorvane_bench_editor_frame", 10 * 60 * 1000);
    const int frames = run ? run->output.fromFirstOccurrenceOf ("frames ", false, false).getIntValue() : 0;
    if (frames <= 0)
        return std::nullopt;
    return (double) run->instructions / (frames * frameSeconds);
}

std::optional<std::pair<int, int>> sizeFromText (const char* text)
{
    int w = 0, h = 0;
    if (std::sscanf (text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
        return std::pair{w, h};
    return std::nullopt;
}
} // namespace

int main (int argc, char** argv)
{
    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;

    double seconds = 8.0;
    bool instructions = false;
    std::vector<Signal> signals{Signal::pinkNoise, Signal::music, Signal::steadySine};
    std::vector<std::pair<int, int>> sizes{{1400, 860}, {2400, 1400}};
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (std::strcmp (arg, "--stepped") == 0 && i + 3 < argc)
        {
            const auto signal = signalFromKey (argv[i + 1]);
            const auto size = sizeFromText (argv[i + 2]);
            if (! signal || ! size)
                return 2;
            return runStepped (*signal, size->first, size->second, juce::jmax (frameSeconds, std::atof (argv[i + 3])));
        }
        if (std::strcmp (arg, "--instructions") == 0)
            instructions = true;
        else if (std::strcmp (arg, "--only") == 0 && signalFromKey (value))
        {
            signals = {*signalFromKey (value)};
            ++i;
        }
        else if (std::strcmp (arg, "--size") == 0 && sizeFromText (value))
        {
            sizes = {*sizeFromText (value)};
            ++i;
        }
        else if (std::atof (arg) > 0.0)
            seconds = juce::jmax (1.0, std::atof (arg));
        else
        {
            std::fprintf (stderr, "usage: %s [seconds per case] [--only pink|music|sine] [--size WxH] [--instructions]\n", argv[0]);
            return 2;
        }
    }
    // Under callgrind a second of audio takes about a minute at the larger size.
    const double countedSeconds = 2.0;

    const auto measureShare = benchsupport::messageThreadShare;

    // What the loop itself costs is taken off; the processor's timer, which runs whenever the
    // plug-in does, stays in the editor's figure.
    const double loopOnly = measureShare (2.0);

    PluginProcessor processor;
    prepareChain (processor);
    ProgrammePlayer player;
    benchsupport::AudioFeed audio (processor, false, rate, blockSize, sourceOf (player));

    const double withProcessor = measureShare (3.0);
    std::printf ("message loop alone: %.2f %% of one core; with the processor's timer, no editor: %.2f %%\n", loopOnly, withProcessor);
    std::printf ("message thread CPU time over %.0f s per case; targets: < 5 %% at 1400 x 860, < 8 %% at 2400 x 1400 (moving signals)\n", seconds);
    if (instructions)
        std::printf ("instructions: the message thread's, counted by callgrind over %.0f s of audio fed in 1/30 s frames, per second of audio\n", countedSeconds);
    else
        std::printf ("add --instructions for a figure that does not depend on the machine's load (needs valgrind)\n");
    std::printf ("%-28s %-11s %6s %36s %24s %12s %16s\n", "signal", "size", "cards", "message_thread_%core median (min-max)", "editor+proc_timer_%core", "tick_us", "Minstr/s_audio");
    for (const auto signal : signals)
    {
        player.play (signal);
        for (auto [w, h] : sizes)
        {
            auto editor = openEditor (processor, w, h);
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
            editor.reset();
            const auto counted = instructions ? countInstructions (signal, w, h, countedSeconds) : std::nullopt;
            std::printf ("%-28s %4d x %-4d %6d %10.2f (%.2f-%.2f) %24.2f %12.1f %16s\n", nameOf (signal), w, h, visible, share, rounds[0], rounds[2], share - loopOnly, tickUs,
                counted ? juce::String (*counted / 1e6, 1).toRawUTF8() : "-");
            std::fflush (stdout);
        }
    }
    return 0;
}
