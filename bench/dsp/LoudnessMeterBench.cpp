// Throughput of the loudness meters on a stereo stream, as samples per second and as the
// share of one core that a 48 kHz stereo stream costs. Run by hand; prints its figures.

#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/ProgramLoudnessMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{
// Pushes one fixed block of noise through a meter again and again, keeps the fastest of several
// runs and turns it into a throughput and a core share. The timing helper knows the meter only as
// a callback, so both meter classes go through the same loop. Each combination gets a newly
// prepared meter, with construction and preparation outside the timed part.
constexpr double streamRate = 48000.0;
constexpr double secondsPerRun = 60.0; // of audio per measurement

struct Figures
{
    double framesPerSecond;
    double coreShare; // of one core, for a 48 kHz stereo stream
};

Figures time (int blockSize, const std::function<void (const float* const*, int)>& process)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (1);

    // The noise lies within ±0.25 and comes from a fixed seed, so every measurement at a given
    // block size sees the same samples.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (ch, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

    // The division truncates: blocks of 4096 give 703 rather than 703.125. The frame count below
    // is therefore rebuilt from whole blocks.
    const auto numBlocks = (int) (secondsPerRun * streamRate / blockSize);
    auto best = 1.0e30;

    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int b = 0; b < numBlocks; ++b)
            process (block.getArrayOfReadPointers(), blockSize);

        // Other work on the machine can only lengthen a run, so the minimum is the least disturbed
        // figure.
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    const auto frames = (double) numBlocks * blockSize;
    // The share is the stream's rate over the achieved rate: 480 million frames per second would
    // give 0.0001, printed as 0.010 %.
    return {frames / best, (streamRate / (frames / best))};
}

void print (const char* what, int blockSize, Figures f)
{
    std::printf ("%-34s block %5d: %8.2f M stereo samples/s, %6.3f %% of one core at 48 kHz\n",
        what, blockSize, f.framesPerSecond / 1.0e6, 100.0 * f.coreShare);
}
} // namespace

int main()
{
    std::printf ("Loudness meters, stereo, %.0f s of audio per run, best of 5\n", secondsPerRun);

    for (int blockSize : {64, 512, 4096})
    {
        for (auto [mode, name] : {std::pair{(int) LoudnessMeter::displayOnly, "LoudnessMeter display"},
                 std::pair{(int) LoudnessMeter::learnerInput, "LoudnessMeter learner input"},
                 std::pair{(int) LoudnessMeter::learnerOutput, "LoudnessMeter learner output"}})
        {
            auto meter = std::make_unique<LoudnessMeter>();
            meter->prepare (streamRate, 65536);
            // The init-capture copies mode into an ordinary variable, because C++17 lambdas cannot
            // capture a structured binding directly.
            print (name, blockSize, time (blockSize, [&, m = mode] (const float* const* ch, int n)
                                        { meter->process (ch, 2, n, m); }));
        }

        auto programme = std::make_unique<ProgramLoudnessMeter>();
        programme->prepare (streamRate);
        print ("ProgramLoudnessMeter", blockSize, time (blockSize, [&] (const float* const* ch, int n)
                                                      { programme->process (ch, 2, n); }));
    }

    return 0;
}
