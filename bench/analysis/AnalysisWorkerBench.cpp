// CPU share of the analysis worker while the analysis is active at 48 kHz, with the capture fed
// in real time the way the audio thread feeds it (blocks of 512 samples, every 10.7 ms).
//
//     quorvane_bench_analysis [seconds per scenario, default 20]
//
// Target: below 10 % of one core.

#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisWorker.h"
#include "analysis/TestSignalGenerator.h"

#include <juce_core/juce_core.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Measures the analysis in two ways. The scenario run starts a real worker thread next to a
// producer thread that captures blocks at audio pace, then reads the worker thread's own CPU clock
// at both ends of a settled window. The step measurement uses no extra thread: it captures a
// chunk, steps the engine on the calling thread and times that step alone. The higher share of the
// two scenarios is compared with the target; the verdict is only printed, and the exit code is 0
// either way.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A thread's CPU clock advances only while that thread executes, so the time the worker sleeps
// between passes does not count. Only the difference of two readings is used.
double threadCpuSeconds (clockid_t clock)
{
    timespec t{};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// A peaking EQ and a gentle saturation: a chain with some colour and some distortion.
struct Chain
{
    // z1 and z2 carry the filter's memory from sample to sample, so each channel needs its own
    // Chain.
    double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;

    Chain()
    {
        // The gain at the 1200 Hz centre is a squared: a = 10^(6/40) = 1.41, so about 2.0, or +6
        // dB. Dividing the sine by 2 gives a Q of 1.
        const double a = std::pow (10.0, 6.0 / 40.0), w = 2.0 * 3.14159265358979 * 1200.0 / sampleRate;
        const double alpha = std::sin (w) / 2.0, c = std::cos (w), a0 = 1.0 + alpha / a;
        b0 = (1.0 + alpha * a) / a0;
        b1 = -2.0 * c / a0;
        b2 = (1.0 - alpha * a) / a0;
        a1 = b1;
        a2 = (1.0 - alpha / a) / a0;
    }

    float process (float x)
    {
        const double y = b0 * x + z1;
        // The order matters: z1 takes the old z2 before the next line overwrites it. The tanh is
        // applied to the output only and never enters the feedback, so the filter itself stays
        // linear.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) std::tanh (1.2 * y);
    }
};

struct Outcome
{
    // cpuShare is a fraction of one core, not a percentage: 0.10 is the 10 % target.
    double cpuShare, wallSeconds;
    int passes;
};

Outcome runScenario (const char* name, int kind, double seconds)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->setSampleRate (sampleRate);
    engine->prepare();
    engine->active = true;
    engine->setAsynchronous (true);

    std::atomic<bool> running{true};
    TestSignalGenerator generator;
    generator.setSampleRate (sampleRate);
    engine->testSineStep = kind == testSignalSine ? TestSignalGenerator::sineStepIndex (1000.0, sampleRate) : 0;

    // The audio thread: render, run the chain, capture, at the pace of real time.
    std::thread audio ([&]
        {
        Chain left, right;
        std::vector<float> in (blockSize), outL (blockSize), outR (blockSize);
        auto next = std::chrono::steady_clock::now();
        // 512 / 48000 s is 10666.67 microseconds, cut to 10666, so the feed runs about 0.006 %
        // faster than real time.
        const auto period = std::chrono::microseconds ((long long) (1.0e6 * blockSize / sampleRate));

        while (running.load())
        {
            generator.generate (kind, in.data(), blockSize, 1000.0, -12.0, 10.0);
            for (int i = 0; i < blockSize; ++i)
            {
                outL[(size_t) i] = left.process (in[(size_t) i]);
                outR[(size_t) i] = right.process (0.9f * in[(size_t) i]);
            }

            engine->captureInput (in.data(), in.data(), blockSize);
            engine->capture (outL.data(), outR.data(), blockSize);

            // The deadline moves on from the previous deadline, not from the current time, so a
            // late wake-up shortens the next sleep instead of slowing the whole feed.
            next += period;
            std::this_thread::sleep_until (next);
        } });

    AnalysisWorker worker (*engine, []
        { return 0; });
    worker.startThread (juce::Thread::Priority::low);

    clockid_t clock{};
    // The clock belongs to the running worker, so it is fetched after startThread, and both
    // readings are taken before stopWorker ends the thread.
    pthread_getcpuclockid ((pthread_t) worker.getThreadId(), &clock);

    // Let the first frames of every level arrive before measuring, except the slowest.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const double cpuStart = threadCpuSeconds (clock);
    const auto wallStart = std::chrono::steady_clock::now();
    // The pass count so far is subtracted later, which keeps the passes of the warm-up out of the
    // cost per pass.
    const int passesStart = worker.getActivePassCount();

    std::this_thread::sleep_for (std::chrono::milliseconds ((long long) (seconds * 1000.0)));

    const double cpu = threadCpuSeconds (clock) - cpuStart;
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    const int passes = worker.getActivePassCount() - passesStart;

    // Both threads are finished before the results are read below. The audio thread holds
    // references to locals of this function, and destroying it unjoined would terminate the
    // program.
    worker.stopWorker();
    running = false;
    audio.join();
    engine->setAsynchronous (false);

    const auto& r = engine->workingResult;
    std::printf ("%-34s cpu %6.2f %% of one core  (%.3f s cpu in %.1f s, %d passes, %.3f ms a pass)  valid %d frames %d/%d/%d/%d/%d\n", name,
        100.0 * cpu / wall, cpu, wall, passes, passes > 0 ? 1000.0 * cpu / passes : 0.0, r.valid, engine->getLevel (0).frames,
        engine->getLevel (1).frames, engine->getLevel (2).frames, engine->getLevel (3).frames, engine->getLevel (4).frames);

    return {cpu / wall, wall, passes};
}

// The costliest single steps: every level delivering its frame in the same step.
void reportStepCosts()
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->setSampleRate (sampleRate);
    engine->prepare();
    engine->active = true;
    TestSignalGenerator generator;
    generator.setSampleRate (sampleRate);
    Chain chain;
    std::vector<float> in (1200), out (1200);
    std::vector<double> costs;

    for (int block = 0; block < 2400; ++block) // 60 s of audio, stepped every 25 ms of it
    {
        generator.generate (testSignalPink, in.data(), (int) in.size(), 0.0, -12.0, 10.0);
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = chain.process (in[i]);

        engine->captureInput (in.data(), in.data(), (int) in.size());
        engine->capture (out.data(), out.data(), (int) out.size());

        // The clock starts after generating and capturing, so the figure holds the engine's step
        // and nothing of the signal path.
        const auto start = std::chrono::steady_clock::now();
        engine->stepSynchronously (0);
        costs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (costs.begin(), costs.end());
    // With 2400 sorted costs the median is read at index 1200 and the 99th percentile at 2376,
    // which leaves 23 costlier steps above it.
    std::printf ("step cost over 60 s of audio: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n", costs[costs.size() / 2],
        costs[costs.size() * 99 / 100], costs.back());
}
} // namespace

int main (int argc, char** argv)
{
    // Text that is not a number parses as 0 and is raised to the minimum of 1 second.
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 20.0;

    std::printf ("Analysis worker at 48 kHz, five levels on, %g s per scenario\n", seconds);
    const auto noise = runScenario ("pink noise through EQ + saturation", testSignalPink, seconds);
    const auto sine = runScenario ("test sine 1 kHz (harmonic FFT)", testSignalSine, seconds);
    reportStepCosts();

    const double worst = std::max (noise.cpuShare, sine.cpuShare);
    std::printf ("worker cpu share: %.2f %% of one core (target < 10 %%): %s\n", 100.0 * worst, worst < 0.10 ? "met" : "NOT met");
    return 0;
}
