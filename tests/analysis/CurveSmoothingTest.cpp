#include "analysis/CurveSmoothing.h"

#include "analysis/AnalysisResult.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
AnalysisResult standardGrid (int points = AnalysisResult::gridPoints)
{
    AnalysisResult r;
    for (int i = 0; i < points; ++i)
    {
        r.freq.push_back ((float) (20.0 * std::pow (1000.0, i / (double) (points - 1))));
        r.mag.push_back (0.0f);
        r.coh.push_back (1.0f);
        r.reliability.push_back (1.0f);
    }
    return r;
}

// Half-width in points of the smoothing window, found from where a single spike spreads.
int spreadOfASpike (int smoothing)
{
    auto r = standardGrid();
    r.mag[240] = 10.0f;
    const auto out = CurveSmoothing::smoothCurve (r, smoothing);
    int reach = 0;
    for (int v = 1; v < 40; ++v)
        if (out[(size_t) (240 + v)] > 0.0f)
            reach = v;
    return reach;
}
} // namespace

TEST (CurveSmoothing, WindowWidthsOnTheStandardGrid)
{
    EXPECT_EQ (spreadOfASpike (1), 2);
    EXPECT_EQ (spreadOfASpike (2), 4);
    EXPECT_EQ (spreadOfASpike (3), 8);
    EXPECT_EQ (spreadOfASpike (7), 8); // clamped to 1/3 octave
}

TEST (CurveSmoothing, NothingToSmoothReturnsTheGainUnchanged)
{
    auto r = standardGrid();
    for (size_t i = 0; i < r.mag.size(); ++i)
        r.mag[i] = (float) std::sin ((double) i);

    EXPECT_EQ (CurveSmoothing::smoothCurve (r, 0), r.mag);
    EXPECT_EQ (CurveSmoothing::smoothCurve (r, -1), r.mag);

    auto small = standardGrid (7);
    small.mag[3] = 5.0f;
    EXPECT_EQ (CurveSmoothing::smoothCurve (small, 3), small.mag);

    auto oneUsable = r;
    for (auto& c : oneUsable.coh)
        c = 0.2f;
    oneUsable.coh[100] = 1.0f;
    EXPECT_EQ (CurveSmoothing::smoothCurve (oneUsable, 2), oneUsable.mag);

    auto shortCoherence = r;
    shortCoherence.coh.pop_back();
    EXPECT_EQ (CurveSmoothing::smoothCurve (shortCoherence, 2), r.mag);
}

TEST (CurveSmoothing, ReliablePointRule)
{
    auto r = standardGrid (10);
    r.coh[1] = 0.49f;
    r.reliability[2] = 0.25f;
    r.reliability[3] = 0.5f;
    EXPECT_TRUE (CurveSmoothing::isReliablePoint (r, 0));
    EXPECT_FALSE (CurveSmoothing::isReliablePoint (r, 1));
    EXPECT_FALSE (CurveSmoothing::isReliablePoint (r, 2));
    EXPECT_TRUE (CurveSmoothing::isReliablePoint (r, 3));
    EXPECT_FALSE (CurveSmoothing::isReliablePoint (r, 10));

    r.reliability.clear(); // a reference read from a state has no reliability curve
    EXPECT_TRUE (CurveSmoothing::isReliablePoint (r, 2));
}

// A linear ramp stays a ramp away from the ends; a dip of unreliable points is bridged by a
// straight line before the average, and unusable ends take the nearest usable value.
TEST (CurveSmoothing, UnreliablePointsAreBridged)
{
    auto r = standardGrid (100);
    for (int i = 0; i < 100; ++i)
        r.mag[(size_t) i] = (float) i;

    for (int i : {50, 51, 52})
    {
        r.mag[(size_t) i] = -60.0f;
        r.coh[(size_t) i] = 0.1f;
    }

    for (int i : {0, 1, 2, 97, 98, 99})
    {
        r.mag[(size_t) i] = -30.0f;
        r.reliability[(size_t) i] = 0.0f;
    }

    const auto out = CurveSmoothing::smoothCurve (r, 1);
    for (int i = 20; i < 80; ++i)
        EXPECT_NEAR (out[(size_t) i], (float) i, 1.0e-3) << i; // symmetric window on a straight line

    EXPECT_NEAR (out[0], 3.0f, 1.0f); // the bridged ends hold 3 and 96 before smoothing
    EXPECT_NEAR (out[99], 96.0f, 1.0f);
    EXPECT_GT (out[0], 2.9f);
}
