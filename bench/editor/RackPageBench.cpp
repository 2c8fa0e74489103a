// Prints the message thread's share of one core with the page of a 5-band rack open: a gain
// plug-in in every band, pink noise played on its own thread, so that the input spectrum is
// analysed at every refresh (target: below 6 %). Run it under a display
// (xvfb-run -a -s "-screen 0 2400x1600x24" quorvane_bench_rack_page).
//
// With --instructions it also counts, under valgrind's callgrind when valgrind is installed,
// the instructions the message thread spends on a fixed run of 90 editor ticks with 1600
// samples of noise before each (three seconds of use), after 20 ticks that are not counted: a
// figure the machine's load does not move, unlike the shares.
#include "editor/PluginEditor.h"
#include "views/PluginEditorRackView.h"

#include "bench/BenchSupport.h"
#include "bench/editor/MessageLoopShare.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int countedTicks = 90;
constexpr const char* childFlag = "--counted-run";

using benchsupport::PinkNoise;

void playNoise (PluginProcessor& processor, PinkNoise& noise, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    for (int i = 0; i < blockSize; ++i)
    {
        const float v = 0.05f * noise.next();
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    processor.processBlock (buffer, midi);
}

void setUpRack (PluginProcessor& processor)
{
    processor.prepareToPlay (rate, blockSize);
    processor.setStageType (0, (int) StageType::multiband);
    processor.setBandCount (0, 5);
    processor.rebuildRackSplitter (0, false);
    for (int band = 0; band < 5; ++band)
        processor.installPluginInstance ({0, band, 0}, benchsupport::loadGain (rate, blockSize));
}

std::unique_ptr<PluginEditor> openPage (PluginProcessor& processor, int w, int h)
{
    processor.uiW = w;
    processor.uiH = h;
    auto editor = std::make_unique<PluginEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    editor->openRackView (0);
    return editor;
}

/** One editor tick and the painting it asks for. */
__attribute__ ((noinline)) void runTick (PluginEditor& editor)
{
    editor.runTimerTick();
    if (auto* peer = editor.getPeer())
        peer->performAnyPendingRepaintsNow();
}

/** The only code callgrind counts (it is named to valgrind by --toggle-collect, so it must stay
    a function of its own). */
__attribute__ ((noinline)) void quorvaneCountedTick (PluginEditor& editor)
{
    runTick (editor);
}

/** The fixed run, inside callgrind: 1600 samples (33 ms) of noise, then one counted tick. */
int countedRun (int w, int h)
{
    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    PluginProcessor processor;
    setUpRack (processor);
    auto editor = openPage (processor, w, h);
    // Only the counted ticks may refresh the editor: under valgrind its own timer would fire
    // in between, as often as the run is slow. (A C-style cast reaches the private base.)
    ((juce::Timer*) editor.get())->stopTimer();
    juce::AudioBuffer<float> buffer (2, blockSize);
    PinkNoise noise;
    int due = 0;
    double stripPixels = 0.0;
    int stripCount = 0;
    // The first 20 ticks fill the analyser's frame and paint the whole window once: what is
    // counted is the page as it runs, not its first picture.
    for (int tick = -20; tick < countedTicks; ++tick)
    {
        for (due += 1600; due >= blockSize; due -= blockSize)
            playNoise (processor, noise, buffer);
        // The window's previous picture must have reached the display, or the window would
        // put off its next painting past the counted tick.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        if (tick < 0)
        {
            runTick (*editor);
            continue;
        }
        const int before = editor->getRackView().getSpectrumRepaints();
        quorvaneCountedTick (*editor);
        if (editor->getRackView().getSpectrumRepaints() != before)
            for (const auto& strip : editor->getRackView().getSpectrumStrips())
            {
                stripPixels += (double) strip.getWidth() * strip.getHeight();
                ++stripCount;
            }
    }
    auto& page = editor->getRackView();
    const auto graph = page.getGraphLayer().getBounds();
    const int drawn = juce::jmax (1, page.getSpectrumRepaints());
    std::printf ("  spectrum frames %d, drawn %d, repainting %.0f %% of the graph each in %.1f rectangles\n", page.getSpectrumFrames(), page.getSpectrumRepaints(),
        100.0 * stripPixels / drawn / juce::jmax (1.0, (double) graph.getWidth() * graph.getHeight()), (double) stripCount / drawn);
    editor.reset();
    return 0;
}

/** Total instructions of the main thread's callgrind file, or -1. */
long long readInstructions (const juce::File& folder)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "callgrind.out*"))
    {
        // With --separate-threads the main thread's file ends in -01.
        if (! file.getFileName().endsWith ("-01"))
            continue;
        juce::StringArray lines;
        file.readLines (lines);
        for (const auto& line : lines)
            if (line.startsWith ("totals:") || line.startsWith ("summary:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return -1;
}

void countInstructions (const char* self)
{
    const char* valgrind = nullptr;
    for (const char* candidate : {"/usr/bin/valgrind", "/usr/local/bin/valgrind"})
        if (juce::File (candidate).existsAsFile())
            valgrind = candidate;
    if (valgrind == nullptr)
    {
        std::printf ("instructions: valgrind is not installed, nothing counted\n");
        return;
    }
    std::printf ("size        message_thread_instructions_per_tick (callgrind, %d ticks; 30 ticks a second)\n", countedTicks);
    for (auto [w, h] : {std::pair{1180, 860}, std::pair{2000, 1300}})
    {
        const auto folder = juce::File::createTempFile ("callgrind");
        folder.createDirectory();
        const auto out = "--callgrind-out-file=" + folder.getChildFile ("callgrind.out").getFullPathName();
        const auto ws = juce::String (w), hs = juce::String (h);
        std::vector<const char*> args{valgrind, "--tool=callgrind", "--separate-threads=yes", "--collect-atstart=no",
            "--toggle-collect=*quorvaneCountedTick*", out.toRawUTF8(), self, childFlag, ws.toRawUTF8(), hs.toRawUTF8(), nullptr};
        std::fflush (stdout);
        pid_t child = 0;
        int status = -1;
        if (posix_spawn (&child, valgrind, nullptr, nullptr, const_cast<char* const*> (args.data()), environ) == 0)
            waitpid (child, &status, 0);
        const long long total = readInstructions (folder);
        if (total < 0 || status != 0)
            std::printf ("%4d x %-4d  callgrind gave no count (exit status %d)\n", w, h, status);
        else
            std::printf ("%4d x %-4d  %14.0f\n", w, h, (double) total / countedTicks);
        folder.deleteRecursively();
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], childFlag) == 0)
        return countedRun (std::atoi (argv[2]), std::atoi (argv[3]));
    const bool instructions = argc > 1 && std::strcmp (argv[1], "--instructions") == 0;

    {
        benchsupport::tolerateXErrors();
        juce::ScopedJuceInitialiser_GUI juce;

        PluginProcessor processor;
        setUpRack (processor);

        std::atomic<bool> running{true};
        std::thread audio ([&]
            {
            juce::AudioBuffer<float> buffer (2, blockSize);
            PinkNoise noise;
            const auto period = std::chrono::microseconds ((int) (blockSize / rate * 1e6));
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                playNoise (processor, noise, buffer);
                next += period;
                std::this_thread::sleep_until (next);
            } });

        // A host's loop sleeps until its next message; runDispatchLoopUntil would wake every
        // millisecond and count that polling against the page.
        const auto measureShare = benchsupport::messageThreadShare;

        const double baseline = measureShare (5.0);
        std::printf ("no editor (processor timer and message loop): %.2f %% of one core\n", baseline);
        std::printf ("size        message_thread_%%core (target < 6)  spectrum_frames_drawn  refresh_us (page refresh with spectrum, no painting)\n");
        for (auto [w, h] : {std::pair{1180, 860}, std::pair{2000, 1300}})
        {
            auto editor = openPage (processor, w, h);
            benchsupport::runLoopFor (1.5);

            auto& page = editor->getRackView();
            const int frames0 = page.getSpectrumFrames(), drawn0 = page.getSpectrumRepaints();
            const double share = measureShare (10.0);
            const auto drawn = juce::String (page.getSpectrumRepaints() - drawn0) + " of " + juce::String (page.getSpectrumFrames() - frames0);
            // Only the refresh is timed, the editor's own ticks stopped so that each finds 2048 new
            // samples; the loop runs in between, so that the window paints what each refresh
            // asked for, as it would (unpainted, the window's list of dirty regions would grow).
            ((juce::Timer*) editor.get())->stopTimer();
            double refreshUs = 0.0;
            for (int i = 0; i < 100; ++i)
            {
                benchsupport::runLoopFor (0.045); // 2048 new samples each time
                const auto t0 = std::chrono::steady_clock::now();
                page.rebuild();
                refreshUs += std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count() / 100.0;
            }
            std::printf ("%4d x %-4d  %34.2f  %21s  %10.1f\n", w, h, share, drawn.toRawUTF8(), refreshUs);
            editor.reset();
        }

        running = false;
        audio.join();
    }
    if (instructions)
        countInstructions (argv[0]);
    return 0;
}
