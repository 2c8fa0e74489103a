#include "processor/LatencyMeasurement.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

using namespace latencymeasure;

TEST (LatencyMeasurement, SearchLengthFollowsTheReportedLatencyWithinItsBounds)
{
    struct Case
    {
        int reported, current, expected;
    };
    for (const auto& c : {Case{0, 0, 16384}, Case{2000, 0, 16384}, Case{0, 5000, 23192}, Case{100000, 0, 262144}, Case{-5, 0, 16384}})
        EXPECT_EQ (searchLength (c.reported, c.current), c.expected) << c.reported << "," << c.current;
}

TEST (LatencyMeasurement, TheLagIsTheEarliestStrongPeak)
{
    const auto x = makePinkNoise (4800);
    const auto delayed = [&] (int lag, float gain)
    {
        std::vector<float> y (x.size() + 2048, 0.0f);
        for (size_t i = 0; i < x.size(); ++i)
            y[i + (size_t) lag] += gain * x[i];
        return y;
    };

    EXPECT_EQ (findLagByCrossCorrelation (x, delayed (0, 1.0f), 2000), 0);
    EXPECT_EQ (findLagByCrossCorrelation (x, delayed (37, -0.5f), 2000), 37); // polarity does not matter
    EXPECT_EQ (findLagByCrossCorrelation (x, std::vector<float> (6000, 0.0f), 2000), -1); // silence

    // An echo just as strong later on: the earlier one is the latency.
    auto echo = delayed (100, 1.0f);
    const auto later = delayed (900, 1.0f);
    for (size_t i = 0; i < echo.size(); ++i)
        echo[i] += later[i];
    EXPECT_EQ (findLagByCrossCorrelation (x, echo, 2000), 100);

    EXPECT_EQ (findLagByCrossCorrelation ({}, x, 10), -1);
    EXPECT_EQ (findLagByCrossCorrelation (x, x, -1), -1);
}

TEST (LatencyMeasurement, RealPluginsMeasureTheirOwnDelay)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;

    auto gain = testsupport::PluginHost::load (QVTESTGAIN_BUNDLE, error, rate, block);
    ASSERT_NE (gain, nullptr) << error;
    EXPECT_EQ (measureLatency (*gain, rate, block, searchLength (0, 0), {}), 0);

    auto delay = testsupport::PluginHost::load (QVTESTLATENCY_BUNDLE, error, rate, block);
    ASSERT_NE (delay, nullptr) << error;
    const int declared = delay->getLatencySamples();
    ASSERT_GT (declared, 0);
    EXPECT_EQ (measureLatency (*delay, rate, block, searchLength (declared, declared), {}), declared);

    // A stop request ends the measurement without a result.
    int blocks = 0;
    EXPECT_EQ (measureLatency (*delay, rate, block, searchLength (declared, declared), [&] { return ++blocks > 3; }), -1);
}
