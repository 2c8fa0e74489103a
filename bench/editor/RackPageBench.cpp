// Prints the message thread's share of one core with the page of a 5-band rack open: a gain
// plug-in in every band, pink noise played on its own thread, so that the input spectrum is
// analysed at every refresh (target: below 6 %). Run it under a display
// (xvfb-run -a -s "-screen 0 1600x1200x24" quorvane_bench_rack_page).
#include "editor/PluginEditor.h"
#include "views/PluginEditorRackView.h"

#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Pink noise by Paul Kellet's economy filter on white noise. */
struct PinkNoise
{
    std::mt19937 random{7};
    std::uniform_real_distribution<float> white{-1.0f, 1.0f};
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;

    float next()
    {
        const float w = white (random);
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        return 0.05f * (b0 + b1 + b2 + w * 0.1848f);
    }
};
} // namespace

int main()
{
    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;

    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    processor.setStageType (0, (int) StageType::multiband);
    processor.setBandCount (0, 5);
    processor.rebuildRackSplitter (0, false);
    for (int band = 0; band < 5; ++band)
        processor.installPluginInstance ({0, band, 0}, benchsupport::loadGain (rate, blockSize));

    std::atomic<bool> running{true};
    std::thread audio ([&]
        {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        PinkNoise noise;
        const auto period = std::chrono::microseconds ((int) (blockSize / rate * 1e6));
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = noise.next();
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        } });

    const auto measureShare = [] (double seconds)
    {
        const double cpu0 = benchsupport::threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        return (benchsupport::threadCpuSeconds() - cpu0) / wall * 100.0;
    };

    const double baseline = measureShare (5.0);
    std::printf ("no editor (processor timer and message loop): %.2f %% of one core\n", baseline);
    std::printf ("size        message_thread_%%core (target < 6)  spectrum_drawn  refresh_us (page refresh with spectrum, no painting)\n");
    for (auto [w, h] : {std::pair{1180, 860}, std::pair{2000, 1300}})
    {
        processor.uiW = w;
        processor.uiH = h;
        auto editor = std::make_unique<PluginEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->openRackView (0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);

        const double share = measureShare (10.0);
        auto& page = editor->getRackView();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i)
        {
            page.rebuild();
            std::this_thread::sleep_for (std::chrono::milliseconds (45)); // 2048 new samples each time
        }
        const double refreshUs = (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count() - 100 * 45000.0) / 100.0;
        std::printf ("%4d x %-4d  %34.2f  %14s  %10.1f\n", w, h, share, page.getSpectrum().isDrawable() ? "yes" : "no", refreshUs);
        editor.reset();
    }

    running = false;
    audio.join();
    return 0;
}
