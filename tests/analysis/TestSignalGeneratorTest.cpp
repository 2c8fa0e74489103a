#include "analysis/TestSignalGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<float> render (TestSignalGenerator& g, int kind, int count, double frequency = 1000.0, double levelDb = 0.0, double sweepSeconds = 10.0)
{
    std::vector<float> out ((size_t) count, 123.0f);
    for (int done = 0; done < count; done += 2048) // the owner's chunk size
        g.generate (kind, out.data() + done, std::min (2048, count - done), frequency, levelDb, sweepSeconds);
    return out;
}
} // namespace

TEST (TestSignalGenerator, SineStepIndexRoundsAndClamps)
{
    struct Case
    {
        double frequency, sampleRate;
        int step;
    };

    for (const auto& c : {Case{1000.0, 48000.0, 1365}, Case{1000.0, 44100.0, 1486}, Case{0.0, 48000.0, 1}, Case{0.2, 48000.0, 1},
             Case{-50.0, 48000.0, 1}, Case{24000.0, 48000.0, 32767}, Case{90000.0, 48000.0, 32767}, Case{1000.0, 0.0, 1486},
             Case{1000.0, -1.0, 1486}})
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz at " << c.sampleRate);
        EXPECT_EQ (TestSignalGenerator::sineStepIndex (c.frequency, c.sampleRate), c.step);
    }
}

// The sine sits exactly on its step: it repeats every 65536 samples and follows the table formula.
TEST (TestSignalGenerator, SineIsQuantisedAndPeriodic)
{
    TestSignalGenerator g;
    g.setSampleRate (48000.0);
    const auto out = render (g, testSignalSine, 2 * 65536, 1000.0, -6.0);
    EXPECT_EQ (g.getSineStep(), 1365);
    const double a = std::pow (10.0, -6.0 / 20.0);

    for (int i = 0; i < 65536; i += 97)
    {
        EXPECT_NEAR (out[(size_t) i], std::sin (2.0 * 3.14159265358979323846 * ((1365LL * i) % 65536) / 65536.0) * a, 1.0e-6);
        EXPECT_EQ (out[(size_t) i], out[(size_t) i + 65536]);
    }

    // A new frequency restarts the sine at phase 0.
    const auto next = render (g, testSignalSine, 4, 2000.0, 0.0);
    EXPECT_EQ (g.getSineStep(), 2731);
    EXPECT_EQ (next[0], 0.0f);
}

TEST (TestSignalGenerator, SweepPassLengthFadesAndRestart)
{
    TestSignalGenerator g;
    g.setSampleRate (48000.0);
    const int pass = 480000;
    const auto out = render (g, testSignalSweep, pass + 100, 0.0, 0.0, 10.0);

    float earlyPeak = 0.0f, laterPeak = 0.0f;
    for (int i = 0; i < 400; ++i)
        earlyPeak = std::max (earlyPeak, std::abs (out[(size_t) i]));
    for (int i = 2000; i < 6000; ++i)
        laterPeak = std::max (laterPeak, std::abs (out[(size_t) i]));

    EXPECT_LT (earlyPeak, 0.45f); // still fading in: 0.2 % of the pass is 960 samples
    EXPECT_GT (laterPeak, 0.99f);

    // The position reaches 1 within a sample or two of 480000; that sample is 0 and the next
    // pass starts again from phase 0 at 20 Hz.
    int zeroAt = -1;
    for (int i = pass - 3; i < pass + 3; ++i)
        if (out[(size_t) i] == 0.0f)
            zeroAt = i;
    ASSERT_GE (zeroAt, 0);
    EXPECT_NEAR (out[(size_t) zeroAt + 1], std::sin (2.0 * 3.14159265358979323846 * 20.0 / 48000.0) * (1.0 / 480000.0 / 0.002), 1.0e-6);

    // A duration of 0.5 s or less sweeps in 10 s as well.
    TestSignalGenerator a, b;
    a.setSampleRate (48000.0);
    b.setSampleRate (48000.0);
    EXPECT_EQ (render (a, testSignalSweep, 5000, 0.0, 0.0, 0.5), render (b, testSignalSweep, 5000, 0.0, 0.0, 10.0));
}

TEST (TestSignalGenerator, ImpulseTrainAtFullScale)
{
    TestSignalGenerator g;
    const auto out = render (g, testSignalImpulse, 3 * 16384 + 10);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i], i % 16384 == 0 ? 1.0f : 0.0f) << i;
}

// Noise has unit variance before the level; white is uniform within +-sqrt 3; pink falls with
// frequency; both repeat exactly after a reset.
TEST (TestSignalGenerator, NoiseLevelsAndRepeatability)
{
    TestSignalGenerator g;
    const auto white = render (g, testSignalWhite, 200000, 0.0, -20.0);
    double power = 0.0;
    for (float x : white)
    {
        power += (double) x * x;
        EXPECT_LE (std::abs (x), 0.1f * 1.7320509f);
    }
    EXPECT_NEAR (power / (double) white.size(), 0.01, 0.0003);

    g.reset();
    EXPECT_EQ (render (g, testSignalWhite, 200000, 0.0, -20.0), white);

    g.reset();
    const auto pink = render (g, testSignalPink, 65536);
    g.reset();
    EXPECT_EQ (render (g, testSignalPink, 65536), pink);

    // Pink: adjacent-sample correlation is strong, white's is not.
    double pinkLag = 0.0, pinkPower = 0.0;
    for (size_t i = 1; i < pink.size(); ++i)
    {
        pinkLag += (double) pink[i] * pink[i - 1];
        pinkPower += (double) pink[i] * pink[i];
    }
    EXPECT_GT (pinkLag / pinkPower, 0.5);
}

TEST (TestSignalGenerator, OtherKindsAreSilent)
{
    TestSignalGenerator g;
    for (int kind : {(int) testSignalNone, 7, -1})
    {
        const auto out = render (g, kind, 100);
        for (float x : out)
            EXPECT_EQ (x, 0.0f);
    }
}

// Changing kind keeps each signal's own state; reset brings every one back to its start.
TEST (TestSignalGenerator, ResetRestartsEverySignal)
{
    TestSignalGenerator g;
    g.setSampleRate (44100.0);
    const auto sine = render (g, testSignalSine, 1000);
    const auto sweep = render (g, testSignalSweep, 1000);
    render (g, testSignalImpulse, 77);
    g.reset();
    EXPECT_EQ (g.getSineStep(), 0);
    EXPECT_EQ (render (g, testSignalSine, 1000), sine);
    EXPECT_EQ (render (g, testSignalSweep, 1000), sweep);
    EXPECT_EQ (render (g, testSignalImpulse, 1)[0], 1.0f);
}
