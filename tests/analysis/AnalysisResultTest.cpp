/*
 * Checks AnalysisResult against synthetic measurements whose answers are known in advance. Most
 * tests take a flat-magnitude, constant-coherence result from pureDelay, alter some of its
 * vectors, then compare the delay fit, the delay-compensated copy or the mean coherence with
 * hand-worked values. The fit is tested both directly, with an explicit threshold, and through
 * withoutPureDelay, which reports the fit it used through a pointer.
 */
#include "analysis/AnalysisResult.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A measured pure delay: the display grid at 48 kHz with a linear phase.
AnalysisResult pureDelay (double samples, double offsetDegrees, float coherence)
{
    AnalysisResult r;
    r.valid = r.signalPresent = true;
    r.sampleRate = 48000.0;
    const double fmax = 20000.0;

    for (int i = 0; i < AnalysisResult::gridPoints; ++i)
    {
        // Logarithmic spacing: i = 0 gives 20 Hz and i = 479 gives 20 kHz.
        const double f = 20.0 * std::pow (fmax / 20.0, i / 479.0);
        r.freq.push_back ((float) f);
        // Phase is in degrees and left unwrapped, so it stays a straight line over frequency: 48
        // samples at 1000 Hz give -360.
        r.ph.push_back ((float) (-360.0 * f * samples / 48000.0 + offsetDegrees));
        // Group delay is in milliseconds, so 48 samples at 48 kHz give 1.
        r.gd.push_back ((float) (samples / 48.0));
        r.coh.push_back (coherence);
        r.mag.push_back (0.0f);
    }

    return r;
}
} // namespace

TEST (AnalysisResult, DefaultsAreTheNotMeasuredSentinels)
{
    const AnalysisResult r;
    EXPECT_FALSE (r.valid);
    EXPECT_EQ (r.sampleRate, 44100.0);
    EXPECT_EQ (r.thdDb, -400.0f);
    EXPECT_EQ (r.thdnDb, -400.0f);
    EXPECT_EQ (r.sinadDb, 400.0f);
    EXPECT_EQ (r.noiseDb, -400.0f);
    EXPECT_EQ (r.fundamentalDb, -200.0f);
    EXPECT_EQ (r.aliasTotalDb, -200.0f);
    EXPECT_EQ (r.meanCoherence(), -1.0f);
    EXPECT_FALSE (r.fitPureDelay (0.5).found);

    PureDelayFit fit;
    // Set beforehand so that the check below proves a failed fit overwrites the caller's struct.
    fit.found = true;
    const auto copy = r.withoutPureDelay (&fit);
    EXPECT_FALSE (fit.found);
    EXPECT_EQ (fit.delaySeconds, 0.0);
    EXPECT_TRUE (copy.ph.empty());
}

TEST (AnalysisResult, CopiesAreDeep)
{
    auto a = pureDelay (10.0, 0.0, 1.0f);
    AnalysisResult b;
    b = a;
    b.mag[3] = 7.0f;
    b.aliasOrder.push_back (3);
    EXPECT_EQ (a.mag[3], 0.0f);
    EXPECT_TRUE (a.aliasOrder.empty());
    const AnalysisResult c (b);
    EXPECT_EQ (c.mag[3], 7.0f);
}

TEST (AnalysisResult, FitsAndRemovesAPureDelay)
{
    const auto r = pureDelay (48.0, 0.0, 1.0f);
    const auto fit = r.fitPureDelay (0.9);
    ASSERT_TRUE (fit.found);
    // The slope is -0.36 degrees per Hz; divided by -360 that is 0.001 s, or 48 samples.
    EXPECT_NEAR (fit.slopeDegreesPerHz, -360.0 * 48.0 / 48000.0, 1.0e-6);
    EXPECT_NEAR (fit.delaySamples, 48.0, 1.0e-3);
    EXPECT_NEAR (fit.delaySeconds, 0.001, 1.0e-8);
    EXPECT_EQ (fit.offsetDegrees, 0.0);

    PureDelayFit used;
    const auto excess = r.withoutPureDelay (&used);
    ASSERT_TRUE (used.found);
    for (size_t i = 0; i < excess.ph.size(); ++i)
    {
        EXPECT_NEAR (excess.ph[i], 0.0, 0.01);
        EXPECT_NEAR (excess.gd[i], 0.0, 1.0e-5);
    }
}

TEST (AnalysisResult, OffsetIsTheNearestMultipleOf360)
{
    struct Case
    {
        double intercept, offset;
    };

    // For example, -545 / 360 is about -1.51, which rounds to -2 turns, hence -720.
    for (const auto& c : {Case{350.0, 360.0}, Case{-170.0, 0.0}, Case{190.0, 360.0}, Case{-545.0, -720.0}})
    {
        SCOPED_TRACE (c.intercept);
        const auto fit = pureDelay (20.0, c.intercept, 1.0f).fitPureDelay (0.9);
        ASSERT_TRUE (fit.found);
        EXPECT_EQ (fit.offsetDegrees, c.offset);
    }
}

// Coherence between 0.5 and 0.9 needs the second pass; below 0.5 nothing fits and the copy is unchanged.
TEST (AnalysisResult, FitFallsBackToTheLowerThreshold)
{
    auto medium = pureDelay (30.0, 0.0, 0.7f);
    for (int i = 0; i < 5; ++i)
        medium.coh[(size_t) i] = 0.1f; // the five lowest points are never used anyway
    EXPECT_FALSE (medium.fitPureDelay (0.9).found);
    PureDelayFit used;
    // No threshold is passed here, so the retry at the lower one happens inside withoutPureDelay.
    const auto excess = medium.withoutPureDelay (&used);
    ASSERT_TRUE (used.found);
    EXPECT_NEAR (used.delaySamples, 30.0, 1.0e-3);
    EXPECT_NEAR (excess.ph[200], 0.0, 0.01);

    const auto poor = pureDelay (30.0, 0.0, 0.4f);
    // The struct still holds the successful fit from above, so this also shows that stale results
    // are cleared.
    const auto same = poor.withoutPureDelay (&used);
    EXPECT_FALSE (used.found);
    EXPECT_EQ (same.ph, poor.ph);
    EXPECT_EQ (same.gd, poor.gd);
}

TEST (AnalysisResult, MeanCoherenceCountsAudiblePointsOnly)
{
    auto r = pureDelay (0.0, 0.0, 0.8f);
    for (int j = 0; j < AnalysisResult::spectrumPoints; ++j)
    {
        // Runs from 20 Hz to 22 kHz on its own grid, so spectrum and coherence points do not share
        // indices.
        r.spectrumHz.push_back ((float) (20.0 * std::pow (1100.0, j / 1399.0)));
        r.spectrumDb.push_back (-150.0f);
    }

    EXPECT_EQ (r.meanCoherence(), -1.0f); // nothing audible

    // Audible above 1 kHz only, where the coherence is out of range on both sides.
    for (int j = 0; j < AnalysisResult::spectrumPoints; ++j)
        if (r.spectrumHz[(size_t) j] >= 1000.0f)
            r.spectrumDb[(size_t) j] = -60.0f;

    for (size_t i = 0; i < r.coh.size(); ++i)
        if (r.freq[i] >= 1000.0f)
            r.coh[i] = i % 3 == 0 ? 2.0f : (i % 3 == 1 ? -0.5f : 0.5f);

    EXPECT_NEAR (r.meanCoherence(), 0.5f, 0.02f); // unclamped it would read 0.67

    // The data stays intact, so the flag alone must bring back the sentinel.
    r.signalPresent = false;
    EXPECT_EQ (r.meanCoherence(), -1.0f);
}
