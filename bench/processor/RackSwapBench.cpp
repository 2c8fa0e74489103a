// What a crossover change costs the audio thread: the first block of the crossfade, where the
// new splitter takes over the old one's alignment delays, against a normal block, and the
// blocks of the fade (two crossovers run), for a 5-band rack at 48 kHz. Run by hand; prints
// its figures. The input is noise under a sweeping sine, so every band carries signal.
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

/** The value below which the given share of v lies (0.5: the median). */
double percentile (std::vector<double> v, double share)
{
    const auto k = (long) std::min (v.size() - 1, (size_t) (share * (double) v.size()));
    std::nth_element (v.begin(), v.begin() + k, v.end());
    return v[(size_t) k];
}

struct Programme
{
    juce::Random random{3};
    double phase = 0.0, hz = 40.0;

    void fill (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto x = 0.3f * (float) std::sin (phase) + 0.05f * (random.nextFloat() * 2.0f - 1.0f);
            b.setSample (0, i, x);
            b.setSample (1, i, -x);
            phase += juce::MathConstants<double>::twoPi * hz / rate;
            hz = hz > 18000.0 ? 40.0 : hz * 1.00002;
        }
    }
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("5-band rack, %.0f Hz, us per block: medians, and the 95th percentile of normal blocks\n", rate);
    std::printf ("(a block in which a crossover partition completes costs more than the others)\n");
    std::printf ("block  phase  normal_us  normal_p95_us  swap_us  swap_max_us  fade_us  swap/normal\n");

    for (int blockSize : {64, 512})
        for (int phaseMode : {0, 1})
        {
            PluginProcessor p;
            p.prepareToPlay (rate, blockSize);
            p.setStageType (0, (int) StageType::multiband);
            p.setBandCount (0, 5);
            p.setPhaseMode (0, phaseMode);
            p.onTimerTick();

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            Programme programme;
            const auto timed = [&]
            {
                programme.fill (buffer);
                const auto start = std::chrono::steady_clock::now();
                p.processBlock (buffer, midi);
                return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            };

            const int blocksPer100Ms = (int) (0.1 * rate / blockSize) + 1;
            const int tickEvery = juce::jmax (1, (int) (0.033 * rate / blockSize));
            std::vector<double> normal, swap, fade;

            for (int round = 0; round < 200; ++round)
            {
                for (int k = 0; k < blocksPer100Ms; ++k)
                    normal.push_back (timed());

                p.setCrossoverFrequency (0, 0, round % 2 == 0 ? 350.0f : 200.0f);
                p.onTimerTick(); // builds the new splitter and starts the crossfade
                swap.push_back (timed());

                // The fade and the new crossover's latency, with the timer freeing the old one.
                for (int k = 0; k < 5 * blocksPer100Ms; ++k)
                {
                    const auto t = timed();
                    if (p.getStages()[0].swapFadeActive)
                        fade.push_back (t);
                    if (k % tickEvery == tickEvery - 1)
                        p.onTimerTick();
                }
                p.onTimerTick();
            }

            const auto normalUs = 1e6 * percentile (normal, 0.5);
            const auto swapUs = 1e6 * percentile (swap, 0.5);
            std::printf ("%5d  %5d  %9.1f  %13.1f  %7.1f  %11.1f  %7.1f  %11.2f\n", blockSize, phaseMode, normalUs,
                1e6 * percentile (normal, 0.95), swapUs, 1e6 * *std::max_element (swap.begin(), swap.end()),
                fade.empty() ? 0.0 : 1e6 * percentile (fade, 0.5), swapUs / normalUs);
            p.releaseResources();
        }
    return 0;
}
