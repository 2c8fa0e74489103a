// Prints the message thread's share of one core with the analysis panel open (normal and GRAND),
// pink noise playing through a chain of gain plug-ins on its own audio thread, and the analysis
// worker's own share. The panel's own share is the view's against the same view with the panel
// hidden (its paint and timer; the editor's pull of results runs in both); the view's share over
// the chain is against the editor at that size showing the chain (in GRAND it includes the
// editor's own meters around the panel). Run it under a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" quorvane_bench_analysis_panel [normal|grand] [--callgrind]
// A CPU share moves with the machine's load; --callgrind runs it again under valgrind's callgrind
// (when installed) and prints the message thread's instructions for one frame of each view (a
// timer tick, a pull and a repaint of the plot), a figure that stays put between runs.
#include "analysis/AnalysisPanel.h"
#include "analysis/TestSignalGenerator.h"
#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#if __has_include(<valgrind/callgrind.h>)
    #include <valgrind/callgrind.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::atomic<long> audioThreadId{0};
constexpr int countedFrames = 40;

/** CPU seconds of every thread but the message thread and the audio thread: the analysis
    worker's share (Linux does not keep a thread name longer than 15 characters). */
double otherThreadsCpuSeconds()
{
    DIR* dir = opendir ("/proc/self/task");
    if (dir == nullptr)
        return -1.0;
    double seconds = 0.0;
    while (auto* entry = readdir (dir))
    {
        const std::string task = std::string ("/proc/self/task/") + entry->d_name;
        const long tid = std::atol (entry->d_name);
        if (tid <= 0 || tid == (long) getpid() || tid == audioThreadId.load())
            continue;
        std::ifstream stat (task + "/stat");
        std::string line;
        std::getline (stat, line);
        const auto close = line.rfind (')');
        std::istringstream fields (line.substr (close + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i)
            fields >> skip;
        long utime = 0, stime = 0;
        fields >> utime >> stime;
        seconds += (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
    }
    closedir (dir);
    return seconds;
}

/** Runs this program again under callgrind, the measured loops counted alone, and prints the
    message thread's instructions from its output file. */
int runUnderCallgrind (const char* self, const char* view)
{
    for (const char* v : {"normal", "grand"})
    {
        if (view != nullptr && std::strcmp (view, v) != 0)
            continue;
        const auto out = juce::File::createTempFile (".callgrind");
        const juce::StringArray command{"valgrind", "--tool=callgrind", "--instr-atstart=no", "--separate-threads=yes",
            "--callgrind-out-file=" + out.getFullPathName(), self, "--counted", v};
        juce::ChildProcess child;
        if (! child.start (command, juce::ChildProcess::wantStdOut))
        {
            std::printf ("valgrind is not installed\n");
            return 1;
        }
        const auto printed = child.readAllProcessOutput();
        child.waitForProcessToFinish (-1);
        // The message thread is the first one; its file ends in "-01".
        juce::StringArray lines;
        lines.addLines (juce::File (out.getFullPathName() + "-01").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("totals:")) // "summary:" counts from the start, instrumented or not
            {
                const double total = line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
                std::printf ("%-7s message thread: %.2f M instructions per frame (%s)\n", v, total / countedFrames / 1.0e6,
                    printed.fromFirstOccurrenceOf ("size ", false, false).upToFirstOccurrenceOf ("\n", false, false).toRawUTF8());
                break;
            }
        for (const auto& f : out.getParentDirectory().findChildFiles (juce::File::findFiles, false, out.getFileName() + "*"))
            f.deleteFile();
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const char* view = nullptr;
    bool counted = false, callgrind = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--callgrind") == 0)
            callgrind = true;
        else if (std::strcmp (argv[i], "--counted") == 0)
            counted = true;
        else
            view = argv[i];
    }
    if (callgrind)
        return runUnderCallgrind (argv[0], view);

    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;

    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    for (int slot = 0; slot < 4; ++slot)
        processor.installPluginInstance ({slot, -1, 0}, benchsupport::loadGain (rate, blockSize));

    std::atomic<bool> running{true};
    std::thread audio ([&]
        {
        audioThreadId = (long) gettid();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        TestSignalGenerator pink;
        std::vector<float> mono ((size_t) blockSize);
        const auto period = std::chrono::microseconds ((int) (blockSize / rate * 1e6));
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            pink.generate (testSignalPink, mono.data(), blockSize, 1000.0f, -18.0f, 10.0f);
            buffer.copyFrom (0, 0, mono.data(), blockSize);
            buffer.copyFrom (1, 0, mono.data(), blockSize);
            processor.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        } });

    const auto measure = [] (double seconds, double& workerShare)
    {
        const double cpu0 = benchsupport::threadCpuSeconds(), worker0 = otherThreadsCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        workerShare = (otherThreadsCpuSeconds() - worker0) / wall * 100.0;
        return (benchsupport::threadCpuSeconds() - cpu0) / wall * 100.0;
    };

    double unused = 0.0;
    processor.anOpen = false;
    processor.anFull = false;
    {
        processor.uiW = 1400;
        processor.uiH = 900;
        auto editor = std::make_unique<PluginEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
        const double closed = counted ? 0.0 : measure (5.0, unused);
        if (! counted)
            std::printf ("editor open at 1400x900, analysis closed: message thread %.2f %% of one core (the normal view's baseline; GRAND's is taken at its own size)\n", closed);
        if (! counted)
            std::printf ("view     size       message_thread_%%core  panel_own_%%core (target < 8)  view_over_chain_%%core  worker_%%core (other threads, target < 10)  panel_paint_ms\n");
        for (bool grand : {false, true})
        {
            if (view != nullptr && std::strcmp (view, grand ? "grand" : "normal") != 0)
                continue;
            // GRAND as a user gets it: the editor grows to most of the display. What the editor
            // costs at that size with the chain shown is not the panel's.
            editor->setAnalysisEnlarged (grand);
            double baseline = closed;
            if (grand && ! counted)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
                baseline = measure (5.0, unused);
            }
            editor->setAnalysisOpen (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3000); // the averages fill
            auto& panel = editor->getAnalysisPanel();
            if (counted)
            {
                const float s = editor->getUiScale();
                const auto plot = panel.getPlotArea().expanded (50.0f * s, 20.0f * s).getSmallestIntegerContainer();
                juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
#ifdef CALLGRIND_START_INSTRUMENTATION
                CALLGRIND_START_INSTRUMENTATION;
#endif
                for (int frame = 0; frame < countedFrames; ++frame)
                {
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                    panel.refresh (true);
                    panel.runTimerTick();
                    juce::Graphics g (image);
                    g.reduceClipRegion (plot);
                    panel.paintEntireComponent (g, false);
                }
#ifdef CALLGRIND_STOP_INSTRUMENTATION
                CALLGRIND_STOP_INSTRUMENTATION;
#endif
                std::printf ("size %dx%d\n", editor->getWidth(), editor->getHeight());
                editor->setAnalysisEnlarged (false);
                editor->setAnalysisOpen (false);
                continue;
            }
            double worker = 0.0;
            const double share = measure (10.0, worker);
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 20; ++i)
                (void) panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
            const double paintMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count() / 20.0;
            const auto size = juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight());
            // The same view with the panel taken away: what is left is the editor's own work.
            panel.setVisible (false);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
            double unusedWorker = 0.0;
            const double withoutPanel = measure (5.0, unusedWorker);
            panel.setVisible (true);
            std::printf ("%-7s  %-9s  %20.2f  %28.2f  %22.2f  %25.2f  %14.2f\n", grand ? "GRAND" : "normal", size.toRawUTF8(), share, share - withoutPanel,
                share - baseline, worker, paintMs);
            editor->setAnalysisEnlarged (false);
            editor->setAnalysisOpen (false);
        }
    }

    running = false;
    audio.join();
    return 0;
}
