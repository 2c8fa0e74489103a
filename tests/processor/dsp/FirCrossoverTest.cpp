/*
 * Checks FirCrossover and the filter design function designCrossoverFir against known signals.
 * Parameter tables go through makeConfig into configure, split then streams noise or impulses
 * through process in uneven blocks, and magnitudeAt measures the collected band signals at single
 * frequencies. Tests read latency, taps, band count and crossover frequencies back from the
 * configured object, because clamping may have changed what was asked for. A crossover keeps
 * history between process calls, so a test that compares two runs has to call reset between them.
 */
#include "processor/dsp/FirCrossover.h"
#include "support/AllocationGuard.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <ostream>
#include <vector>

namespace
{
using Config = FirCrossover::Configuration;

// Only the first bands - 1 entries of hz are crossovers; the tables below fill the unused ones
// with 0.
Config makeConfig (int bands, std::array<float, 4> hz, int taps, float slope, int phase)
{
    Config c;
    c.bandCount = bands;
    c.crossoverHz = hz;
    c.taps = taps;
    c.slopeDbPerOctave = slope;
    c.phaseMode = phase;
    return c;
}

/** Every band's output, two channels each, for a whole stereo input. */
struct BandSignals
{
    // Indexed as bands[band][channel][sample].
    std::vector<std::array<std::vector<float>, 2>> bands;
};

/** Runs the input through the crossover in blocks whose lengths cycle through blockSizes. */
BandSignals split (FirCrossover& crossover, const std::array<std::vector<float>, 2>& input, const std::vector<int>& blockSizes)
{
    // Channel 0 sets the length for both, so the two input vectors must be equally long.
    const auto length = input[0].size();
    BandSignals out;
    out.bands.resize ((size_t) crossover.getBandCount());

    // Outputs get their full size before streaming, since process writes through raw pointers into
    // them. The latency is not compensated: output sample i belongs to the same moment as input
    // sample i, and a response still ringing when the input ends is cut off.
    for (auto& band : out.bands)
        for (auto& ch : band)
            ch.assign (length, 0.0f);

    size_t pos = 0;
    for (size_t b = 0; pos < length; ++b)
    {
        // The last block shrinks to what is left. With 20000 samples and the lengths 1, 7, 512, 3,
        // 256, 129, 64 (972 a round), 20 rounds cover 19440 samples, then 1 + 7 + 512 + 3 leave 37
        // for a block that would have been 256.
        const auto n = std::min ((size_t) blockSizes[b % blockSizes.size()], length - pos);
        const float* in[] = {input[0].data() + pos, input[1].data() + pos};
        std::vector<FirCrossover::ChannelPair> outputs;

        for (auto& band : out.bands)
            outputs.push_back ({band[0].data() + pos, band[1].data() + pos});

        crossover.process (in, 2, (int) n, outputs.data());
        pos += n;
    }

    return out;
}

// One generator fills channel 0 and then channel 1, so the channels differ while a given seed
// repeats the same signal. Samples lie within +-0.5.
std::array<std::vector<float>, 2> noise (size_t length, int seed)
{
    juce::Random random (seed);
    std::array<std::vector<float>, 2> v{std::vector<float> (length), std::vector<float> (length)};

    for (auto& ch : v)
        for (auto& x : ch)
            x = 0.5f * (random.nextFloat() * 2.0f - 1.0f);

    return v;
}

// Evaluates the Fourier sum of the response at one frequency, which need not fall on an FFT bin. A
// delay only turns the phase of the result, so a response can be passed with its latency still in
// front.
double magnitudeAt (const std::vector<float>& response, double hz, double sampleRate)
{
    const auto step = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / sampleRate);
    std::complex<double> phasor (1.0, 0.0), sum;

    for (size_t i = 0; i < response.size(); ++i)
    {
        // Stepping the phasor by multiplication gathers rounding error; an exact value every 512
        // samples keeps it from growing with the response length.
        if (i % 512 == 0)
            phasor = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / sampleRate * (double) i);

        sum += (double) response[i] * phasor;
        phasor *= step;
    }

    return std::abs (sum);
}

double toDb (double gain)
{
    // The floor turns a gain of zero into -240 dB instead of minus infinity.
    return 20.0 * std::log10 (std::max (1.0e-12, gain));
}

//==============================================================================
struct ClampCase
{
    // The input is sampleRate and in; the remaining fields are what the crossover must report
    // after configure.
    const char* what;
    double sampleRate;
    Config in;
    int bands, taps, phase;
    float slope;
    std::vector<float> hz; // the crossovers in use after clamping
    int latency;
};

// GoogleTest finds this overload through the namespace of its argument and uses it to show the
// parameter in failure messages, so it has to stay beside ClampCase.
void PrintTo (const ClampCase& c, std::ostream* os)
{
    *os << c.what;
}

class FirCrossoverClamping : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P (FirCrossoverClamping, ConfigurationIsLimitedAndLatencyFollows)
{
    const auto& c = GetParam();
    auto crossover = std::make_unique<FirCrossover>();
    crossover->configure (c.sampleRate, c.in, 512);
    const auto& got = crossover->getConfiguration();

    EXPECT_EQ (got.bandCount, c.bands);
    EXPECT_EQ (got.taps, c.taps);
    EXPECT_EQ (got.phaseMode, c.phase);
    EXPECT_FLOAT_EQ (got.slopeDbPerOctave, c.slope);
    // Guards the table itself: a case needs one expected frequency per boundary between bands.
    ASSERT_EQ ((int) c.hz.size(), c.bands - 1);

    for (size_t i = 0; i < c.hz.size(); ++i)
        EXPECT_NEAR (got.crossoverHz[i], c.hz[i], 1.0e-3f * c.hz[i]) << "crossover " << i;

    EXPECT_EQ (crossover->getLatency(), c.latency);
    // Partitions are the taps divided by the partition length, rounded up: at a length of 256,
    // 2047 taps need 2302 / 256 = 8 and 3 taps need 1.
    EXPECT_EQ (crossover->getNumPartitions(), (c.taps + crossover->getPartitionLength() - 1) / crossover->getPartitionLength());
}

// Expected latencies: phase 0 adds half the filter, (taps - 1) / 2, to 256, so 2047 taps give 256
// + 1023 and 4095 give 2303; phase 1 stays at 256 for any length and phase 2 at 64. Frequencies
// are spread upwards by 1.05, so 100, 100, 100 becomes 100, 105, 110.25, but the ceiling wins:
// 20000 x 1.05 = 21000 exceeds 0.95 x 22050 = 20947.5, so the upper three crossovers may end up
// equal.
INSTANTIATE_TEST_SUITE_P (Cases, FirCrossoverClamping, ::testing::Values (ClampCase{"1 band becomes 2", 48000.0, makeConfig (1, {1000, 2000, 3000, 4000}, 2047, 48, 0), 2, 2047, 0, 48, {1000}, 256 + 1023}, ClampCase{"7 bands become 5", 48000.0, makeConfig (7, {100, 1000, 5000, 10000}, 2047, 48, 1), 5, 2047, 1, 48, {100, 1000, 5000, 10000}, 256}, ClampCase{"even taps become odd", 48000.0, makeConfig (2, {1000, 0, 0, 0}, 2046, 48, 0), 2, 2047, 0, 48, {1000}, 256 + 1023}, ClampCase{"2 taps become 3", 48000.0, makeConfig (2, {1000, 0, 0, 0}, 2, 48, 0), 2, 3, 0, 48, {1000}, 257}, ClampCase{"dynamic phase keeps 2047 taps at most", 48000.0, makeConfig (2, {1000, 0, 0, 0}, 8191, 48, 2), 2, 2047, 2, 48, {1000}, 64}, ClampCase{"phase mode above 2 becomes 2", 48000.0, makeConfig (2, {1000, 0, 0, 0}, 1023, 48, 9), 2, 1023, 2, 48, {1000}, 64}, ClampCase{"slope 200 becomes 120", 48000.0, makeConfig (2, {1000, 0, 0, 0}, 1023, 200, 1), 2, 1023, 1, 120, {1000}, 256}, ClampCase{"slope 3 becomes 6", 48000.0, makeConfig (2, {1000, 0, 0, 0}, 1023, 3, 1), 2, 1023, 1, 6, {1000}, 256}, ClampCase{"NaN slope becomes the default", 48000.0, makeConfig (2, {1000, 0, 0, 0}, 1023, std::nanf (""), 1), 2, 1023, 1, 48, {1000}, 256}, ClampCase{"equal crossovers are spread by 1.05", 48000.0, makeConfig (4, {100, 100, 100, 0}, 2047, 48, 0), 4, 2047, 0, 48, {100, 105, 110.25f}, 256 + 1023}, ClampCase{"crossovers start at 10.5 Hz", 48000.0, makeConfig (3, {1, std::nanf (""), 0, 0}, 2047, 48, 0), 3, 2047, 0, 48, {10.5f, 11.025f}, 256 + 1023}, ClampCase{"30 kHz at 44.1 kHz becomes 0.95 x Nyquist", 44100.0, makeConfig (2, {30000, 0, 0, 0}, 2047, 48, 0), 2, 2047, 0, 48, {20947.5f}, 256 + 1023}, ClampCase{"spacing never pushes past 0.95 x Nyquist", 44100.0, makeConfig (5, {20000, 20000, 20000, 20000}, 1023, 48, 1), 5, 1023, 1, 48, {20000, 20947.5f, 20947.5f, 20947.5f}, 256}, ClampCase{"4095 taps in linear phase", 48000.0, makeConfig (3, {200, 2000, 0, 0}, 4095, 48, 0), 3, 4095, 0, 48, {200, 2000}, 2303}, ClampCase{"4095 taps in natural phase", 48000.0, makeConfig (3, {200, 2000, 0, 0}, 4095, 48, 1), 3, 4095, 1, 48, {200, 2000}, 256}));

//==============================================================================
struct SplitCase
{
    int phase, bands, taps;
    float slope;
    double sampleRate;
    std::array<float, 4> hz;
};

void PrintTo (const SplitCase& c, std::ostream* os)
{
    *os << "phase " << c.phase << ", " << c.bands << " bands, " << c.taps << " taps, " << c.slope << " dB/oct, " << c.sampleRate << " Hz";
}

class FirCrossoverSplit : public ::testing::TestWithParam<SplitCase>
{
protected:
    // Runs before each test, so every test starts with a newly configured crossover and no signal
    // history.
    void SetUp() override
    {
        const auto& c = GetParam();
        crossover = std::make_unique<FirCrossover>();
        crossover->configure (c.sampleRate, makeConfig (c.bands, c.hz, c.taps, c.slope, c.phase), 512);
    }

    /** Band responses to a unit impulse on channel 0 and -0.5 x that impulse on channel 1. */
    BandSignals impulseResponses()
    {
        // Long enough for the delay and the whole filter with two partitions to spare; a cut tail
        // would falsify the magnitudes measured from it. A latency of 1279, 2047 taps and a
        // partition length of 256 give 3838 samples.
        const auto length = (size_t) (crossover->getLatency() + crossover->getTaps() + 2 * crossover->getPartitionLength());
        std::array<std::vector<float>, 2> impulse{std::vector<float> (length), std::vector<float> (length)};
        // Different gain and sign on the two channels make swapped or mixed channels show up.
        impulse[0][0] = 1.0f;
        impulse[1][0] = -0.5f;
        return split (*crossover, impulse, {100, 1, 333});
    }

    std::unique_ptr<FirCrossover> crossover;
};

// The sum has to be a pure delay in every phase mode, not just for linear phase, even though
// single bands of the other modes shift the phase.
TEST_P (FirCrossoverSplit, BandsAddUpToTheInputDelayedByTheLatency)
{
    const auto input = noise (20000, 7);
    const auto out = split (*crossover, input, {1, 7, 512, 3, 256, 129, 64});
    const auto latency = (size_t) crossover->getLatency();
    double worst = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (size_t i = 0; i < input[0].size(); ++i)
        {
            double sum = 0.0;
            for (auto& band : out.bands)
                sum += band[(size_t) ch][i];

            // Before the latency has passed nothing may come out, so pre-echo counts as an error
            // too.
            const double expected = i >= latency ? input[(size_t) ch][i - latency] : 0.0;
            worst = std::max (worst, std::abs (sum - expected));
        }
    }

    EXPECT_LT (worst, 2.0e-6);
}

TEST_P (FirCrossoverSplit, EachBandMatchesItsStoredCurve)
{
    const auto sampleRate = GetParam().sampleRate;
    const auto responses = impulseResponses();

    for (int b = 0; b < crossover->getBandCount(); ++b)
    {
        SCOPED_TRACE ("band " + std::to_string (b));
        const auto& band = responses.bands[(size_t) b];
        const auto* curve = crossover->getBandCurve (b);
        // Stops here, since the loop below reads through the pointer.
        ASSERT_NE (curve, nullptr);

        for (size_t i = 0; i < band[0].size(); ++i)
            ASSERT_NEAR (band[1][i], -0.5f * band[0][i], 1.0e-6f) << "channel 1 differs at sample " << i;

        // Each point costs a pass over the whole response, so every third one is measured.
        for (int k = 0; k < FirCrossover::numCurvePoints; k += 3)
        {
            const auto hz = FirCrossover::getCurveFrequency (k, sampleRate);
            const auto measured = magnitudeAt (band[0], hz, sampleRate);

            // Deep in the stop band tiny rounding errors move the dB value a lot, so the
            // comparison changes to linear gain there. At -80 dB the gain is 1e-4, and the 2e-5
            // allowed is nearly 2 dB either way.
            if (curve[k] > -60.0f)
                EXPECT_NEAR (toDb (measured), curve[k], 0.005) << hz << " Hz";
            else
                EXPECT_NEAR (measured, std::pow (10.0, curve[k] / 20.0), 2.0e-5) << hz << " Hz";
        }
    }
}

// Only linear-phase bands are in phase at the crossover.
class FirCrossoverLinearSplit : public FirCrossoverSplit
{
};

// -6.02 dB is a gain of 0.5: two neighbours in phase at half gain each add up to one.
TEST_P (FirCrossoverLinearSplit, NeighboursCrossAtMinus6Db)
{
    const auto sampleRate = GetParam().sampleRate;
    const auto responses = impulseResponses();

    for (int j = 0; j < crossover->getBandCount() - 1; ++j)
    {
        // Taken from the configuration in use rather than from the test parameter, which clamping
        // may have moved.
        const auto hz = (double) crossover->getConfiguration().crossoverHz[(size_t) j];
        const auto below = toDb (magnitudeAt (responses.bands[(size_t) j][0], hz, sampleRate));
        const auto above = toDb (magnitudeAt (responses.bands[(size_t) j + 1][0], hz, sampleRate));
        EXPECT_NEAR (below, -6.02, 0.6) << "crossover " << j << " at " << hz << " Hz";
        EXPECT_NEAR (above, -6.02, 0.6) << "crossover " << j << " at " << hz << " Hz";
    }
}

// Compares for exact equality, so even the order of float additions inside the crossover must not
// depend on where blocks end. The first run passes all 6000 samples in one call, far more than the
// 512 given to configure.
TEST_P (FirCrossoverSplit, OutputDoesNotDependOnBlockSizes)
{
    const auto input = noise (6000, 3);
    const auto whole = split (*crossover, input, {6000});
    // Without this the tail of the first run would leak into the start of the second.
    crossover->reset();
    const auto pieces = split (*crossover, input, {1, 2, 255, 257, 31});

    for (size_t b = 0; b < whole.bands.size(); ++b)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (whole.bands[b][(size_t) ch], pieces.bands[b][(size_t) ch]) << "band " << b << " channel " << ch;
}

const std::vector<SplitCase> linearSplits{
    SplitCase{0, 2, 2047, 48, 48000.0, {1000, 0, 0, 0}},
    SplitCase{0, 3, 1023, 12, 44100.0, {300, 3000, 0, 0}},
    SplitCase{0, 4, 4095, 24, 96000.0, {200, 2000, 20000, 0}},
    SplitCase{0, 5, 8191, 96, 48000.0, {100, 500, 2000, 8000}}};

// Tests run only for instantiations of their own fixture class, so the linear cases are listed for
// both: here for the -6 dB test and below for the general ones.
INSTANTIATE_TEST_SUITE_P (Splits, FirCrossoverLinearSplit, ::testing::ValuesIn (linearSplits));
INSTANTIATE_TEST_SUITE_P (LinearSplits, FirCrossoverSplit, ::testing::ValuesIn (linearSplits));
// The last case asks for 8191 taps in phase mode 2, which are limited to 2047; the tests still
// hold because they use getTaps and getLatency.
INSTANTIATE_TEST_SUITE_P (MinimumPhaseSplits, FirCrossoverSplit, ::testing::Values (SplitCase{1, 2, 2047, 48, 48000.0, {1000, 0, 0, 0}}, SplitCase{1, 3, 1023, 36, 44100.0, {300, 3000, 0, 0}}, SplitCase{1, 5, 8191, 72, 48000.0, {100, 500, 2000, 8000}}, SplitCase{2, 2, 2047, 48, 48000.0, {1000, 0, 0, 0}}, SplitCase{2, 3, 1023, 24, 96000.0, {500, 5000, 0, 0}}, SplitCase{2, 5, 8191, 96, 44100.0, {150, 600, 2400, 9600}}));

//==============================================================================
TEST (FirCrossoverDesign, LowPassHasUnityDcMinus6DbAtCutoffAndTheSlopeAbove)
{
    for (bool minimumPhase : {false, true})
    {
        for (double slope : {24.0, 48.0})
        {
            SCOPED_TRACE (std::string (minimumPhase ? "minimum" : "linear") + " phase, " + std::to_string ((int) slope) + " dB/oct");
            // A fraction of the sample rate, which is why magnitudeAt gets a sample rate of 1
            // below. At 48 kHz it would be 960 Hz.
            const double cutoff = 0.02;
            const auto taps = designCrossoverFir (cutoff, 2047, slope, minimumPhase);
            ASSERT_EQ (taps.size(), 2047u);

            std::vector<float> response (taps.begin(), taps.end());
            EXPECT_NEAR (magnitudeAt (response, 0.0, 1.0), 1.0, 1.0e-6);
            EXPECT_NEAR (toDb (magnitudeAt (response, cutoff, 1.0)), -6.02, 0.3);
            // Four times the cutoff is two octaves up, so 48 dB per octave must have reached -96
            // dB, within 2 dB.
            EXPECT_NEAR (toDb (magnitudeAt (response, 4.0 * cutoff, 1.0)), -2.0 * slope, 2.0);
        }
    }
}

TEST (FirCrossoverDesign, LinearPhaseIsSymmetricAndMinimumPhaseIsFrontLoaded)
{
    const auto linear = designCrossoverFir (0.01, 1023, 48.0, false);
    for (size_t i = 0; i < linear.size(); ++i)
        ASSERT_NEAR (linear[i], linear[linear.size() - 1 - i], 1.0e-9) << i;

    // Of all filters with one magnitude, the minimum-phase one has the most energy up front.
    const auto minimum = designCrossoverFir (0.01, 1023, 48.0, true);
    // Share of the filter's energy that lies in its first count taps.
    auto earlyShare = [] (const std::vector<double>& taps, size_t count)
    {
        double total = 0.0, early = 0.0;
        for (size_t i = 0; i < taps.size(); ++i)
        {
            total += taps[i] * taps[i];
            early += i < count ? taps[i] * taps[i] : 0.0;
        }
        return early / total;
    };

    EXPECT_GT (earlyShare (minimum, 128), 0.9);
    EXPECT_GT (earlyShare (minimum, 512), 0.9999);
    // The linear filter is centred on tap 511, so its first 128 taps hold almost nothing.
    EXPECT_LT (earlyShare (linear, 128), 0.01);
}

TEST (FirCrossoverRealtime, ProcessAllocatesNothingForAnyBlockLength)
{
    for (int phase : {0, 1, 2})
    {
        auto crossover = std::make_unique<FirCrossover>();
        crossover->configure (48000.0, makeConfig (5, {100, 500, 2000, 8000}, 2047, 48, phase), 512);
        // Two channels for each of five bands: band b writes to channels 2b and 2b + 1.
        juce::AudioBuffer<float> in (2, 512), bands (10, 512);
        in.clear();
        in.setSample (0, 0, 1.0f);
        std::vector<FirCrossover::ChannelPair> outputs;
        for (int b = 0; b < 5; ++b)
            outputs.push_back ({bands.getWritePointer (2 * b), bands.getWritePointer (2 * b + 1)});

        // Created after the crossover, buffers and pointer list, whose allocations are allowed;
        // only the process calls below are to be counted.
        testsupport::AllocationGuard guard;
        for (int n : {1, 3, 511, 512, 64, 257, 1})
            crossover->process (in.getArrayOfReadPointers(), 2, n, outputs.data());

        // One channel only: the second is silence.
        crossover->process (in.getArrayOfReadPointers(), 1, 300, outputs.data());
        EXPECT_EQ (guard.getCount(), 0) << "phase " << phase;
    }
}

TEST (FirCrossoverRealtime, UnconfiguredCrossoverWritesSilence)
{
    FirCrossover crossover;
    std::vector<float> in (64, 1.0f);
    // Filled with 9 so that the zeros expected below must really have been written.
    std::vector<std::vector<float>> bands (3, std::vector<float> (64, 9.0f));
    const float* input[] = {in.data()};
    std::vector<FirCrossover::ChannelPair> outputs;
    // With a single input channel the second output pointer may be null and must not be written
    // to.
    for (auto& b : bands)
        outputs.push_back ({b.data(), nullptr});

    crossover.process (input, 1, 64, outputs.data());

    for (auto& b : bands)
        for (auto x : b)
            ASSERT_EQ (x, 0.0f);
}
} // namespace
