// Prints what Quorvane's own audio path costs: a chain of 16 gain plug-ins against the same
// 16 instances processed one after another, and an empty chain, at 48 kHz.
#include "processor/PluginProcessor.h"
#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
constexpr double rate = 48000.0;

/** Median seconds per block of fn over many runs. */
template <typename Fn>
double medianBlockSeconds (Fn&& fn, int blocks)
{
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    for (int i = 0; i < blocks; ++i)
    {
        // Each call is timed on its own, so a run held up by the scheduler becomes one outlier
        // that the median ignores.
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    // Only the element at index blocks / 2 has to reach its sorted place, so a full sort isn't
    // needed. For an even count such as 20000 this is the upper of the two middle values. blocks
    // must be at least 1, or the index has no element to read.
    std::nth_element (times.begin(), times.begin() + blocks / 2, times.end());
    return times[(size_t) blocks / 2];
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("block  quorvane16_us  direct16_us  ratio  overhead_%%rt  empty_chain_%%rt\n");

    for (int blockSize : { 64, 128, 512 })
    {
        // Multiplying before dividing gives 20000, 10000 and 2500 runs, so each block size covers
        // the same 1,280,000 samples, about 26.7 s of audio.
        const int blocks = 20000 * 64 / blockSize;
        const double blockDuration = blockSize / rate;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // The fixed seed starts each block size from the same noise sequence.
        juce::Random random (7);
        auto refill = [&] {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
        };

        PluginProcessor chain;
        chain.prepareToPlay (rate, blockSize);
        for (int slot = 0; slot < numTopLevelSlots; ++slot)
            chain.installPluginInstance ({ slot, -1, 0 }, benchsupport::loadGain (rate, blockSize));

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> direct;
        for (int i = 0; i < numTopLevelSlots; ++i)
        {
            direct.push_back (benchsupport::loadGain (rate, blockSize));
            direct.back()->prepareToPlay (rate, blockSize);
        }

        PluginProcessor empty;
        empty.prepareToPlay (rate, blockSize);

        refill();
        const double inChain = medianBlockSeconds ([&] { chain.processBlock (buffer, midi); }, blocks);
        const double alone = medianBlockSeconds ([&] { for (auto& p : direct) p->processBlock (buffer, midi); }, blocks);
        const double nothing = medianBlockSeconds ([&] { empty.processBlock (buffer, midi); }, blocks);

        // Overhead is the chain's extra time as a share of the block's real-time length: 64
        // samples last about 1333 us, so 4 us more than the direct calls prints as 0.30.
        std::printf ("%5d  %13.2f  %11.2f  %5.2f  %12.2f  %15.3f\n", blockSize, inChain * 1e6, alone * 1e6,
            inChain / alone, (inChain - alone) / blockDuration * 100.0, nothing / blockDuration * 100.0);

        chain.releaseResources();
        for (auto& p : direct)
            p->releaseResources();
    }
    return 0;
}
