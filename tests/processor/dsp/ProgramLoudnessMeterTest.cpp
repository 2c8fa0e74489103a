#include "processor/dsp/ProgramLoudnessMeter.h"

#include "processor/dsp/DspTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using dsptest::Segment;
using dsptest::SineProgramme;

namespace
{
constexpr double silence = -300.0;

struct Readings
{
    float momentary, shortTerm, integrated, truePeak, range;
    float maxMomentary = -1000.0f, maxShortTerm = -1000.0f;
    float minShortTermAfter3s = 1000.0f, maxShortTermAfter3s = -1000.0f;
};

Readings measure (double sampleRate, double frequencyHz, std::vector<Segment> segments, double phaseDegrees = 0.0, int blockSize = 512, double fadeInSeconds = 0.0)
{
    auto meter = std::make_unique<ProgramLoudnessMeter>();
    meter->prepare (sampleRate);
    SineProgramme programme (sampleRate, frequencyHz, std::move (segments), phaseDegrees);
    programme.setFadeIn (fadeInSeconds);
    Readings r{};

    dsptest::streamBlocks (programme, blockSize, [&] (float* const* ch, int n, int64_t position)
        {
            meter->process (ch, 2, n);
            r.maxMomentary = std::max (r.maxMomentary, meter->momentaryLufs.load());
            r.maxShortTerm = std::max (r.maxShortTerm, meter->shortTermLufs.load());

            if ((double) position > 3.1 * sampleRate)
            {
                r.minShortTermAfter3s = std::min (r.minShortTermAfter3s, meter->shortTermLufs.load());
                r.maxShortTermAfter3s = std::max (r.maxShortTermAfter3s, meter->shortTermLufs.load());
            } });

    r.momentary = meter->momentaryLufs;
    r.shortTerm = meter->shortTermLufs;
    r.integrated = meter->integratedLufs;
    r.truePeak = meter->truePeakDb;
    r.range = meter->loudnessRangeLu;
    return r;
}

// EBU Tech 3341, stereo 1 kHz sine cases: the integrated loudness must read -23.0 +-0.1 LUFS
// (the level-only cases also for M and S), at any sample rate the meter is designed for.
struct IntegratedCase
{
    const char* name;
    std::vector<Segment> segments;
    float expectedLufs;
    bool steady; // one level throughout: M and S must read it too
};

const std::vector<IntegratedCase> integratedCases{
    {"case1_minus23", {{20.0, -23.0}}, -23.0f, true},
    {"case2_minus33", {{20.0, -33.0}}, -33.0f, true},
    {"case3_relativeGate", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0f, false},
    {"case4_absoluteGate", {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}}, -23.0f, false},
    {"case5_levelSteps", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, -23.0f, false},
};

class ProgramIntegrated : public ::testing::TestWithParam<std::tuple<size_t, double>>
{
};
} // namespace

TEST_P (ProgramIntegrated, MatchesEbuCase)
{
    const auto& c = integratedCases[std::get<0> (GetParam())];
    const auto sampleRate = std::get<1> (GetParam());
    SCOPED_TRACE (c.name);

    const auto r = measure (sampleRate, 1000.0, c.segments);
    EXPECT_NEAR (r.integrated, c.expectedLufs, 0.1f);

    if (c.steady)
    {
        EXPECT_NEAR (r.momentary, c.expectedLufs, 0.1f);
        EXPECT_NEAR (r.shortTerm, c.expectedLufs, 0.1f);
    }
}

INSTANTIATE_TEST_SUITE_P (EbuTech3341, ProgramIntegrated,
    ::testing::Combine (::testing::Range<size_t> (0, 5), ::testing::Values (44100.0, 48000.0, 96000.0)));

TEST (ProgramLoudnessMeter, ShortTermStaysConstantOnPeriodicThreeSecondProgramme)
{
    // EBU Tech 3341 case 9: 1.34 s at -20 dBFS then 1.66 s at -30 dBFS, repeated; every
    // 3 s window holds the same energy, so S reads -23.0 +-0.1 from 3 s on.
    std::vector<Segment> segments;

    for (int i = 0; i < 20; ++i)
    {
        segments.push_back ({1.34, -20.0});
        segments.push_back ({1.66, -30.0});
    }

    const auto r = measure (48000.0, 1000.0, segments);
    EXPECT_NEAR (r.minShortTermAfter3s, -23.0f, 0.1f);
    EXPECT_NEAR (r.maxShortTermAfter3s, -23.0f, 0.1f);
}

TEST (ProgramLoudnessMeter, MaximaOfBurstsMatchTheirLevelWhateverTheirAlignment)
{
    // After EBU Tech 3341 cases 10 to 12: a 3 s burst gives its level as maximum S, a 0.4 s
    // burst as maximum M, within 0.1 LU, however the burst falls on the 10 ms sub-blocks.
    for (int step = 0; step < 20; ++step)
    {
        const auto offsetSeconds = 0.0005 * step;
        const auto level = -38.0 + step; // -38 .. -19 dBFS
        SCOPED_TRACE (step);

        const auto shortBurst = measure (48000.0, 1000.0, {{1.0 + offsetSeconds, silence}, {3.0, level}, {1.0, silence}});
        EXPECT_NEAR (shortBurst.maxShortTerm, (float) level, 0.1f);

        const auto momentaryBurst = measure (48000.0, 1000.0, {{1.0 + offsetSeconds, silence}, {0.4, -23.0}, {1.0, silence}});
        EXPECT_NEAR (momentaryBurst.maxMomentary, -23.0f, 0.1f);
    }
}

TEST (ProgramLoudnessMeter, TruePeakMatchesEbuCases)
{
    // EBU Tech 3341 cases 15 to 19, 48 kHz: sines sampled away from their peaks; the true
    // peak must read the sine's peak level within +0.2 / -0.4 dB. Each tone fades in over
    // 20 ms: a tone that starts with a step would read the interpolator's ringing instead.
    struct Case
    {
        double frequencyHz, phaseDegrees, levelDb;
    };

    const Case cases[]{
        {12000.0, 0.0, -6.0},
        {12000.0, 45.0, -6.0},
        {8000.0, 60.0, -6.0},
        {6000.0, 67.5, -6.0},
        {12000.0, 45.0, 3.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frequencyHz) + " Hz at " + juce::String (c.phaseDegrees) + " deg");
        const auto r = measure (48000.0, c.frequencyHz, {{1.0, c.levelDb}}, c.phaseDegrees, 512, 0.02);
        EXPECT_LE (r.truePeak, (float) c.levelDb + 0.2f);
        EXPECT_GE (r.truePeak, (float) c.levelDb - 0.4f);
    }
}

TEST (ProgramLoudnessMeter, FullScaleQuarterRateSineOffItsPeaksReadsZeroTruePeak)
{
    // Every sample is +-0.7071: the sample peak is -3 dB, the true peak 0 dBTP.
    const auto r = measure (48000.0, 12000.0, {{0.5, 0.0}}, 45.0, 512, 0.02);
    EXPECT_NEAR (r.truePeak, 0.0f, 0.2f);
}

TEST (ProgramLoudnessMeter, LoudnessRangeMatchesEbuCases)
{
    // EBU Tech 3342 cases 1 to 4 (stereo 1 kHz sine, 20 s segments): LRA within +-1 LU.
    struct Case
    {
        std::vector<double> levels;
        float expectedLu;
    };

    const Case cases[]{
        {{-20.0, -30.0}, 10.0f},
        {{-20.0, -15.0}, 5.0f},
        {{-40.0, -20.0}, 20.0f},
        {{-50.0, -35.0, -20.0, -35.0, -50.0}, 15.0f},
    };

    for (const auto& c : cases)
    {
        std::vector<Segment> segments;

        for (auto level : c.levels)
            segments.push_back ({20.0, level});

        SCOPED_TRACE (c.expectedLu);
        EXPECT_NEAR (measure (48000.0, 1000.0, segments).range, c.expectedLu, 1.0f);
    }
}

TEST (ProgramLoudnessMeter, PublishesMomentaryAfter400msAndShortTermAfter3s)
{
    auto meter = std::make_unique<ProgramLoudnessMeter>();
    meter->prepare (48000.0);
    SineProgramme programme (48000.0, 1000.0, {{4.0, -23.0}});

    dsptest::streamBlocks (programme, 480, [&] (float* const* ch, int n, int64_t position)
        {
            meter->process (ch, 2, n);
            const auto end = position + n;

            if (end < 19200)
                EXPECT_EQ (meter->momentaryLufs.load(), ProgramLoudnessMeter::notMeasured) << end;
            else
                EXPECT_NEAR (meter->momentaryLufs.load(), -23.0f, 0.1f) << end;

            if (end < 144000)
            {
                EXPECT_EQ (meter->shortTermLufs.load(), ProgramLoudnessMeter::notMeasured) << end;
                EXPECT_EQ (meter->loudnessRangeLu.load(), 0.0f) << end;
            }
            else
            {
                EXPECT_NEAR (meter->shortTermLufs.load(), -23.0f, 0.1f) << end;
            } });
}

TEST (ProgramLoudnessMeter, ResetClearsEveryFigure)
{
    auto meter = std::make_unique<ProgramLoudnessMeter>();
    meter->prepare (48000.0);
    SineProgramme programme (48000.0, 1000.0, {{4.0, -10.0}});
    dsptest::streamBlocks (programme, 512, [&] (float* const* ch, int n, int64_t)
        { meter->process (ch, 2, n); });
    ASSERT_GT (meter->integratedLufs.load(), -11.0f);

    meter->reset();
    EXPECT_EQ (meter->momentaryLufs.load(), ProgramLoudnessMeter::notMeasured);
    EXPECT_EQ (meter->shortTermLufs.load(), ProgramLoudnessMeter::notMeasured);
    EXPECT_EQ (meter->integratedLufs.load(), ProgramLoudnessMeter::notMeasured);
    EXPECT_EQ (meter->truePeakDb.load(), ProgramLoudnessMeter::notMeasured);
    EXPECT_EQ (meter->loudnessRangeLu.load(), 0.0f);

    // And it measures afresh: a quieter programme is not averaged with the old one.
    SineProgramme quieter (48000.0, 1000.0, {{4.0, -30.0}});
    dsptest::streamBlocks (quieter, 512, [&] (float* const* ch, int n, int64_t)
        { meter->process (ch, 2, n); });
    EXPECT_NEAR (meter->integratedLufs.load(), -30.0f, 0.1f);
    EXPECT_NEAR (meter->truePeakDb.load(), -30.0f, 0.2f);
}

TEST (ProgramLoudnessMeter, MeasuresWhatItIsGivenAtAnyBlockSize)
{
    // Block boundaries must not matter: sub-blocks and the true-peak history run across them.
    const std::vector<Segment> programme{{2.0, -30.0}, {3.0, -18.0}};
    const auto reference = measure (48000.0, 1000.0, programme, 0.0, 512);

    for (int blockSize : {1, 7, 480, 4097, 70000})
    {
        SCOPED_TRACE (blockSize);
        const auto r = measure (48000.0, 1000.0, programme, 0.0, blockSize);
        EXPECT_NEAR (r.integrated, reference.integrated, 1.0e-4f);
        EXPECT_NEAR (r.momentary, reference.momentary, 1.0e-4f);
        EXPECT_NEAR (r.shortTerm, reference.shortTerm, 1.0e-4f);
        EXPECT_NEAR (r.truePeak, reference.truePeak, 1.0e-4f);
    }
}

TEST (ProgramLoudnessMeter, MonoBlockCountsOneChannel)
{
    auto meter = std::make_unique<ProgramLoudnessMeter>();
    meter->prepare (0.0); // taken as 48 kHz
    SineProgramme programme (48000.0, 1000.0, {{5.0, -20.0}});
    juce::AudioBuffer<float> block (1, 512);

    while (auto n = programme.render (block.getArrayOfWritePointers(), 1, 512))
        meter->process (block.getArrayOfWritePointers(), 1, n);

    // One channel carries half the power of the same tone on two.
    EXPECT_NEAR (meter->integratedLufs.load(), -23.01f, 0.1f);
}
