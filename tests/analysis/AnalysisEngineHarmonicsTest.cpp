#include "AnalysisTestRig.h"

#include "analysis/TestSignalGenerator.h"

#include <gtest/gtest.h>

#include <memory>

using namespace analysistest;

namespace
{
struct Nonlinearity
{
    double a2, a3; // y = x + a2 x^2 + a3 x^3
    double levelDb;
    double noiseRms; // white noise added at the output
};

// Harmonic amplitudes of y = x + a2 x^2 + a3 x^3 for x = A sin: the fundamental A + 3/4 a3 A^3,
// the second harmonic a2 A^2 / 2, the third a3 A^3 / 4.
struct Expected
{
    double fundamental, second, third;

    explicit Expected (const Nonlinearity& n)
    {
        const double a = std::pow (10.0, n.levelDb / 20.0);
        fundamental = a + 0.75 * n.a3 * a * a * a;
        second = std::abs (n.a2) * a * a / 2.0;
        third = std::abs (n.a3) * a * a * a / 4.0;
    }

    double thdDb() const { return 10.0 * std::log10 ((second * second + third * third) / (fundamental * fundamental)); }
};

// Plays the fixed test sine through the nonlinearity, as the processor does while the sine test
// runs: the engine is told the sine's step, and the generator renders it into both channels.
std::unique_ptr<AnalysisEngine> measureTestSine (const Nonlinearity& n, double sr, double frequencyHz, double seconds)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, sr, (int) (sr * 0.025));

    auto generator = std::make_shared<TestSignalGenerator>();
    generator->setSampleRate (sr);
    engine->testSineStep = TestSignalGenerator::sineStepIndex (frequencyHz, sr);

    auto noise = whiteNoise (n.noiseRms, 1234);
    const bool noisy = n.noiseRms > 0.0;
    const double level = n.levelDb;
    auto source = [generator, frequencyHz, level]
    {
        float x;
        generator->generate (testSignalSine, &x, 1, frequencyHz, level, 10.0);
        return x;
    };
    auto system = [n, noise, noisy] (float x)
    {
        const double y = x + n.a2 * x * x + n.a3 * x * x * x;
        return (float) (y + (noisy ? noise() : 0.0));
    };

    rig.run (seconds, source, system);
    return engine;
}
} // namespace

// THD from the test sine matches the closed form of the nonlinearity, and the harmonics are
// listed at their levels relative to the fundamental.
TEST (AnalysisEngineHarmonics, TestSineThdMatchesTheNonlinearity)
{
    for (const auto& n : {Nonlinearity{0.0, 0.1, -6.0, 0.0}, Nonlinearity{0.0, 0.02, -12.0, 0.0}, Nonlinearity{0.05, 0.0, -6.0, 0.0},
             Nonlinearity{0.03, -0.2, -3.0, 0.0}})
    {
        SCOPED_TRACE (testing::Message() << "a2 " << n.a2 << " a3 " << n.a3 << " at " << n.levelDb << " dB");
        const double sr = 48000.0;
        const auto engine = measureTestSine (n, sr, 1000.0, 3.0);
        const auto& r = engine->workingResult;
        const Expected e (n);

        ASSERT_TRUE (r.sineHarmonics);
        EXPECT_NEAR (r.fundamentalHz, 1365.0 * sr / 65536.0, 1.0e-3);
        EXPECT_NEAR (r.fundamentalDb, 20.0 * std::log10 (e.fundamental), 0.01);
        EXPECT_NEAR (r.thdDb, e.thdDb(), 0.5);
        EXPECT_NEAR (r.thdAliasDb, r.thdDb, 0.01); // nothing folds back from 1 kHz

        ASSERT_GE (r.harmonicDbc.size(), 2u);
        EXPECT_NEAR (r.harmonicHz[0], 2.0 * r.fundamentalHz, 1.0e-2);
        if (e.second > 0.0)
            EXPECT_NEAR (r.harmonicDbc[0], 20.0 * std::log10 (e.second / e.fundamental), 0.5);
        if (e.third > 0.0)
            EXPECT_NEAR (r.harmonicDbc[1], 20.0 * std::log10 (e.third / e.fundamental), 0.5);

        ASSERT_FALSE (r.lineHz.empty());
        EXPECT_FLOAT_EQ (r.lineHz[0], r.fundamentalHz);
        EXPECT_EQ (r.spectrumDb.size(), (size_t) AnalysisResult::spectrumPoints);
    }
}

// White noise of known level added after the nonlinearity: THD stays, THD+N and SINAD follow the
// noise power in the 20 Hz ... 20 kHz band, and the per-bin noise level follows the window.
TEST (AnalysisEngineHarmonics, AddedNoiseMovesThdnSinadAndNoise)
{
    const double sr = 48000.0;

    for (double noiseRms : {1.0e-4, 1.0e-3, 1.0e-2})
    {
        SCOPED_TRACE (testing::Message() << "noise rms " << noiseRms);
        const Nonlinearity n{0.0, 0.05, -6.0, noiseRms};
        const auto engine = measureTestSine (n, sr, 1000.0, 3.0);
        const auto& r = engine->workingResult;
        const Expected e (n);
        ASSERT_TRUE (r.sineHarmonics);

        const double bandFraction = (20000.0 - 20.0) / (sr / 2.0);
        const double distortion = (e.third * e.third) / 2.0;
        const double noise = noiseRms * noiseRms * bandFraction;
        const double fundamentalPower = e.fundamental * e.fundamental / 2.0;
        const double expectedThdn = 10.0 * std::log10 ((distortion + noise) / fundamentalPower);

        EXPECT_NEAR (r.thdnDb, expectedThdn, 0.5);
        EXPECT_FLOAT_EQ (r.sinadDb, -r.thdnDb);

        // The harmonics' own THD is untouched by noise this far below them.
        if (noiseRms <= 1.0e-3)
            EXPECT_NEAR (r.thdDb, e.thdDb(), 0.5);

        // Blackman-Harris bins of white noise: amplitude^2 = 4 sigma^2 * NBW / 65536, NBW = 2.0044 bins.
        const double expectedNoiseDb = 10.0 * std::log10 (4.0 * noiseRms * noiseRms * 2.0044 / 65536.0);
        EXPECT_NEAR (r.noiseDb, expectedNoiseDb, 0.5);
    }
}

// A third harmonic above Nyquist folds back and is listed as an alias of order 3.
TEST (AnalysisEngineHarmonics, HarmonicAboveNyquistIsListedAsAlias)
{
    const double sr = 48000.0;
    const double frequency = 12000.0 * sr / 65536.0; // step 12000: 3 x 12000 folds to bin 29536
    const auto engine = measureTestSine ({0.0, 0.1, -6.0, 1.0e-6}, sr, frequency, 3.0);
    const auto& r = engine->workingResult;
    ASSERT_TRUE (r.sineHarmonics);
    ASSERT_EQ (r.aliasOrder.size(), 1u);
    EXPECT_EQ (r.aliasOrder[0], 3);
    EXPECT_NEAR (r.aliasHz[0], 29536.0 * sr / 65536.0, 1.0e-2);
    const Expected e (Nonlinearity{0.0, 0.1, -6.0, 0.0});
    EXPECT_NEAR (r.aliasDb[0], 20.0 * std::log10 (e.third), 0.2);
    EXPECT_NEAR (r.aliasTotalDb, r.aliasDb[0], 0.01);
    EXPECT_LT (r.thdDb, -100.0); // below Nyquist nothing but noise
    EXPECT_NEAR (r.thdAliasDb, 20.0 * std::log10 (e.third / e.fundamental), 0.2);
}

// Without the test sine, a clear programme tone through a clipping-like stage still gives its
// harmonics (passive path), and stopping the sine clears the sine figures.
TEST (AnalysisEngineHarmonics, PassivePathFindsAProgrammeTone)
{
    const double sr = 48000.0;
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, sr);

    const double f = 171.0 * sr / 8192.0; // on a bin of the 8192-point level
    const double amplitude = 0.5, a3 = 0.1;
    auto phase = std::make_shared<double> (0.0);
    auto tone = [phase, f, sr, amplitude]
    {
        const double x = amplitude * std::sin (*phase);
        *phase += 2.0 * pi * f / sr;
        return (float) x;
    };
    rig.run (4.0, tone, [a3] (float x)
        { return (float) (x + a3 * x * x * x); });

    const auto& r = engine->workingResult;
    EXPECT_FALSE (r.sineHarmonics);
    EXPECT_NEAR (r.fundamentalHz, f, 0.05);
    const double fundamental = amplitude + 0.75 * a3 * std::pow (amplitude, 3.0);
    EXPECT_NEAR (r.fundamentalDb, 20.0 * std::log10 (fundamental), 0.2);
    ASSERT_GE (r.harmonicDbc.size(), 2u);
    EXPECT_NEAR (r.harmonicHz[1], 3.0 * f, 0.2);
    EXPECT_NEAR (r.harmonicDbc[1], 20.0 * std::log10 (0.25 * a3 * std::pow (amplitude, 3.0) / fundamental), 1.0);
    EXPECT_LT (r.harmonicDbc[0], r.harmonicDbc[1] - 40.0); // no even harmonic
    ASSERT_GE (r.lineHz.size(), 3u);
    EXPECT_NEAR (r.lineHz[2], 3.0 * f, 0.2);
}

TEST (AnalysisEngineHarmonics, NoToneLeavesTheSentinels)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0);
    rig.run (2.0, whiteNoise (0.1, 2), [] (float x)
        { return x; });

    const auto& r = engine->workingResult;
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.fundamentalHz, 0.0f);
    EXPECT_EQ (r.fundamentalDb, -200.0f);
    EXPECT_TRUE (r.harmonicHz.empty());
    EXPECT_TRUE (r.lineHz.empty());
    EXPECT_FALSE (r.sineHarmonics);
    EXPECT_EQ (r.thdDb, -400.0f);
    EXPECT_EQ (r.sinadDb, 400.0f);
}
