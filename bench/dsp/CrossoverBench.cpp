// Cost of the multiband crossover and of the FFT under it. Run by hand; prints its figures.
//  1. FirCrossover::process for 5 bands of a stereo stream at 48 kHz in blocks of 512, per
//     phase mode and FIR length, as a share of the block's real-time duration.
//  2. ComplexFft against FFTW (single precision, estimate-mode plans, in place) for 128 to
//     8192 points, as a time ratio (ComplexFft's time over FFTW's). The target is ComplexFft within 2x of FFTW.

#include "analysis/ComplexFft.h"
#include "processor/dsp/FirCrossover.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double streamRate = 48000.0;
constexpr int blockSize = 512;

/** Best of many short runs of repeats calls, in seconds per call: the minimum is the figure
    least disturbed by other work on the machine. */
double secondsPerCall (int repeats, const std::function<void()>& call)
{
    auto best = 1.0e30;

    for (int attempt = 0; attempt < 41; ++attempt)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int r = 0; r < repeats; ++r)
            call();

        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    return best / repeats;
}

void benchCrossover()
{
    std::printf ("FirCrossover::process, 5 bands, stereo, %.0f Hz, blocks of %d (%.3f ms of audio)\n",
        streamRate, blockSize, 1000.0 * blockSize / streamRate);
    std::printf ("  %-30s %6s %9s %9s %12s %11s\n", "phase mode", "taps", "latency", "us/block", "% real time", "design ms");

    const char* names[] = {"0 linear", "1 natural (minimum, P 256)", "2 dynamic (minimum, P 64)"};
    juce::AudioBuffer<float> input (2, blockSize), bands (10, blockSize);
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

    std::vector<FirCrossover::ChannelPair> outputs;
    for (int b = 0; b < 5; ++b)
        outputs.push_back ({bands.getWritePointer (2 * b), bands.getWritePointer (2 * b + 1)});

    for (int phase = 0; phase < 3; ++phase)
    {
        for (int taps : {1023, 2047, 4095, 8191})
        {
            if (phase == FirCrossover::dynamicPhase && taps > FirCrossover::maxDynamicTaps)
                continue; // clamped to 2047 anyway

            FirCrossover::Configuration config;
            config.bandCount = 5;
            config.crossoverHz = {100.0f, 500.0f, 2000.0f, 8000.0f};
            config.taps = taps;
            config.phaseMode = phase;

            auto crossover = std::make_unique<FirCrossover>();
            const auto designStart = std::chrono::steady_clock::now();
            crossover->configure (streamRate, config, blockSize);
            const auto designMs = 1000.0 * std::chrono::duration<double> (std::chrono::steady_clock::now() - designStart).count();

            const auto seconds = secondsPerCall (100, [&]
                { crossover->process (input.getArrayOfReadPointers(), 2, blockSize, outputs.data()); });

            std::printf ("  %-30s %6d %9d %9.2f %11.3f%% %11.1f\n", names[phase], crossover->getTaps(), crossover->getLatency(),
                1.0e6 * seconds, 100.0 * seconds * streamRate / blockSize, designMs);
        }
    }
}

void benchFft()
{
    std::printf ("\nComplexFft against FFTW %s (FFTW_ESTIMATE, in place, mean of forward and inverse), single precision\n", fftwf_version);
    std::printf ("  %6s %14s %14s %8s %8s\n", "n", "ComplexFft us", "FFTW us", "ratio", "<= 2x");

    for (int n = 128; n <= 8192; n *= 2)
    {
        ComplexFft ours;
        ours.prepare (n);
        std::vector<float> data ((size_t) (2 * n));
        juce::Random random (2);

        for (auto& x : data)
            x = random.nextFloat() - 0.5f;

        auto* buffer = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) n));
        const auto plan = fftwf_plan_dft_1d (n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
        const auto inversePlan = fftwf_plan_dft_1d (n, buffer, buffer, FFTW_BACKWARD, FFTW_ESTIMATE);
        // Each call is a forward and an inverse transform, which together multiply the data by n;
        // every fourth call scales it back by n^-4 (a power of two, so exactly), which keeps the
        // values far from overflow and from denormals at a cost that both figures share.
        const int repeats = std::max (20, (1 << 18) / n);
        auto* fftwData = reinterpret_cast<float*> (buffer);
        std::copy (data.begin(), data.end(), fftwData);
        int log2n = 0;
        while ((1 << log2n) < n)
            ++log2n;
        const float rescale = std::ldexp (1.0f, -4 * log2n);

        auto pairTime = [&] (float* values, const std::function<void()>& forwardThenInverse)
        {
            int calls = 0;
            return 0.5 * secondsPerCall (repeats, [&]
                             {
                           forwardThenInverse();
                           if (++calls % 4 == 0)
                               for (int i = 0; i < 2 * n; ++i)
                                   values[i] *= rescale; });
        };

        const auto oursSeconds = pairTime (data.data(), [&]
            {
                ours.perform (data.data(), false);
                ours.perform (data.data(), true); });

        const auto fftwSeconds = pairTime (fftwData, [&]
            {
                fftwf_execute (plan);
                fftwf_execute (inversePlan); });

        const auto ratio = oursSeconds / fftwSeconds;
        std::printf ("  %6d %14.3f %14.3f %8.2f %8s\n", n, 1.0e6 * oursSeconds, 1.0e6 * fftwSeconds, ratio, ratio <= 2.0 ? "yes" : "NO");

        fftwf_destroy_plan (plan);
        fftwf_destroy_plan (inversePlan);
        fftwf_free (buffer);
    }
}
} // namespace

int main()
{
    benchCrossover();
    benchFft();
    return 0;
}
