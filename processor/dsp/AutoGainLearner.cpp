/*
 * Meters the level before and after an element and turns the difference into a gain in dB. Input
 * is fed first, because both the output meter's mode and the history depend on the state it
 * leaves. The smoothed gain itself is held by the caller, who passes it to step() and isSettled(),
 * while the wait, active and history counts decide when learning may end.
 */
#include "processor/dsp/AutoGainLearner.h"

#include <algorithm>
#include <cmath>

namespace
{
// A negative, NaN or infinite range becomes 0, which pins the gain to 0 dB and keeps the lower
// bound of std::clamp from exceeding the upper one.
float sanitiseRange (float rangeDb) noexcept
{
    return rangeDb > 0.0f && std::isfinite (rangeDb) ? rangeDb : 0.0f;
}
} // namespace

void AutoGainLearner::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);
    // Runs after the rate is stored, since reset() derives the half-second length from it.
    fullReset();
}

void AutoGainLearner::reserve (int blockSize)
{
    const auto samples = std::max (blockSize, minimumReserve);
    inputMeter.ensureGateCapacity (samples);
    outputMeter.ensureGateCapacity (samples);
}

void AutoGainLearner::fullReset() noexcept
{
    inputMeter.resetMeasurement();
    outputMeter.resetMeasurement();
    waitCount = 0;
    activeCount = 0;
    reset();
}

void AutoGainLearner::reset() noexcept
{
    // Points are written before they are read, so emptying is a count: the engine resets
    // every learner of the chain within one block when a learning run starts.
    numPoints = 0;
    samplesCounted = 0;
    halfSecondLength = std::max (1, (int) std::lround (0.5 * sampleRate));
}

void AutoGainLearner::feedInput (const float* const* channels, int numChannels, int numSamples, bool learning) noexcept
{
    if (! learning)
    {
        waitCount = 0;
        inputMeter.process (channels, numChannels, numSamples, LoudnessMeter::displayOnly);
        return;
    }

    if (! inputMeter.isReady())
        waitCount += numSamples;

    inputMeter.process (channels, numChannels, numSamples, LoudnessMeter::learnerInput);

    if (inputMeter.hasSignal())
        activeCount += numSamples;

    // Runs before this block's feedOutput(), so a point pairs the new input level with the output
    // level of the previous block.
    addHistoryPoint (numSamples);
}

void AutoGainLearner::feedOutput (const float* const* channels, int numChannels, int numSamples, bool learning) noexcept
{
    const auto mode = learning && inputMeter.hasSignal() ? LoudnessMeter::learnerOutput : LoudnessMeter::displayOnly;
    outputMeter.process (channels, numChannels, numSamples, mode);
}

void AutoGainLearner::addHistoryPoint (int numSamples) noexcept
{
    // Counted over both channels, whatever the block carries, so a point is half a second.
    samplesCounted += 2 * (int64_t) std::max (0, numSamples);

    if (samplesCounted < 2 * (int64_t) halfSecondLength)
        return;

    if (numPoints < maxHistoryPoints)
    {
        const auto bothReady = inputMeter.isReady() && outputMeter.isReady();

        for (int kind = 0; kind < numKinds; ++kind)
            history[(size_t) kind][(size_t) numPoints] = bothReady ? inputMeter.getLevel (kind) - outputMeter.getLevel (kind) : 0.0f;

        ++numPoints;
    }

    // The excess is dropped, so points fall on block ends: at 48 kHz with blocks of 512, one comes
    // every 47 blocks (24064 samples).
    samplesCounted = 0;
}

float AutoGainLearner::getDifference (int kind, float rangeDb) const noexcept
{
    return std::clamp (inputMeter.getLevel (kind) - outputMeter.getLevel (kind), -rangeDb, rangeDb);
}

float AutoGainLearner::step (float currentGainDb, int kind, int numSamples, bool learning, float rangeDb) const noexcept
{
    if (! learning || ! inputMeter.isReady() || ! outputMeter.isReady())
        return currentGainDb;

    const auto range = sanitiseRange (rangeDb);
    const auto gain = std::isfinite (currentGainDb) ? currentGainDb : 0.0f;
    const auto target = getDifference (kind, range);
    // The exponential makes the speed independent of the block size. 512 samples at 48 kHz give
    // about 0.042, so a gain of 0 moves about 0.25 dB towards a target of 6.
    const auto follow = 1.0 - std::exp (-(double) std::max (0, numSamples) / (0.25 * sampleRate));
    return std::clamp ((float) (gain + (target - gain) * follow), -range, range);
}

bool AutoGainLearner::isSettled (float currentGainDb, int kind, float rangeDb, bool quick) const noexcept
{
    // No signal to learn from for 4 s: nothing will change, so do not hold the others up.
    if (! inputMeter.isReady() && (double) waitCount > 4.0 * sampleRate)
        return true;

    if ((double) activeCount < 6.0 * sampleRate)
        return false;

    if (kind < 0 || kind >= numKinds)
        return false;

    const auto coveredSeconds = numPoints * 0.5;

    // Once 10 s (quick) or 60 s are covered, the spread no longer matters. Before that, the last 8
    // points (4 s) or 24 points (12 s) must lie within 0.4 dB. The minimum cover of 12 or 40
    // points keeps first inside the history.
    if (coveredSeconds < (quick ? 10.0 : 60.0))
    {
        if (coveredSeconds < (quick ? 6.0 : 20.0))
            return false;

        const auto& points = history[(size_t) kind];
        const auto numStable = quick ? 8 : 24;
        const auto first = points.begin() + (numPoints - numStable);
        const auto [lowest, highest] = std::minmax_element (first, points.begin() + numPoints);

        if (*highest - *lowest > 0.4f)
            return false;
    }

    if (! inputMeter.isReady() || ! outputMeter.isReady())
        return false;

    // The target is limited to the range as in step(), so a gain held at the limit can still count
    // as settled.
    return std::abs (getDifference (kind, sanitiseRange (rangeDb)) - currentGainDb) < 0.15f;
}
