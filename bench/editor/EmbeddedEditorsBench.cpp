// Prints the message thread's share of one core with four test plug-in editors shown inside
// their cards in RACK, pink noise playing on an audio thread, first still, then while the
// cards scroll (5 and 20 wheel notches a second, ten down, ten up). Run it under a display:
//   xvfb-run -a -s "-screen 0 2600x1600x24" quorvane_bench_embedded_editors [seconds per case] [--instructions]
// --instructions also counts the message thread's instructions per second of audio under
// valgrind's callgrind, which does not depend on how busy the machine is; each case then runs
// once more, some 50 times slower.
#include "bench/BenchSupport.h"
#include "bench/editor/MessageLoopShare.h"
#include "bench/editor/SteppedRun.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double frameSeconds = 1.0 / 30.0;

using benchsupport::runLoopFor;
const auto measureShare = benchsupport::messageThreadShare;
} // namespace

// What callgrind counts (--toggle-collect): one frame of the message loop, with the notches due
// in it, and nothing of the audio fed before it. A C name, so that the option can name it.
extern "C" __attribute__ ((noipa)) void quorvane_bench_embedded_frame (PluginEditor& editor, int notches, float direction)
{
    editor.runTimerTick();
    // The tick restarts the editor's timer when its rate changes; the frames tick it instead.
    ((juce::Timer*) &editor)->stopTimer();
    for (int i = 0; i < notches; ++i)
        editor.scrollCards (direction);
    runLoopFor (frameSeconds);
}

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadEditorPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QVTESTEDITOR_BUNDLE);
    juce::String error;
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, blockSize, error);
}

/** Pink noise, from the audio thread. */
benchsupport::AudioFeed::Source pinkNoise()
{
    return [noise = benchsupport::PinkNoise()] (float* samples, int count) mutable
    {
        for (int i = 0; i < count; ++i)
            samples[i] = noise.next() * 0.05f;
    };
}

bool installEditors (PluginProcessor& processor)
{
    processor.prepareToPlay (rate, blockSize);
    for (int slot = 0; slot < 4; ++slot)
        if (! processor.installPluginInstance ({slot, -1, 0}, loadEditorPlugin()))
        {
            std::fprintf (stderr, "the test plug-in with an editor did not load\n");
            return false;
        }
    return true;
}

std::unique_ptr<PluginEditor> openRack (PluginProcessor& processor)
{
    processor.viewMode = 3;
    processor.uiW = 1400;
    processor.uiH = 860;
    auto editor = std::make_unique<PluginEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // The pointer rests outside the window, as over a plug-in's own window: the cards under
    // it would otherwise light up on hover as they pass.
    juce::Desktop::setMousePosition ({1900, 1190});
    return editor;
}

int editorsShown (PluginEditor& editor)
{
    int shown = 0;
    for (int i = 0; i < numTopLevelSlots; ++i)
        shown += editor.getCard (i).isHostedEditorShown() && editor.getHostedEditorFade (i) >= 1.0f ? 1 : 0;
    return shown;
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

/** The stepped run that callgrind watches: a frame of audio, then the editor's tick, the
    notches due and a frame of the message loop. */
int runStepped (int notchesPerSecond, double seconds)
{
    PluginProcessor processor;
    if (! installEditors (processor))
        return 1;
    benchsupport::AudioFeed audio (processor, true, rate, blockSize, pinkNoise());
    auto editor = openRack (processor);
    // Settling, uncounted: one editor per step, the fades, first paints, until the four
    // editors show and the cards have kept their heights for a second.
    const auto settleUntil = juce::Time::getMillisecondCounter() + 180000;
    int steadyFrames = 0, lastHeights = -1;
    while (steadyFrames < 30 && juce::Time::getMillisecondCounter() < settleUntil)
    {
        audio.feed (frameSeconds);
        runLoopFor (frameSeconds);
        int heights = 0;
        for (int i = 0; i < numTopLevelSlots; ++i)
            heights += editor->getCard (i).getHeight();
        steadyFrames = editorsShown (*editor) == 4 && heights == lastHeights ? steadyFrames + 1 : 0;
        lastHeights = heights;
    }
    // Once through the list and back, so that every card has drawn its images.
    for (int i = 0; i < 20; ++i)
    {
        editor->scrollCards (i < 10 ? -1.0f : 1.0f);
        audio.feed (frameSeconds);
        runLoopFor (frameSeconds);
    }
    ((juce::Timer*) editor.get())->stopTimer();
    for (int i = 0; i < 15; ++i)
    {
        audio.feed (frameSeconds);
        editor->runTimerTick();
        ((juce::Timer*) editor.get())->stopTimer();
        runLoopFor (frameSeconds);
    }
    const int frames = juce::roundToInt (seconds / frameSeconds);
    int notches = 0;
    for (int i = 0; i < frames; ++i)
    {
        audio.feed (frameSeconds);
        const int due = (int) ((i + 1) * notchesPerSecond * frameSeconds) - notches;
        quorvane_bench_embedded_frame (*editor, due, (notches / 10) % 2 == 0 ? -1.0f : 1.0f);
        notches += due;
    }
    std::printf ("frames %d shown %d\n", frames, editorsShown (*editor));
    editor.reset();
    return 0;
}

/** Runs the stepped case under callgrind; the message thread's instructions per second of audio,
    or nothing when valgrind cannot run it. */
std::optional<double> countInstructions (int notchesPerSecond, double seconds)
{
    const auto run = benchsupport::runUnderCallgrind ({"--stepped", juce::String (notchesPerSecond), juce::String (seconds)},
        "quorvane_bench_embedded_frame", 20 * 60 * 1000);
    const int frames = run ? run->output.fromFirstOccurrenceOf ("frames ", false, false).getIntValue() : 0;
    const int shown = run ? run->output.fromFirstOccurrenceOf (" shown ", false, false).getIntValue() : 0;
    if (frames <= 0 || shown != 4)
        return std::nullopt;
    return (double) run->instructions / (frames * frameSeconds);
}
} // namespace

int main (int argc, char** argv)
{
    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    double seconds = 9.0;
    bool instructions = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--stepped") == 0 && i + 2 < argc)
            return runStepped (std::atoi (argv[i + 1]), juce::jmax (frameSeconds, std::atof (argv[i + 2])));
        if (std::strcmp (argv[i], "--instructions") == 0)
            instructions = true;
        else if (std::atof (argv[i]) > 0.0)
            seconds = juce::jmax (1.0, std::atof (argv[i]));
        else
        {
            std::fprintf (stderr, "usage: %s [seconds per case] [--instructions]\n", argv[0]);
            return 2;
        }
    }
    // Under callgrind a second of audio with four editors takes about a minute.
    const double countedSeconds = 2.0;

    const double loopOnly = measureShare (2.0);

    PluginProcessor processor;
    if (! installEditors (processor))
        return 1;
    benchsupport::AudioFeed audio (processor, false, rate, blockSize, pinkNoise());
    auto editor = openRack (processor);
    runLoopFor (2.5); // one editor per step, the fades, first paints

    std::printf ("message loop alone: %.2f %% of one core\n", loopOnly);
    std::printf ("%d plug-in editors shown in RACK at %d x %d, pink noise; %.0f s per case, target < 8 %%\n", editorsShown (*editor), editor->getWidth(), editor->getHeight(), seconds);
    if (instructions)
        std::printf ("instructions: the message thread's, counted by callgrind over %.0f s of audio fed in 1/30 s frames, per second of audio\n", countedSeconds);
    else
        std::printf ("add --instructions for a figure that does not depend on the machine's load (needs valgrind)\n");
    std::printf ("%-16s %36s %16s\n", "case", "message_thread_%core median (min-max)", "Minstr/s_audio");
    for (const int notchesPerSecond : {0, 5, 20})
    {
        std::unique_ptr<Scroller> scroller;
        if (notchesPerSecond > 0)
            scroller = std::make_unique<Scroller> (*editor, 1000 / notchesPerSecond);
        std::array<double, 3> rounds{};
        for (auto& r : rounds)
            r = measureShare (seconds / 3.0);
        scroller.reset();
        std::sort (rounds.begin(), rounds.end());
        const auto counted = instructions ? countInstructions (notchesPerSecond, countedSeconds) : std::nullopt;
        const auto name = notchesPerSecond == 0 ? juce::String ("still") : juce::String (notchesPerSecond) + " notches/s";
        std::printf ("%-16s %10.2f (%.2f-%.2f) %25s\n", name.toRawUTF8(), rounds[1], rounds[0], rounds[2],
            counted ? juce::String (*counted / 1e6, 1).toRawUTF8() : "-");
        std::fflush (stdout);
    }

    editor.reset();
    return 0;
}
