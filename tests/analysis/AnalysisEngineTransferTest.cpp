/*
 * Checks the engine's measured curves against systems whose response is known in advance. Each
 * test creates an engine on the heap, wraps it in a Rig at a sample rate, feeds seeded white noise
 * through a per-sample function and then reads workingResult. Where a test declares a latency, it
 * goes to the rig and to stepSynchronously before the run, and the expectation covers just the
 * delay left over. In the filter and delay tests the reliability curve selects the points to
 * compare, and a minimum count of reliable points keeps those checks from passing on an empty
 * band.
 */
#include "AnalysisTestRig.h"

#include <gtest/gtest.h>

#include <memory>

using namespace analysistest;

namespace
{
// One row of the table: a processor and the formula it has to agree with. Both take the sample
// rate, because the filters are designed anew for it.
struct KnownSystem
{
    const char* name;
    // Each call builds a new processor, so no filter memory carries over from one run to the next.
    std::function<System (double sr)> make;
    // The expected complex response at f Hz, with the reported latency already taken out.
    std::function<Complex (double f, double sr)> response;
    int reportedLatency; // samples the engine is told the chain delays by
};

KnownSystem biquadCase (const char* name, std::function<Biquad (double)> design)
{
    return {name,
        [design] (double sr)
        {
            // std::function copies its target, so the filter sits behind a shared_ptr: every copy
            // of the returned function then advances the same state.
            auto filter = std::make_shared<Biquad> (design (sr));
            return System ([filter] (float x)
                { return filter->process (x); });
        },
        [design] (double f, double sr)
        { return design (sr).response (f, sr); },
        0};
}

// The magnitude is 1 and the phase comes from the unreported samples alone. With 48 samples and 0
// reported at 48 kHz, 1000 Hz turns by -2 pi, a full circle; with 100 of 100 reported the phase is
// 0 everywhere.
KnownSystem delayCase (const char* name, int samples, int reported)
{
    return {name,
        [samples] (double)
        {
            auto line = std::make_shared<Delay> (samples);
            return System ([line, samples] (float x)
                { return line->process (x, samples); });
        },
        [samples, reported] (double f, double sr)
        { return std::polar (1.0, -2.0 * pi * f * (samples - reported) / sr); },
        reported};
}

// The position in this list is the test parameter, so the range in INSTANTIATE_TEST_SUITE_P has to
// grow with it.
std::vector<KnownSystem> knownSystems()
{
    return {
        biquadCase ("low-pass 1 kHz", [] (double sr)
            { return Biquad::lowPass (1000.0, 0.707, sr); }),
        biquadCase ("peak +9 dB at 2 kHz", [] (double sr)
            { return Biquad::peak (2000.0, 1.5, 9.0, sr); }),
        biquadCase ("peak -12 dB at 300 Hz", [] (double sr)
            { return Biquad::peak (300.0, 2.0, -12.0, sr); }),
        delayCase ("pure delay 48 samples", 48, 0),
        delayCase ("delay 100 samples, 100 reported", 100, 100),
        {"65-tap FIR low-pass",
            [] (double sr)
            {
                auto fir = std::make_shared<Fir> (Fir::lowPass (65, 4000.0, sr));
                return System ([fir] (float x)
                    { return fir->process (x); });
            },
            [] (double f, double sr)
            { return Fir::lowPass (65, 4000.0, sr).response (f, sr); },
            0},
        {"gain -6 dB", [] (double)
            { return System ([] (float x)
                  { return 0.5f * x; }); },
            [] (double, double)
            { return Complex (0.5, 0.0); },
            0},
        {"gain +8 dB, inverted", [] (double)
            { return System ([] (float x)
                  { return -2.5f * x; }); },
            [] (double, double)
            { return Complex (-2.5, 0.0); },
            0},
    };
}

class KnownFilters : public ::testing::TestWithParam<size_t>
{
};
} // namespace

// Measured gain and phase against the closed form wherever the engine calls its result reliable,
// and that reliable band must cover most of the audible range where the system passes signal.
TEST_P (KnownFilters, GainAndPhaseMatchTheClosedFormWhereReliable)
{
    // A copy is needed here: the vector is a temporary, and a reference to its element would
    // dangle after this statement.
    const auto system = knownSystems()[GetParam()];
    SCOPED_TRACE (system.name);
    const double sr = 48000.0;

    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false; // 20 s of audio fill the four shorter levels
    Rig rig (*engine, sr);
    rig.latency = system.reportedLatency;
    engine->stepSynchronously (rig.latency);
    rig.run (20.0, whiteNoise (0.25, 11), system.make (sr));

    const auto& r = engine->workingResult;
    ASSERT_TRUE (r.valid);
    ASSERT_TRUE (r.signalPresent);

    int passing = 0, reliable = 0;
    double worstGain = 0.0, worstPhase = 0.0;

    for (int i = 0; i < AnalysisResult::gridPoints; ++i)
    {
        const double f = r.freq[(size_t) i];
        const Complex h = system.response (f, sr);
        const double expectedDb = 20.0 * std::log10 (std::abs (h));

        if (expectedDb < -40.0)
            continue; // the stop band of the low-passes: too little output to promise precision

        ++passing;
        // An unreliable point has already been counted as passing, so an engine that doubts too
        // much fails the ratio check after the loop.
        if (r.reliability[(size_t) i] < 1.0f)
            continue;

        ++reliable;
        const double gainError = std::abs (r.mag[(size_t) i] - expectedDb);
        // The measured phase is unwrapped while std::arg stays within 180 degrees, so the
        // difference is wrapped. The 48-sample delay at 2000 Hz measures -720 against an expected
        // 0, which wraps to an error of 0.
        const double phaseError = std::abs (wrapDegrees (r.ph[(size_t) i] - std::arg (h) * 180.0 / pi));
        worstGain = std::max (worstGain, gainError);
        worstPhase = std::max (worstPhase, phaseError);
        EXPECT_LT (gainError, 0.1) << "at " << f << " Hz";
        EXPECT_LT (phaseError, 1.0) << "at " << f << " Hz";
    }

    // Integer arithmetic: with 480 passing points the limit is 432, so at least 433 must be
    // reliable. With no passing point, 0 > 0 fails too.
    EXPECT_GT (reliable, passing * 9 / 10) << "reliable " << reliable << " of " << passing;
    RecordProperty ("worstGainDb", std::to_string (worstGain));
    RecordProperty ("worstPhaseDeg", std::to_string (worstPhase));
}

INSTANTIATE_TEST_SUITE_P (AnalysisEngine, KnownFilters, ::testing::Range<size_t> (0, 8),
    [] (const ::testing::TestParamInfo<size_t>& info)
    {
        // Test names may hold only letters, digits and underscores, and must differ within the
        // suite. "peak -12 dB at 300 Hz" becomes "peak__12_dB_at_300_Hz".
        std::string name = knownSystems()[info.param].name;
        for (auto& c : name)
            if (! std::isalnum ((unsigned char) c))
                c = '_';
        return name;
    });

// An unreported delay shows as group delay and a phase falling by 360 degrees per 1/delay,
// unwrapped without jumps; a reported one disappears.
TEST (AnalysisEngineTransfer, GroupDelayOfAPureDelayEqualsTheDelay)
{
    struct Case
    {
        double sr;
        int samples, reported;
    };

    // The delays left to measure are 1 ms, 10 ms, 0 ms and 600 samples at 48 kHz, which is 12.5
    // ms.
    for (const auto& c : {Case{48000.0, 48, 0}, Case{44100.0, 441, 0}, Case{96000.0, 200, 200}, Case{48000.0, 1000, 400}})
    {
        SCOPED_TRACE (testing::Message() << c.samples << " samples at " << c.sr << ", " << c.reported << " reported");
        auto engine = std::make_unique<AnalysisEngine>();
        engine->fifthLevelOn = false;
        Rig rig (*engine, c.sr, (int) (c.sr * 0.025));
        rig.latency = c.reported;
        engine->stepSynchronously (rig.latency);
        auto line = std::make_shared<Delay> (c.samples);
        rig.run (12.0, whiteNoise (0.2, 5), [line, c] (float x)
            { return line->process (x, c.samples); });

        const auto& r = engine->workingResult;
        ASSERT_TRUE (r.valid);
        const double expectedMs = (c.samples - c.reported) / c.sr * 1000.0;
        int reliable = 0;

        // Starts at 1 because the phase step looks back at point i - 1.
        for (int i = 1; i < AnalysisResult::gridPoints; ++i)
        {
            if (r.reliability[(size_t) i] < 1.0f)
                continue;

            // Below 50 Hz few bins carry the estimate, so its spread is wider.
            const double tolerance = r.freq[(size_t) i] >= 50.0f ? 0.05 + 0.025 * expectedMs : 0.1 + 0.06 * expectedMs;
            // For the 10 ms case the tolerance is 0.3 ms from 50 Hz upwards and 0.7 ms below.
            ++reliable;
            EXPECT_NEAR (r.gd[(size_t) i], expectedMs, tolerance) << "at " << r.freq[(size_t) i] << " Hz";

            // Unwrapped: each step follows the delay's slope, never a 360-degree jump.
            const double step = r.ph[(size_t) i] - r.ph[(size_t) i - 1];
            // A delay turns the phase by -360 degrees times frequency times seconds: two points
            // 100 Hz apart under 10 ms differ by -360 degrees, which a wrapped curve would hide.
            const double expectedStep = -360.0 * (r.freq[(size_t) i] - r.freq[(size_t) i - 1]) * expectedMs / 1000.0;
            EXPECT_NEAR (step, expectedStep, 2.0) << "at " << r.freq[(size_t) i] << " Hz";
        }

        EXPECT_GT (reliable, AnalysisResult::gridPoints * 9 / 10);

        // Once the fitted delay is removed, a pure delay has nothing left, so its group delay must
        // lie near 0.
        const auto excess = r.withoutPureDelay();
        for (int i = 5; i < AnalysisResult::gridPoints; ++i)
            if (r.reliability[(size_t) i] >= 1.0f && r.freq[(size_t) i] >= 50.0f)
                EXPECT_NEAR (excess.gd[(size_t) i], 0.0, 0.05 + 0.025 * expectedMs);

        const auto delayFit = r.fitPureDelay (0.9);
        ASSERT_TRUE (delayFit.found);
        EXPECT_NEAR (delayFit.delaySamples, c.samples - c.reported, 0.05);
    }
}

// A unity chain: 0 dB, 0 degrees, 0 ms, coherence 1, residual far below the output.
TEST (AnalysisEngineTransfer, UnityChainIsFlatCoherentAndReliable)
{
    auto engine = std::make_unique<AnalysisEngine>();
    Rig rig (*engine, 48000.0);
    // The fifth level is left at its default here. Its 524288 points span 10.9 s at 48 kHz, so 30
    // s of noise can fill it.
    rig.run (30.0, whiteNoise (0.3, 3), [] (float x)
        { return x; });

    const auto& r = engine->workingResult;
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.latencySamples, 0);
    EXPECT_FALSE (r.latencyTooLong);

    // No point is skipped for low reliability: a unity chain must be fully reliable across the
    // whole grid.
    for (int i = 0; i < AnalysisResult::gridPoints; ++i)
    {
        SCOPED_TRACE (testing::Message() << r.freq[(size_t) i] << " Hz");
        EXPECT_NEAR (r.mag[(size_t) i], 0.0, 0.05);
        EXPECT_NEAR (r.ph[(size_t) i], 0.0, 0.2);
        EXPECT_NEAR (r.gd[(size_t) i], 0.0, 0.01);
        EXPECT_GT (r.coh[(size_t) i], 0.999);
        EXPECT_EQ (r.reliability[(size_t) i], 1.0f);
        EXPECT_LT (r.res[(size_t) i], r.out[(size_t) i] - 30.0f);
    }

    EXPECT_GT (engine->getLevel (4).frames, 0); // the 524288-point level took part
}

// Uncorrelated noise added at the output: the measured coherence follows 1 / (1 + 1/SNR),
// falling as the noise rises, while the gain stays that of the chain.
TEST (AnalysisEngineTransfer, CoherenceFollowsTheSignalToNoiseRatio)
{
    // Above the highest possible coherence of 1, so the first comparison passes.
    double previous = 1.01;

    for (double snrDb : {30.0, 10.0, 3.0, 0.0, -6.0})
    {
        SCOPED_TRACE (testing::Message() << "SNR " << snrDb << " dB");
        auto engine = std::make_unique<AnalysisEngine>();
        engine->fifthLevelOn = false;
        Rig rig (*engine, 48000.0);
        const double signalRms = 0.2, noiseRms = signalRms * std::pow (10.0, -snrDb / 20.0);
        // The seed differs from the signal's. With the same seed the noise would be a scaled copy
        // of the input, and the coherence would stay at 1.
        auto noise = whiteNoise (noiseRms, 99);
        rig.run (20.0, whiteNoise (signalRms, 7), [noise] (float x)
            { return x + noise(); });

        const auto& r = engine->workingResult;
        ASSERT_TRUE (r.valid);
        const double snr = std::pow (10.0, snrDb / 10.0);
        // 10 dB is a power ratio of 10 and gives 10 / 11 = 0.909; 0 dB gives 0.5 and -6 dB about
        // 0.20.
        const double expected = snr / (1.0 + snr);

        std::vector<float> coherence;
        for (int i = 0; i < AnalysisResult::gridPoints; ++i)
            if (r.freq[(size_t) i] >= 100.0f)
                coherence.push_back (r.coh[(size_t) i]);

        // The median keeps single scattered points from deciding. nth_element puts just the middle
        // value in its place, which is enough here and leaves the rest unsorted.
        std::nth_element (coherence.begin(), coherence.begin() + (long) coherence.size() / 2, coherence.end());
        const double median = coherence[coherence.size() / 2];
        EXPECT_NEAR (median, expected, 0.04);
        EXPECT_LT (median, previous);
        previous = median;

        // The residual is the added noise: (1 - coh) of the output power.
        if (snrDb <= 10.0)
        {
            // At 10 dB the noise share is 1 - 0.909 = 0.091, so the residual lies 10.4 dB below
            // the output; at 0 dB it lies 3 dB below.
            const int i = 300;
            EXPECT_NEAR (r.res[(size_t) i] - r.out[(size_t) i], 10.0 * std::log10 (1.0 - expected), 1.5);
        }
    }
}
