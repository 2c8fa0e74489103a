// Prints the editor's own share of one core on the message thread: 16 cards of gain plug-ins
// shown, audio (a steady sine) running on its own thread, nothing changing. Run it under a display
// (xvfb-run -a -s "-screen 0 1600x1200x24" quorvane_bench_editor).
#include "editor/PluginEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <sys/resource.h>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginInstance> loadGain()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QVTESTGAIN_BUNDLE);
    juce::String error;
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, blockSize, error);
}

double threadCpuSeconds()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A console program gets no X error handler from JUCE; a bare Xvfb refuses some window
// properties, and Xlib's default handler would end the program.
void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    if (void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*)
                { return 0; });
}
} // namespace

int main()
{
    tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;

    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        processor.installPluginInstance ({slot, -1, 0}, loadGain());
    processor.cols2 = true;

    std::atomic<bool> running{true};
    std::thread audio ([&]
        {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int64_t n = 0;
        const auto period = std::chrono::microseconds ((int) (blockSize / rate * 1e6));
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = 0.125f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) n++ / rate);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        } });

    const auto measureShare = [] (double seconds)
    {
        const double cpu0 = threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        return (threadCpuSeconds() - cpu0) / wall * 100.0;
    };

    // The processor's own timer, and this program's message loop (JUCE's dispatch loop wakes
    // every millisecond here), run whether an editor is open or not: that share is the baseline.
    const double baseline = measureShare (5.0);
    std::printf ("no editor (processor timer and message loop): %.2f %% of one core\n", baseline);
    std::printf ("size        visible_cards  message_thread_%%core  editor_own_%%core (target < 5)  tick_us (timer work, no painting)\n");
    for (auto [w, h] : {std::pair{1400, 860}, std::pair{2400, 1400}})
    {
        processor.uiW = w;
        processor.uiH = h;
        auto editor = std::make_unique<PluginEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500); // settle: first paints, fonts

        int visible = 0;
        for (int i = 0; i < numTopLevelSlots; ++i)
            visible += editor->getCard (i).isShowing() ? 1 : 0;

        const double share = measureShare (10.0);
        const auto tick0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 300; ++i)
            editor->runTimerTick();
        const double tickUs = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - tick0).count() / 300.0;
        std::printf ("%4d x %-4d  %13d  %20.2f  %30.2f  %33.1f\n", w, h, visible, share, share - baseline, tickUs);
        editor.reset();
    }

    running = false;
    audio.join();
    return 0;
}
