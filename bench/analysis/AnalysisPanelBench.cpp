// Prints the message thread's share of one core with the analysis panel open (normal and GRAND),
// pink noise playing through a chain of gain plug-ins on its own audio thread, and the analysis
// worker's own share. Run it under a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" quorvane_bench_analysis_panel
#include "analysis/AnalysisPanel.h"
#include "analysis/TestSignalGenerator.h"
#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

} // namespace

int main()
{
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
    {
        processor.uiW = 1400;
        processor.uiH = 900;
        auto editor = std::make_unique<PluginEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
        const double closed = measure (5.0, unused);
        std::printf ("editor open, analysis closed: message thread %.2f %% of one core\n", closed);
        std::printf ("view     message_thread_%%core  panel_own_%%core (target < 8)  worker_%%core (other threads, target < 10)  panel_paint_ms\n");
        for (bool grand : {false, true})
        {
            processor.anFull = grand;
            editor->setAnalysisOpen (true);
            editor->resized();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3000); // the averages fill
            double worker = 0.0;
            const double share = measure (10.0, worker);
            auto& panel = editor->getAnalysisPanel();
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 20; ++i)
                (void) panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
            const double paintMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count() / 20.0;
            std::printf ("%-7s  %20.2f  %28.2f  %25.2f  %14.2f\n", grand ? "GRAND" : "normal", share, share - closed, worker, paintMs);
            editor->setAnalysisOpen (false);
        }
    }

    running = false;
    audio.join();
    return 0;
}
