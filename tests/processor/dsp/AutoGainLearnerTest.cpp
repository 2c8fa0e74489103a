/*
 * Feeds an AutoGainLearner seeded noise and checks which gain it finds, when it settles and what
 * it forgets on a reset. The learner compares the level before an element with the level after it,
 * and its gain steps towards cancelling the difference. For each block the order is feedInput, the
 * element's own gain, feedOutput, step, then isSettled. The caller keeps the gain, passes it into
 * step and stores what comes back. learn() runs this loop for one unit that learns throughout; the
 * tests for a paused learner and for a chain of two write it out.
 */
#include "processor/dsp/AutoGainLearner.h"

#include "processor/dsp/DspTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
// One block lasts 512 / 48000 s, about 10.7 ms, which is also the finest step in which a settle
// time can be measured here.
constexpr int blockSize = 512;

/** What the element under learning does to the block at a given time, in dB of gain. */
using ElementGainDb = std::function<double (double seconds)>;

struct LearnResult
{
    float gainDb = 0.0f;
    // Stays at -1 if the learner never settles, so a lower bound on it also fails for such a run.
    double firstSettledSeconds = -1.0;
    // Judged afresh on every block, so it shows the state after the last one, while
    // firstSettledSeconds keeps the first time even if the learner becomes unsettled again.
    bool settledAtEnd = false;
    bool inputReady = false;
};

struct LearnSetup
{
    ElementGainDb elementGainDb;
    int kind = readoutRms;
    float rangeDb = 24.0f;
    // Quick mode asks for less history: a steady signal settles after about 6 s instead of 20 s.
    bool quick = false;
    double seconds = 30.0;
    double inputLevelDb = -20.0; // -300: silence
};

std::unique_ptr<AutoGainLearner> makeLearner()
{
    auto learner = std::make_unique<AutoGainLearner>();
    learner->prepare (sampleRate);
    learner->reserve (blockSize);
    return learner;
}

/** One learning element as the engine runs it: input fed before the element, output after
    it and before the learned gain, then step and settle judgement. */
LearnResult learn (AutoGainLearner& learner, const LearnSetup& setup)
{
    juce::Random random (1234);
    juce::AudioBuffer<float> input (2, blockSize), output (2, blockSize);
    LearnResult result;
    // The cast drops a partial last block: 30 s is 2812.5 blocks, so 2812 are run.
    const auto numBlocks = (int) (setup.seconds * sampleRate / blockSize);

    for (int b = 0; b < numBlocks; ++b)
    {
        // Start time of the block. The element's gain is read once for it and held to its end.
        const auto t = b * blockSize / sampleRate;

        if (setup.inputLevelDb <= -200.0)
            input.clear();
        else
            dsptest::fillNoise (input, random, setup.inputLevelDb);

        learner.feedInput (input.getArrayOfReadPointers(), 2, blockSize, true);

        output.makeCopyOf (input, true);
        output.applyGain ((float) std::pow (10.0, setup.elementGainDb (t) / 20.0));
        learner.feedOutput (output.getArrayOfReadPointers(), 2, blockSize, true);

        // The learned gain goes back into step but is not applied to output, so a -6 dB element
        // keeps reading as -6 dB however far the gain has moved.
        result.gainDb = learner.step (result.gainDb, setup.kind, blockSize, true, setup.rangeDb);
        result.settledAtEnd = learner.isSettled (result.gainDb, setup.kind, setup.rangeDb, setup.quick);

        // b + 1 counts the audio consumed including this block: settling on b = 562 gives 563 *
        // 512 / 48000, about 6.005 s.
        if (result.settledAtEnd && result.firstSettledSeconds < 0.0)
            result.firstSettledSeconds = (b + 1) * blockSize / sampleRate;
    }

    result.inputReady = learner.isInputReady();
    return result;
}

ElementGainDb constantGain (double db)
{
    return [db] (double)
    { return db; };
}
} // namespace

TEST (AutoGainLearner, CompensatesAFixedGainInEveryReadoutWithinItsRange)
{
    struct Case
    {
        double elementDb;
        float rangeDb;
        float expectedDb;
    };

    // The expected gain is the negated element gain limited to +-range: 30 dB gives -24 with a
    // range of 24 but -30 with 36, and -20 dB gives 12 with a range of 12.
    const Case cases[]{
        {-6.0, 24.0f, 6.0f},
        {30.0, 24.0f, -24.0f}, // beyond the range: stops at its edge and settles there
        {30.0, 36.0f, -30.0f},
        {-20.0, 12.0f, 12.0f},
        {-3.0, 12.0f, 3.0f},
    };

    for (const auto& c : cases)
    {
        for (int kind : {readoutRms, readoutLufs, readoutPeak})
        {
            SCOPED_TRACE ("element " + juce::String (c.elementDb) + " dB, range " + juce::String (c.rangeDb) + ", kind " + juce::String (kind));
            auto learner = makeLearner();
            LearnSetup setup;
            setup.elementGainDb = constantGain (c.elementDb);
            setup.kind = kind;
            setup.rangeDb = c.rangeDb;
            // A normal run needs about 20 s of history and could not settle within the 12 s used
            // here.
            setup.quick = true;
            setup.seconds = 12.0;
            const auto r = learn (*learner, setup);

            EXPECT_NEAR (r.gainDb, c.expectedDb, 0.15f);
            // No tolerance here: the check above alone would accept a gain of 24.1 for a range of
            // 24.
            EXPECT_LE (std::abs (r.gainDb), c.rangeDb);
            EXPECT_TRUE (r.settledAtEnd);
        }
    }
}

TEST (AutoGainLearner, SteadySignalSettlesAfterTheHistoryTheModeRequires)
{
    struct Case
    {
        bool quick;
        double earliest, latest;
    };

    for (const auto& c : {Case{true, 6.0, 6.6}, Case{false, 20.0, 20.6}})
    {
        SCOPED_TRACE (c.quick ? "quick" : "normal");
        auto learner = makeLearner();
        LearnSetup setup;
        setup.elementGainDb = constantGain (-6.0);
        setup.quick = c.quick;
        // Running 2 s past the latest allowed time records a late settle as late instead of
        // missing it.
        setup.seconds = c.latest + 2.0;
        const auto r = learn (*learner, setup);

        EXPECT_GE (r.firstSettledSeconds, c.earliest);
        EXPECT_LE (r.firstSettledSeconds, c.latest);
        EXPECT_TRUE (r.settledAtEnd);
        EXPECT_NEAR (r.gainDb, 6.0f, 0.15f);
    }
}

TEST (AutoGainLearner, VaryingDifferenceSettlesOnlyOnceTheStabilityTestIsDropped)
{
    // The element's gain swings by +-2 dB over 5 s: no 4 s or 12 s stretch of history is
    // within 0.4 dB, so the learner waits for 10 s (quick) or 60 s (normal) of history.
    struct Case
    {
        bool quick;
        double earliest, seconds;
    };

    for (const auto& c : {Case{true, 10.0, 40.0}, Case{false, 60.0, 90.0}})
    {
        SCOPED_TRACE (c.quick ? "quick" : "normal");
        auto learner = makeLearner();
        LearnSetup setup;
        setup.elementGainDb = [] (double t)
        { return -6.0 + 2.0 * std::sin (2.0 * juce::MathConstants<double>::pi * t / 5.0); };
        setup.quick = c.quick;
        setup.seconds = c.seconds;
        // The final gain is not checked, because the right answer keeps moving between 4 and 8 dB.
        const auto r = learn (*learner, setup);

        EXPECT_GE (r.firstSettledSeconds, c.earliest);
        EXPECT_GT (r.firstSettledSeconds, 0.0) << "never settled";
    }
}

TEST (AutoGainLearner, SilentInputSettlesAfterFourSecondsWithItsGainUnchanged)
{
    auto learner = makeLearner();
    LearnSetup setup;
    setup.elementGainDb = constantGain (-6.0);
    setup.inputLevelDb = -300.0;
    setup.seconds = 5.0;
    const auto r = learn (*learner, setup);

    // With silence there is no level to compare, so the gain must stay exactly 0. It still has to
    // settle, or a chain like the one below would be held up at a silent unit.
    EXPECT_FALSE (r.inputReady);
    EXPECT_EQ (r.gainDb, 0.0f);
    // 4 s is exactly 375 blocks, and the bound is strict, so settling may first show after block
    // 376, at about 4.011 s.
    EXPECT_GT (r.firstSettledSeconds, 4.0);
    EXPECT_LT (r.firstSettledSeconds, 4.1);
    EXPECT_EQ (learner->getActiveCount(), 0);
}

TEST (AutoGainLearner, NotLearningFreezesTheGainAndKeepsTheWaitCountAtZero)
{
    auto learner = makeLearner();
    juce::Random random (7);
    juce::AudioBuffer<float> block (2, blockSize);

    // 200 blocks are about 2.1 s with a steady 6 dB drop, a difference the learner would act on if
    // it were learning.
    for (int b = 0; b < 200; ++b)
    {
        dsptest::fillNoise (block, random, -20.0);
        learner->feedInput (block.getArrayOfReadPointers(), 2, blockSize, false);
        block.applyGain (0.5f);
        learner->feedOutput (block.getArrayOfReadPointers(), 2, blockSize, false);
        EXPECT_EQ (learner->step (1.5f, readoutRms, blockSize, false, 24.0f), 1.5f);
    }

    EXPECT_EQ (learner->getWaitCount(), 0);
    EXPECT_EQ (learner->getNumHistoryPoints(), 0);
    EXPECT_FALSE (learner->isInputReady());
    EXPECT_FALSE (learner->isOutputReady());
    EXPECT_GT (learner->getInputMeter().rmsDb.load(), -30.0f); // the display still runs
}

TEST (AutoGainLearner, FullResetStartsANewRunFromNothing)
{
    auto learner = makeLearner();
    LearnSetup setup;
    setup.elementGainDb = constantGain (-6.0);
    setup.quick = true;
    setup.seconds = 8.0;
    // A reset proves something only if there is learned state to clear, so the test stops here if
    // the first run did not settle.
    ASSERT_TRUE (learn (*learner, setup).settledAtEnd);

    learner->fullReset();
    EXPECT_FALSE (learner->isInputReady());
    EXPECT_FALSE (learner->isOutputReady());
    EXPECT_EQ (learner->getWaitCount(), 0);
    EXPECT_EQ (learner->getActiveCount(), 0);
    EXPECT_EQ (learner->getNumHistoryPoints(), 0);
    // 6 dB is the gain the first run settled on; without its history the same question must now be
    // answered with no.
    EXPECT_FALSE (learner->isSettled (6.0f, readoutRms, 24.0f, true));

    // The new run learns the new element, not a mixture with the old one.
    setup.elementGainDb = constantGain (-12.0);
    const auto r = learn (*learner, setup);
    EXPECT_NEAR (r.gainDb, 12.0f, 0.15f);
}

TEST (AutoGainLearner, SequentialChainLearnsOneUnitAfterTheOther)
{
    // Two units in series, each learning only while every learning unit before it has
    // settled: the second must not move before the first has settled.
    auto first = makeLearner();
    auto second = makeLearner();
    juce::Random random (99);
    juce::AudioBuffer<float> input (2, blockSize), afterFirst (2, blockSize), afterSecond (2, blockSize);
    float gainFirst = 0.0f, gainSecond = 0.0f;
    double firstSettledAt = -1.0, secondMovedAt = -1.0;
    const auto numBlocks = (int) (40.0 * sampleRate / blockSize);

    for (int b = 0; b < numBlocks; ++b)
    {
        const auto t = (b + 1) * blockSize / sampleRate;
        // Starts as true for every block, so the first unit always learns; each later unit sees
        // the verdicts of the units before it from this same block.
        auto allSettled = true;
        dsptest::fillNoise (input, random, -20.0);

        // Unit 1: -6 dB, then its learned gain.
        const auto learnsFirst = allSettled;
        first->feedInput (input.getArrayOfReadPointers(), 2, blockSize, learnsFirst);
        afterFirst.makeCopyOf (input, true);
        afterFirst.applyGain (0.5f);
        first->feedOutput (afterFirst.getArrayOfReadPointers(), 2, blockSize, learnsFirst);
        gainFirst = first->step (gainFirst, readoutRms, blockSize, learnsFirst, 24.0f);
        const auto settledFirst = first->isSettled (gainFirst, readoutRms, 24.0f, true);
        allSettled = allSettled && settledFirst;
        // Applied only after feedOutput, so the first learner measures its element alone while the
        // second unit receives the compensated signal.
        afterFirst.applyGain (juce::Decibels::decibelsToGain (gainFirst));

        if (settledFirst && firstSettledAt < 0.0)
            firstSettledAt = t;

        // Unit 2: -3 dB on what unit 1 passes on.
        const auto learnsSecond = allSettled;
        second->feedInput (afterFirst.getArrayOfReadPointers(), 2, blockSize, learnsSecond);
        afterSecond.makeCopyOf (afterFirst, true);
        afterSecond.applyGain (juce::Decibels::decibelsToGain (-3.0f));
        second->feedOutput (afterSecond.getArrayOfReadPointers(), 2, blockSize, learnsSecond);
        gainSecond = second->step (gainSecond, readoutRms, blockSize, learnsSecond, 24.0f);

        if (learnsSecond)
            second->isSettled (gainSecond, readoutRms, 24.0f, true);

        // The exact comparison with 0 works because step returns the gain untouched while the unit
        // is not learning.
        if (gainSecond != 0.0f && secondMovedAt < 0.0)
            secondMovedAt = t;

        if (! learnsSecond)
        {
            EXPECT_EQ (second->getWaitCount(), 0);
        }
    }

    ASSERT_GT (firstSettledAt, 0.0);
    // Equality is allowed: the second unit steps in the same block in which the first one settles.
    // If it never moved, secondMovedAt is still -1 and this fails.
    EXPECT_GE (secondMovedAt, firstSettledAt);
    // A factor of 0.5 is -6.02 dB, hence 6.02 and not 6.
    EXPECT_NEAR (gainFirst, 6.02f, 0.15f);
    EXPECT_NEAR (gainSecond, 3.0f, 0.15f);
    EXPECT_TRUE (second->isSettled (gainSecond, readoutRms, 24.0f, true));
}

TEST (AutoGainLearner, HistoryHoldsAtMost65Seconds)
{
    auto learner = makeLearner();
    LearnSetup setup;
    setup.elementGainDb = constantGain (-6.0);
    // Longer than the 65 s limit, so the count has to stop at the maximum while blocks keep
    // arriving.
    setup.seconds = 70.0;
    learn (*learner, setup);
    EXPECT_EQ (learner->getNumHistoryPoints(), AutoGainLearner::maxHistoryPoints);
}

TEST (AutoGainLearner, StepIgnoresInvalidRangesAndGains)
{
    auto learner = makeLearner();
    LearnSetup setup;
    setup.elementGainDb = constantGain (-6.0);
    setup.seconds = 2.0;
    learn (*learner, setup);
    // Without a measured output, the unchanged gains below could simply mean that there was
    // nothing to learn from yet.
    ASSERT_TRUE (learner->isOutputReady());

    // The element still asks for +6 dB, so a result of exactly 0 shows that a zero, negative or
    // NaN range blocks the step altogether.
    EXPECT_EQ (learner->step (0.0f, readoutRms, blockSize, true, 0.0f), 0.0f);
    EXPECT_EQ (learner->step (0.0f, readoutRms, blockSize, true, -12.0f), 0.0f);
    EXPECT_EQ (learner->step (0.0f, readoutRms, blockSize, true, std::nanf ("")), 0.0f);

    // A NaN gain must not stick, since the caller passes each result back in. The step has to
    // recover to a finite value that already moves towards +6 dB.
    const auto fromNan = learner->step (std::nanf (""), readoutRms, blockSize, true, 24.0f);
    EXPECT_TRUE (std::isfinite (fromNan));
    EXPECT_GT (fromNan, 0.0f);
}
