#include "processor/dsp/AutoGainLearner.h"
#include "processor/dsp/CrossfadeDelay.h"
#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/ProgramLoudnessMeter.h"

#include "processor/dsp/DspTestSignals.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <memory>

// Everything the audio thread calls on the meters, the learners and the delays, at several
// rates and block sizes (1, odd, and larger than any prepared size), must not allocate.

namespace
{
struct RealtimeCase
{
    double sampleRate;
    int blockSize;
};

// Printed field by field: the struct's padding bytes are never initialised.
void PrintTo (const RealtimeCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, " << c.blockSize << " samples";
}

class DspRealtime : public ::testing::TestWithParam<RealtimeCase>
{
protected:
    void SetUp() override
    {
        const auto [rate, n] = GetParam();
        block.setSize (2, n);
        juce::Random random (42);
        dsptest::fillNoise (block, random, -12.0);
    }

    /** Enough blocks to close sub-blocks, 400 ms gating blocks, 3 s windows and history points. */
    int blocksFor (double seconds) const
    {
        return juce::jmax (1, (int) (seconds * GetParam().sampleRate / GetParam().blockSize));
    }

    juce::AudioBuffer<float> block;
};
} // namespace

TEST_P (DspRealtime, LoudnessMeterAllocatesNothing)
{
    const auto [rate, n] = GetParam();

    // Gate capacity given, and never given (a learner meter of a unit that holds no
    // plug-in): neither path may allocate.
    for (int capacity : {65536, 0})
    {
        auto meter = std::make_unique<LoudnessMeter>();
        meter->prepare (rate, capacity);
        const auto blocks = blocksFor (1.5);

        testsupport::AllocationGuard guard;

        for (int mode : {LoudnessMeter::displayOnly, LoudnessMeter::learnerInput, LoudnessMeter::learnerOutput})
            for (int b = 0; b < blocks; ++b)
                meter->process (block.getArrayOfReadPointers(), 2, n, mode);

        meter->process (block.getArrayOfReadPointers(), 1, n, LoudnessMeter::learnerOutput);
        float sink = 0.0f;

        for (int kind : {0, 1, 2, 3})
            sink += meter->getLevel (kind);

        meter->resetMeasurement();
        meter->reset();

        EXPECT_EQ (guard.getCount(), 0) << "capacity " << capacity;
        EXPECT_TRUE (std::isfinite (sink));
    }
}

TEST_P (DspRealtime, ProgramLoudnessMeterAllocatesNothing)
{
    const auto [rate, n] = GetParam();
    auto meter = std::make_unique<ProgramLoudnessMeter>();
    meter->prepare (rate);
    const auto blocks = blocksFor (3.5);

    testsupport::AllocationGuard guard;

    for (int b = 0; b < blocks; ++b)
        meter->process (block.getArrayOfReadPointers(), 2, n);

    meter->reset();
    meter->process (block.getArrayOfReadPointers(), 1, n);

    EXPECT_EQ (guard.getCount(), 0);
}

TEST_P (DspRealtime, AutoGainLearnerAllocatesNothing)
{
    const auto [rate, n] = GetParam();
    auto learner = std::make_unique<AutoGainLearner>();
    learner->prepare (rate);
    learner->reserve (n);
    const auto blocks = blocksFor (1.2);
    float gain = 0.0f;

    testsupport::AllocationGuard guard;

    for (bool learning : {true, false, true})
    {
        for (int b = 0; b < blocks; ++b)
        {
            learner->feedInput (block.getArrayOfReadPointers(), 2, n, learning);
            learner->feedOutput (block.getArrayOfReadPointers(), 2, n, learning);
            gain = learner->step (gain, b % 3, n, learning, 24.0f);
            learner->isSettled (gain, b % 3, 24.0f, b % 2 == 0);
        }
    }

    learner->fullReset();
    learner->reset();

    EXPECT_EQ (guard.getCount(), 0);
}

TEST_P (DspRealtime, CrossfadeDelayAllocatesNothing)
{
    const auto [rate, n] = GetParam();
    juce::ignoreUnused (rate);
    CrossfadeDelay delay;
    delay.allocate (8192);
    auto grown = CrossfadeDelay::makeStorage (65536);
    CrossfadeDelay successor;
    successor.allocate (65536);

    testsupport::AllocationGuard guard;

    for (int b = 0; b < 20; ++b)
    {
        delay.setTargetDelay ((b * 397) % 9000);
        delay.process (block, n);
    }

    // The swap itself, as the message thread does it under the owner's busy word.
    delay.swapStorage (grown, 65536);
    delay.setTargetDelay (40000);
    delay.process (block, n);

    // A replacement that takes the ring over, as a new splitter's band delay does.
    successor.takeOver (delay);
    successor.process (block, n);

    EXPECT_EQ (guard.getCount(), 0);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, DspRealtime,
    ::testing::Values (RealtimeCase{44100.0, 1}, RealtimeCase{44100.0, 512}, RealtimeCase{48000.0, 7},
        RealtimeCase{48000.0, 4096}, RealtimeCase{96000.0, 333}, RealtimeCase{96000.0, 70000}));
