/*
 * Checks a splitter that divides stereo audio into bands, and the mid/side conversion a rack uses.
 * The splitter tests build their objects through makeConfig and makeSplitter, then look at buffer
 * sizes, latency or the sum of the bands. That sum is the yardstick for sound: added together, the
 * bands must give back the input delayed by getLatency() samples. The parameterised test runs two
 * splitters through one shared loop that imitates a rack changing its crossover while a tone
 * plays. The mid/side tests compare a round trip sample by sample.
 */
#include "processor/dsp/RackSplitter.h"
#include "processor/dsp/MidSide.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
FirCrossover::Configuration makeConfig (int bands, std::array<float, 4> hz, int taps, int phase)
{
    FirCrossover::Configuration c;
    c.bandCount = bands;
    c.crossoverHz = hz;
    c.taps = taps;
    c.phaseMode = phase;
    return c;
}

std::unique_ptr<RackSplitter> makeSplitter (int type, int capacity, const FirCrossover::Configuration& config = {})
{
    auto s = std::make_unique<RackSplitter>();
    s->configure (type, 48000.0, capacity, config);
    return s;
}

TEST (RackSplitter, ConfigureSizesWhatEachStageTypeUses)
{
    for (int type : {RackSplitter::multibandType, RackSplitter::midSideType, RackSplitter::simpleType, RackSplitter::parallelType})
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        auto s = makeSplitter (type, 300, makeConfig (4, {100, 1000, 5000, 0}, 1023, 0));

        EXPECT_EQ (s->getStageType(), type);
        EXPECT_EQ (s->getCapacity(), 300);
        EXPECT_FALSE (s->inUse.load());

        for (int b = 0; b < RackSplitter::numBandSlots; ++b)
        {
            EXPECT_EQ (s->getBandBuffer (b).getNumChannels(), 2);
            EXPECT_EQ (s->getBandBuffer (b).getNumSamples(), 300);
            EXPECT_EQ (s->getBandDelay (b).getMaxDelay(), 65535);
            EXPECT_EQ (s->getBandDelay (b).getNumChannels(), 2);
        }

        // Only the parallel type has the 16 branch buffers and a sum buffer; the other types must
        // leave both empty.
        const bool parallel = type == RackSplitter::parallelType;
        EXPECT_EQ (s->getNumBranchBuffers(), parallel ? 16 : 0);
        EXPECT_EQ (s->getSumBuffer().getNumSamples(), parallel ? 300 : 0);
        if (parallel)
            EXPECT_EQ (s->getBranchBuffer (15).getNumSamples(), 300);

        const bool multiband = type == RackSplitter::multibandType;
        // In phase mode 0 a filter of 1023 taps delays by (1023 - 1) / 2 = 511 samples, and one
        // partition of 256 comes on top, giving 767.
        EXPECT_EQ (s->getLatency(), multiband ? 256 + 511 : 0);
        if (multiband)
        {
            EXPECT_EQ (s->getBandCount(), 4);
            EXPECT_EQ (s->getCrossoverDelay(), 511);
            EXPECT_EQ (s->getPartitionLength(), 256);
        }
    }
}

// Mode 0 pays for half the filter plus a partition: (4095 - 1) / 2 + 256 = 2303. Mode 1 pays for
// the 256 alone with the same filter, and mode 2 reports 64, the number also passed as capacity.
TEST (RackSplitter, LatencyPerPhaseMode)
{
    EXPECT_EQ (makeSplitter (1, 64, makeConfig (3, {200, 2000, 0, 0}, 4095, 0))->getLatency(), 2303);
    EXPECT_EQ (makeSplitter (1, 64, makeConfig (3, {200, 2000, 0, 0}, 4095, 1))->getLatency(), 256);
    EXPECT_EQ (makeSplitter (1, 64, makeConfig (3, {200, 2000, 0, 0}, 2047, 2))->getLatency(), 64);
}

// Block lengths of 1, 511 and 97 repeat, so block edges keep shifting against the filter's
// partitions. The right channel carries the left one negated, which would expose swapped or mixed
// channels.
TEST (RackSplitter, SplittingInPlaceIntoTheBandBuffersAddsBackToTheDelayedInput)
{
    auto s = makeSplitter (RackSplitter::multibandType, 512, makeConfig (3, {300, 3000, 0, 0}, 1023, 1));
    const int latency = s->getLatency();
    juce::Random random (11);
    std::vector<float> history;
    double worst = 0.0;

    history.reserve (40 * 512);
    int64_t allocations = 0;

    for (int block = 0; block < 40; ++block)
    {
        const int n = block % 3 == 0 ? 1 : (block % 3 == 1 ? 511 : 97);
        auto& band0 = s->getBandBuffer (0);

        // The block lives in band buffer 0, which the split then overwrites.
        for (int i = 0; i < n; ++i)
        {
            const auto x = random.nextFloat() - 0.5f;
            band0.setSample (0, i, x);
            band0.setSample (1, i, -x);
        }

        for (int i = 0; i < n; ++i)
            history.push_back (band0.getSample (0, i));

        {
            testsupport::AllocationGuard guard;
            s->splitIntoBands (band0.getArrayOfReadPointers(), 2, n);
            allocations += guard.getCount();
        }

        for (int i = 0; i < n; ++i)
        {
            // Position of this sample in the whole run. In the second block history holds 1 + 511
            // samples, so t goes from 1 to 511; with a latency of 256, t = 300 is compared with
            // history[44] and anything before 256 with silence.
            const auto t = (int) history.size() - n + i;
            const double expected = t >= latency ? history[(size_t) (t - latency)] : 0.0;
            double left = 0.0, right = 0.0;
            for (int b = 0; b < 3; ++b)
            {
                left += s->getBandBuffer (b).getSample (0, i);
                right += s->getBandBuffer (b).getSample (1, i);
            }

            // The right input is the left negated, so its error is right + expected.
            worst = std::max ({worst, std::abs (left - expected), std::abs (right + expected)});
        }
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_LT (worst, 2.0e-6);
}

//==============================================================================
/** Runs a sine through the old splitter, then switches to the new one as a multiband rack
    does (with or without the crossfade); returns the largest step between consecutive
    samples of the summed bands. */
double largestStepThroughSwitch (RackSplitter& oldSplitter, RackSplitter& newSplitter, bool crossfade)
{
    constexpr double rate = 48000.0;
    constexpr double hz = 1000.0;
    constexpr int blockSize = 480;
    const int fadeLength = (int) (0.04 * rate);
    const int switchBlock = 20;

    // The tone peaks in the old splitter's output just before the switch.
    const auto omega = 2.0 * juce::MathConstants<double>::pi * hz / rate;
    // Solves omega * t + phase = pi / 2 for the last input sample the old splitter emits, t = 9600
    // - 1 - latency, so that a hard cut falls from the full 0.5.
    const auto phase = 0.5 * juce::MathConstants<double>::pi - omega * (double) (switchBlock * blockSize - 1 - oldSplitter.getLatency());

    juce::AudioBuffer<float> block (2, blockSize);
    int64_t t = 0;
    // Starts below zero so that the new splitter has run for its own latency before the fade
    // proper begins. With a latency of 2303 the fade branch runs for 9 blocks, at positions -2303
    // to 1537.
    int fadePos = -newSplitter.getLatency();
    float previous = 0.0f;
    double largest = 0.0;

    for (int b = 0; b < 60; ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++t)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, (float) (0.5 * std::sin (omega * (double) t + phase)));

        RackSplitter* current = b < switchBlock ? &oldSplitter : &newSplitter;
        current->splitIntoBands (block.getArrayOfReadPointers(), 2, blockSize);

        if (b >= switchBlock && crossfade && fadePos < fadeLength)
        {
            // The old splitter must keep getting the same input without a gap, or its share of the
            // fade would contain a jump of its own. The crossfade needs both splits of this block,
            // so it comes last; its result is read from the new splitter's bands.
            oldSplitter.splitIntoBands (block.getArrayOfReadPointers(), 2, blockSize);
            newSplitter.crossfadeFrom (oldSplitter, fadePos, fadeLength, blockSize);
            fadePos += blockSize;
        }

        for (int i = 0; i < blockSize; ++i)
        {
            float sum = 0.0f;
            for (int k = 0; k < current->getBandCount(); ++k)
                sum += current->getBandBuffer (k).getSample (0, i);

            // The first blocks hold the old crossover's own start from silence.
            if (b >= 10)
                largest = std::max (largest, (double) std::abs (sum - previous));

            // Updated in the skipped blocks too, so the first step measured, at sample 4800, has a
            // true neighbour.
            previous = sum;
        }
    }

    return largest;
}

struct SwitchCase
{
    const char* what;
    FirCrossover::Configuration from, to;
};

// gtest finds this overload through the struct's namespace and prints the label instead of raw
// bytes.
void PrintTo (const SwitchCase& c, std::ostream* os)
{
    *os << c.what;
}

class RackSplitterCrossoverChange : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P (RackSplitterCrossoverChange, CrossfadeFromThePreviousSplitterDoesNotClick)
{
    // A 0.5 sine at 1 kHz moves by at most 0.065 between samples.
    const double bound = 1.5 * 0.5 * 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
    const auto& c = GetParam();

    auto oldSplitter = makeSplitter (1, 480, c.from);
    auto newSplitter = makeSplitter (1, 480, c.to);
    EXPECT_LT (largestStepThroughSwitch (*oldSplitter, *newSplitter, true), bound);

    // Cutting over without the fade drops into the new crossover's silent start.
    oldSplitter = makeSplitter (1, 480, c.from);
    newSplitter = makeSplitter (1, 480, c.to);
    // bound is about 0.098, so the step has to exceed 0.39. Falling from the peak of 0.5 to near
    // silence does, which shows that the measurement can detect a click.
    EXPECT_GT (largestStepThroughSwitch (*oldSplitter, *newSplitter, false), 4.0 * bound);
}

INSTANTIATE_TEST_SUITE_P (Changes, RackSplitterCrossoverChange, ::testing::Values (SwitchCase{"crossover moved across the tone", makeConfig (3, {500, 5000, 0, 0}, 2047, 0), makeConfig (3, {2000, 8000, 0, 0}, 2047, 0)}, SwitchCase{"linear to dynamic phase", makeConfig (3, {500, 5000, 0, 0}, 4095, 0), makeConfig (3, {500, 5000, 0, 0}, 2047, 2)}, SwitchCase{"natural to linear phase, longer filter", makeConfig (4, {200, 900, 5000, 0}, 1023, 1), makeConfig (4, {200, 900, 5000, 0}, 8191, 0)}, SwitchCase{"from more bands to fewer", makeConfig (5, {100, 500, 2000, 8000}, 2047, 1), makeConfig (2, {3000, 0, 0, 0}, 2047, 1)}));

//==============================================================================
TEST (MidSide, EncodeThenDecodeIsTheIdentity)
{
    juce::Random random (5);
    const int n = 1001;
    std::vector<float> left (n), right (n), mid (n), side (n), outL (n), outR (n);

    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
        right[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
    }

    encodeMidSide (left.data(), right.data(), mid.data(), side.data(), n);
    // Bands are stereo, so decoding takes two mids and two sides; the mono results are passed
    // twice here. Left is mid + side and right is mid - side: 0.8 and 0.2 encode to 0.5 and 0.3,
    // then decode back.
    decodeMidSide (mid.data(), mid.data(), side.data(), side.data(), outL.data(), outR.data(), n);

    for (int i = 0; i < n; ++i)
    {
        ASSERT_NEAR (mid[(size_t) i], 0.5f * (left[(size_t) i] + right[(size_t) i]), 1.0e-7f);
        ASSERT_NEAR (outL[(size_t) i], left[(size_t) i], 2.0e-7f) << i;
        ASSERT_NEAR (outR[(size_t) i], right[(size_t) i], 2.0e-7f) << i;
    }

    // In place, as a rack does it on its own buffers.
    auto l = left, r = right;
    encodeMidSide (l.data(), r.data(), l.data(), r.data(), n);
    EXPECT_EQ (l, mid);
    EXPECT_EQ (r, side);
    // l is both mid inputs and the left output, so a sample must be read for both sides before it
    // is overwritten.
    decodeMidSide (l.data(), l.data(), r.data(), r.data(), l.data(), r.data(), n);
    EXPECT_EQ (l, outL);
    EXPECT_EQ (r, outR);
}

// The four inputs all differ, so a mix-up shows: right must be 0.5 + 0.375 = 0.875, while mid0 in
// its place would give 0.625.
TEST (MidSide, DecodeTakesEachChannelOfTheBandsApart)
{
    const float mid0 = 0.25f, mid1 = 0.5f, side0 = 0.125f, side1 = -0.375f;
    float left = 0.0f, right = 0.0f;
    decodeMidSide (&mid0, &mid1, &side0, &side1, &left, &right, 1);
    EXPECT_FLOAT_EQ (left, mid0 + side0);
    EXPECT_FLOAT_EQ (right, mid1 - side1);
}
} // namespace
