/*
 * Feeds LoudnessMeter sines of known level and checks its two sets of figures: the running display
 * values rmsDb, loudnessLufs and peakDb, and the learning readouts from getLevel, whose loudness
 * is gated when there is gate capacity. makeMeter prepares a meter, run streams a programme into
 * process in a chosen mode, and the readings are compared with values worked out from the sine's
 * peak level. A meter has to be prepared before it measures anything, and its state carries on
 * from one run to the next until it is reset.
 */
#include "processor/dsp/LoudnessMeter.h"

#include "processor/dsp/DspTestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using dsptest::Segment;
using dsptest::SineProgramme;

namespace
{
// A gateCapacity of 0 gives a meter without a gate; ensureGateCapacity can add one later.
std::unique_ptr<LoudnessMeter> makeMeter (double sampleRate, int gateCapacity)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare (sampleRate, gateCapacity);
    return meter;
}

/** Streams a programme through a meter in one mode; channelsUsed 1 leaves the second channel silent. */
void run (LoudnessMeter& meter, SineProgramme& programme, int blockSize, int mode, int channelsUsed = 2)
{
    dsptest::streamBlocks (programme, blockSize, [&] (float* const* ch, int n, int64_t)
        {
            // Cleared in every block because render writes the tone to both channels each time.
            // The meter still gets two channels, one of them silent, which is not the same as a
            // mono call.
            if (channelsUsed == 1)
                juce::FloatVectorOperations::clear (ch[1], n);

            meter.process (ch, 2, n, mode); });
}
} // namespace

TEST (LoudnessMeter, DisplayReadsFullScaleSineOnOneAndTwoChannels)
{
    struct Case
    {
        int channels;
        float lufs, rmsDb;
    };

    // A full-scale sine has a mean square of 0.5, or -3.01 dB. RMS averages the channels, so one
    // silent channel gives 0.25 = -6.02 dB, whereas loudness sums them: 0.5 = -3.01 for one
    // channel and 1.0 = 0 for two.
    for (const auto& c : {Case{1, -3.01f, -6.02f}, Case{2, 0.0f, -3.01f}})
    {
        SCOPED_TRACE (c.channels);
        auto meter = makeMeter (48000.0, 0);
        SineProgramme programme (48000.0, 997.0, {{3.0, 0.0}});
        run (*meter, programme, 512, LoudnessMeter::displayOnly, c.channels);

        EXPECT_NEAR (meter->loudnessLufs.load(), c.lufs, 0.1f);
        EXPECT_NEAR (meter->rmsDb.load(), c.rmsDb, 0.05f);
        EXPECT_NEAR (meter->peakDb.load(), 0.0f, 0.03f);
    }
}

TEST (LoudnessMeter, SilenceReadsMinus120AndLeavesTheGateUntouched)
{
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (mode);
        auto meter = makeMeter (48000.0, 65536);
        // -300 is below the -200 limit of SineProgramme, so the samples are exact zeros and the
        // readings must equal the floor exactly.
        SineProgramme programme (48000.0, 1000.0, {{2.0, -300.0}});
        run (*meter, programme, 512, mode);

        EXPECT_EQ (meter->rmsDb.load(), LoudnessMeter::silenceDb);
        EXPECT_EQ (meter->loudnessLufs.load(), LoudnessMeter::silenceDb);
        EXPECT_EQ (meter->peakDb.load(), LoudnessMeter::silenceDb);
        // The gate has room here, yet silence must not make it valid in any mode.
        EXPECT_FALSE (meter->isGateValid());

        for (int kind : {readoutRms, readoutLufs, readoutPeak})
            EXPECT_EQ (meter->getLevel (kind), LoudnessMeter::silenceDb);
    }
}

TEST (LoudnessMeter, LearnerInputAdvancesOnlyOverBlocksWithSignal)
{
    auto meter = makeMeter (48000.0, 4096);
    SineProgramme tooQuiet (48000.0, 1000.0, {{1.0, -63.0}}); // mean square about -66 dB
    run (*meter, tooQuiet, 512, LoudnessMeter::learnerInput);
    EXPECT_FALSE (meter->isReady());
    EXPECT_FALSE (meter->hasSignal());
    EXPECT_EQ (meter->getLevel (readoutRms), LoudnessMeter::silenceDb);

    SineProgramme loud (48000.0, 1000.0, {{1.0, -20.0}});
    run (*meter, loud, 512, LoudnessMeter::learnerInput);
    ASSERT_TRUE (meter->isReady());
    // The order has to match the values of the readout constants, because the loop below uses kind
    // as the index.
    const float levels[]{meter->getLevel (readoutRms), meter->getLevel (readoutLufs), meter->getLevel (readoutPeak)};

    // Quiet blocks between phrases freeze the measurement instead of dragging it down.
    SineProgramme pause (48000.0, 1000.0, {{2.0, -70.0}});
    run (*meter, pause, 512, LoudnessMeter::learnerInput);

    for (int kind : {readoutRms, readoutLufs, readoutPeak})
        EXPECT_FLOAT_EQ (meter->getLevel (kind), levels[kind]) << kind;

    // A learner's output meter, by contrast, follows every block it is given.
    auto output = makeMeter (48000.0, 4096);
    SineProgramme phrase (48000.0, 1000.0, {{1.0, -20.0}, {2.0, -70.0}});
    run (*output, phrase, 512, LoudnessMeter::learnerOutput);
    // With the tone in only one of three seconds, a plain average over all blocks falls by 10
    // log10 (3) = 4.8 dB, clearly more than the 3 dB asked for.
    EXPECT_LT (output->getLevel (readoutRms), levels[readoutRms] - 3.0f);
}

TEST (LoudnessMeter, LearningReadoutsOfASteadyTone)
{
    auto meter = makeMeter (48000.0, 4096);
    SineProgramme programme (48000.0, 1000.0, {{6.0, -20.0}});
    run (*meter, programme, 512, LoudnessMeter::learnerOutput);

    EXPECT_TRUE (meter->isGateValid());
    // A sine of -20 dBFS peak has an RMS of -23.01 dB; summing two equal channels brings the
    // loudness back up by 3.01 to -20.
    EXPECT_NEAR (meter->getLevel (readoutRms), -23.01f, 0.05f);
    EXPECT_NEAR (meter->getLevel (readoutLufs), -20.0f, 0.1f);
    EXPECT_NEAR (meter->getLevel (readoutPeak), -20.0f, 0.05f);
    // Numbers that name no readout return the silence value.
    EXPECT_EQ (meter->getLevel (3), LoudnessMeter::silenceDb);
    EXPECT_EQ (meter->getLevel (-1), LoudnessMeter::silenceDb);
}

TEST (LoudnessMeter, GatedLoudnessMatchesEbuIntegratedCases)
{
    // EBU Tech 3341 cases 3 to 5 through the learner's gate: absolute gate at -70 LUFS,
    // relative gate 10 LU below; -23.0 +-0.1 LUFS.
    const std::vector<std::vector<Segment>> cases{
        {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}},
        {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
        {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}},
    };

    // First case: the mean over all 80 s is -24.2, which puts the relative gate at -34.2, so the
    // -36 parts drop out and -23 remains. In the second the -72 parts fall to the absolute gate.
    // In the third nothing is gated and the average of all parts is itself -23.0.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto meter = makeMeter (48000.0, 4096);
        SineProgramme programme (48000.0, 1000.0, cases[i]);
        run (*meter, programme, 512, LoudnessMeter::learnerOutput);
        // Without a valid gate the loudness readout would come from the smoothed power, and the
        // comparison would test the wrong figure.
        ASSERT_TRUE (meter->isGateValid());
        EXPECT_NEAR (meter->getLevel (readoutLufs), -23.0f, 0.1f);
    }
}

TEST (LoudnessMeter, ReadoutsDoNotDependOnTheBlockSize)
{
    // Blocks larger than any prepared size are measured in full too: the gate needs no
    // per-sample storage, so nothing is dropped and nothing grows.
    const std::vector<Segment> programme{{1.5, -30.0}, {2.5, -12.0}};

    auto measure = [&] (int blockSize)
    {
        auto meter = makeMeter (48000.0, 4096);
        SineProgramme p (48000.0, 1000.0, programme);
        run (*meter, p, blockSize, LoudnessMeter::learnerOutput);
        EXPECT_TRUE (meter->isGateValid());
        return std::array<float, 3>{meter->getLevel (readoutLufs), meter->rmsDb.load(), meter->loudnessLufs.load()};
    };

    const auto reference = measure (512);

    // The programme is 4 s long, so 192000 samples hand it over in a single call, while 70000
    // splits it into 70000, 70000 and 52000.
    for (int blockSize : {1, 7, 4097, 70000, 192000})
    {
        SCOPED_TRACE (blockSize);
        const auto r = measure (blockSize);

        for (size_t i = 0; i < r.size(); ++i)
            EXPECT_NEAR (r[i], reference[i], 1.0e-3f) << i;
    }
}

TEST (LoudnessMeter, WithoutGateCapacityLoudnessFallsBackToTheSmoothedPower)
{
    auto meter = makeMeter (48000.0, 0);
    EXPECT_FALSE (meter->hasGateCapacity());
    SineProgramme programme (48000.0, 1000.0, {{6.0, -20.0}});
    run (*meter, programme, 512, LoudnessMeter::learnerOutput);
    // The readout still has to be right while the gate is invalid, as it then comes from the
    // smoothed power.
    EXPECT_FALSE (meter->isGateValid());
    EXPECT_NEAR (meter->getLevel (readoutLufs), -20.0f, 0.1f);

    // Added without a reset, in the middle of a measurement; one more second of tone must be
    // enough to make the gate valid.
    meter->ensureGateCapacity (4096);
    EXPECT_TRUE (meter->hasGateCapacity());
    SineProgramme more (48000.0, 1000.0, {{1.0, -20.0}});
    run (*meter, more, 512, LoudnessMeter::learnerOutput);
    EXPECT_TRUE (meter->isGateValid());
    EXPECT_NEAR (meter->getLevel (readoutLufs), -20.0f, 0.1f);
}

TEST (LoudnessMeter, GateCapacityCanArriveWhileTheAudioThreadMeasures)
{
    // A plug-in installed while audio runs gets its learner's capacity on the message
    // thread; the audio thread must pick it up without a lock and without a torn gate.
    auto meter = makeMeter (48000.0, 0);
    std::atomic<bool> capacityGiven{false};

    std::thread audio ([&]
        {
            SineProgramme programme (48000.0, 1000.0, { { 30.0, -20.0 } });
            dsptest::streamBlocks (programme, 256, [&] (float* const* ch, int n, int64_t position)
                {
                    meter->process (ch, 2, n, LoudnessMeter::learnerOutput);

                    // Holds the audio thread after about half a second until the capacity is
                    // there. Blocks of 256 first pass 24000 at position 24064, so more than 29 s
                    // of the tone are certain to be measured with the gate, however the threads
                    // are scheduled.
                    while (position > 24000 && ! capacityGiven.load())
                        std::this_thread::yield();
                }); });

    // Gives the audio thread a chance to be measuring already when the capacity arrives; the
    // result does not depend on it.
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
    meter->ensureGateCapacity (4096);
    // Set only after ensureGateCapacity has returned, or the waiting thread could run on without a
    // gate.
    capacityGiven = true;
    // The thread uses meter and capacityGiven by reference, so it must end before the readings are
    // taken and the locals go away.
    audio.join();

    EXPECT_TRUE (meter->isGateValid());
    EXPECT_NEAR (meter->getLevel (readoutLufs), -20.0f, 0.1f);
}

TEST (LoudnessMeter, ResetsClearWhatTheySay)
{
    auto meter = makeMeter (48000.0, 4096);
    SineProgramme programme (48000.0, 1000.0, {{2.0, -10.0}});
    run (*meter, programme, 512, LoudnessMeter::learnerOutput);
    ASSERT_TRUE (meter->isReady());
    ASSERT_TRUE (meter->isGateValid());

    // Clears the learning readouts only, whereas reset further down also clears the display
    // values.
    meter->resetMeasurement();
    EXPECT_FALSE (meter->isReady());
    EXPECT_FALSE (meter->isGateValid());
    EXPECT_FALSE (meter->hasSignal());
    EXPECT_EQ (meter->getLevel (readoutLufs), LoudnessMeter::silenceDb);
    // The -10 dBFS tone has an RMS of -13.01 dB, so a reading above -14 shows that the display was
    // not cleared.
    EXPECT_GT (meter->rmsDb.load(), -14.0f); // the display keeps running

    meter->reset();
    EXPECT_EQ (meter->rmsDb.load(), LoudnessMeter::silenceDb);
    EXPECT_EQ (meter->loudnessLufs.load(), LoudnessMeter::silenceDb);
    EXPECT_EQ (meter->peakDb.load(), LoudnessMeter::silenceDb);

    // After a measurement reset the gate starts from nothing: a quieter tone is not mixed
    // with the louder one measured before.
    SineProgramme quieter (48000.0, 1000.0, {{2.0, -30.0}});
    run (*meter, quieter, 512, LoudnessMeter::learnerOutput);
    // Had the first tone stayed in the gate, equal lengths at -10 and -30 would average to about
    // -13.
    EXPECT_NEAR (meter->getLevel (readoutLufs), -30.0f, 0.1f);
}

TEST (LoudnessMeter, InvalidSampleRatesAreTakenAs48k)
{
    auto reference = makeMeter (48000.0, 4096);
    SineProgramme p (48000.0, 1000.0, {{1.0, -20.0}});
    run (*reference, p, 512, LoudnessMeter::learnerOutput);

    for (double rate : {0.0, -44100.0, std::nan (""), std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE (rate);
        auto meter = makeMeter (rate, 4096);
        // The tone is made at 48 kHz whatever rate the meter was given, so a meter that falls back
        // to 48 kHz runs the same arithmetic and must match the reference exactly.
        SineProgramme q (48000.0, 1000.0, {{1.0, -20.0}});
        run (*meter, q, 512, LoudnessMeter::learnerOutput);
        EXPECT_EQ (meter->getLevel (readoutLufs), reference->getLevel (readoutLufs));
        EXPECT_EQ (meter->rmsDb.load(), reference->rmsDb.load());
    }
}

TEST (LoudnessMeter, IgnoresEmptyAndUnpreparedCalls)
{
    LoudnessMeter unprepared;
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    // A single full-scale sample would read as 0 dB peak if the call were measured.
    block.setSample (0, 0, 1.0f);
    unprepared.process (block.getArrayOfReadPointers(), 2, 64, LoudnessMeter::learnerOutput);
    EXPECT_EQ (unprepared.peakDb.load(), LoudnessMeter::silenceDb);
    EXPECT_FALSE (unprepared.isReady());

    auto meter = makeMeter (48000.0, 4096);
    // No samples, no channels and no channel pointers: each call has to return before touching the
    // data or counting as a measurement.
    meter->process (block.getArrayOfReadPointers(), 2, 0, LoudnessMeter::learnerOutput);
    meter->process (block.getArrayOfReadPointers(), 0, 64, LoudnessMeter::learnerOutput);
    meter->process (nullptr, 2, 64, LoudnessMeter::learnerOutput);
    EXPECT_FALSE (meter->isReady());
    EXPECT_EQ (meter->peakDb.load(), LoudnessMeter::silenceDb);
}
