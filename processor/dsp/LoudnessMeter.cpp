/*
 * Turns each audio block into display levels and, for a gain learner, slower learning levels, in
 * one filtered pass over the samples. process() sets the decay factors and decides whether the
 * gate hears the block, measureBlock() fills a BlockSums and the peak arrays, and process() then
 * blends those sums with the smoothed values kept from earlier blocks. Display values go out
 * through atomics, while learning values stay in plain members that getLevel() converts to
 * decibels on request. prepare() must come first, since a sample rate of 0 makes process() return
 * at once.
 */
#include "processor/dsp/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double lufsOffset = -0.691;

float powerToDb (double power) noexcept
{
    // The cut-off of 1.0e-12 is exactly -120 dB, so the floor joins the curve without a step, and
    // log10 never sees zero.
    return power <= 1.0e-12 ? LoudnessMeter::silenceDb : (float) (10.0 * std::log10 (power));
}

float amplitudeToDb (double amplitude) noexcept
{
    return amplitude <= 1.0e-6 ? LoudnessMeter::silenceDb : (float) (20.0 * std::log10 (amplitude));
}

double sumOfSquares (const float* const* channels, int numChannels, int numSamples) noexcept
{
    double sum = 0.0;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            sum += (double) channels[ch][i] * (double) channels[ch][i];

    return sum;
}

// -60 dB of mean square: below this a learner's input is taken as silence.
bool isSignal (double sumOfSquares, int numChannels, int numSamples) noexcept
{
    const auto mean = sumOfSquares / ((double) numChannels * (double) numSamples);
    // A mean square of 1.0e-6 is the -60 dB threshold; the first test keeps log10 away from zero,
    // and a NaN mean fails it and counts as silence.
    return mean > 1.0e-12 && 10.0 * std::log10 (mean) > -60.0;
}
} // namespace

// Lives for one block and starts from zero; the history stays in the meter's smoothed members and
// is blended in afterwards. a300, a2 and a15 are decay factors per sample.
struct LoudnessMeter::BlockSums
{
    double x2 = 0.0;               // over the channels
    double z2 = 0.0;               // over the channels
    double shortX2[maxChannels]{}; // one-pole sums, 300 ms
    double shortZ2[maxChannels]{};
    double longX2[maxChannels]{}; // one-pole sums, 2 s
    double longZ2[maxChannels]{};
    double largest[maxChannels]{};
    double a300 = 0.0, a2 = 0.0, a15 = 0.0;
};

void LoudnessMeter::prepare (double newSampleRate, int largestBlock)
{
    // Zero, negative, NaN and infinite rates all become 48000, so the decay exponents never divide
    // by zero.
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    kWeighting.prepare (sampleRate);
    gate.prepare (sampleRate);

    if (largestBlock > 0)
        ensureGateCapacity (largestBlock);

    reset();
}

void LoudnessMeter::ensureGateCapacity (int numSamples)
{
    // The gate takes each sample's energy as it is computed, so its only storage is the
    // histogram: once that exists, no block size makes it allocate.
    if (numSamples > 0)
        gate.ensureHistogram();
}

void LoudnessMeter::reset() noexcept
{
    kWeighting.reset();
    heldPeak = 0.0;
    std::fill (std::begin (displayPeak), std::end (displayPeak), 0.0);
    displayMeanSquare = 0.0;
    displayPower = 0.0;
    resetMeasurement();

    rmsDb.store (silenceDb, std::memory_order_relaxed);
    loudnessLufs.store (silenceDb, std::memory_order_relaxed);
    peakDb.store (silenceDb, std::memory_order_relaxed);
}

// Leaves the K-weighting state and the display values alone, so the visible meter runs on
// undisturbed while a learner starts again.
void LoudnessMeter::resetMeasurement() noexcept
{
    ready = false;
    smoothedMeanSquare = 0.0;
    smoothedPower = 0.0;
    smoothedPeak = 0.0;
    std::fill (std::begin (learningPeak), std::end (learningPeak), 0.0);
    // The snapshot must go too, or the next inactive block would copy the old peaks back into
    // learningPeak.
    std::fill (std::begin (learningPeakSnapshot), std::end (learningPeakSnapshot), 0.0);
    signalPresent = false;
    gate.reset();
}

template <int NumChannels>
void LoudnessMeter::measureBlock (const float* const* channels, int numSamples, bool feedGate, BlockSums& sums) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        double energy = 0.0;

        for (int ch = 0; ch < NumChannels; ++ch)
        {
            const auto x = (double) channels[ch][i];
            const auto z = kWeighting.processSample (ch, x);
            const auto x2 = x * x;
            const auto z2 = z * z;
            const auto ax = std::abs (x);

            energy += z2;
            sums.x2 += x2;
            sums.z2 += z2;
            // Weights recent samples most, so process() can add the history once per block with
            // the result of a one-pole filter run per sample. With a factor of 0.5 and squares 1,
            // 1 the sum goes 1, 1.5; scaled by 1 - 0.5 that is 0.75, plus 0.25 of a previous mean
            // of 1 gives 1.
            sums.shortX2[ch] = sums.shortX2[ch] * sums.a300 + x2;
            sums.shortZ2[ch] = sums.shortZ2[ch] * sums.a300 + z2;
            sums.longX2[ch] = sums.longX2[ch] * sums.a2 + x2;
            sums.longZ2[ch] = sums.longZ2[ch] * sums.a2 + z2;
            sums.largest[ch] = std::max (sums.largest[ch], ax);
            displayPeak[ch] = std::max (displayPeak[ch] * sums.a15, ax);
            learningPeak[ch] = std::max (learningPeak[ch] * sums.a2, ax);
        }

        if (feedGate)
            gate.addSample (energy);
    }
}

// Stereo, the common case: both channels share each instruction.
template <>
void LoudnessMeter::measureBlock<2> (const float* const* channels, int numSamples, bool feedGate, BlockSums& sums) noexcept
{
    using Stereo = KWeightingFilter::Stereo;
    const auto maxOf = [] (Stereo a, Stereo b) noexcept { return a > b ? a : b; };

    // The filter state and running values are held in locals during the loop; they must be written
    // back below, or the next block would resume from old state.
    auto state = kWeighting.loadStereo();
    Stereo x2Sum {}, z2Sum {};
    Stereo shortX2 { sums.shortX2[0], sums.shortX2[1] }, shortZ2 { sums.shortZ2[0], sums.shortZ2[1] };
    Stereo longX2 { sums.longX2[0], sums.longX2[1] }, longZ2 { sums.longZ2[0], sums.longZ2[1] };
    Stereo largest { sums.largest[0], sums.largest[1] };
    Stereo display { displayPeak[0], displayPeak[1] }, learning { learningPeak[0], learningPeak[1] };
    // Adding a scalar to a zero pair puts the same factor in both lanes.
    const Stereo a300 = Stereo {} + sums.a300, a2 = Stereo {} + sums.a2, a15 = Stereo {} + sums.a15;
    const float* left = channels[0];
    const float* right = channels[1];

    for (int i = 0; i < numSamples; ++i)
    {
        const Stereo x { (double) left[i], (double) right[i] };
        const auto z = kWeighting.processStereo (state, x);
        const auto x2 = x * x;
        const auto z2 = z * z;
        const auto ax = x < 0.0 ? -x : x;

        x2Sum += x2;
        z2Sum += z2;
        shortX2 = shortX2 * a300 + x2;
        shortZ2 = shortZ2 * a300 + z2;
        longX2 = longX2 * a2 + x2;
        longZ2 = longZ2 * a2 + z2;
        largest = maxOf (largest, ax);
        display = maxOf (display * a15, ax);
        learning = maxOf (learning * a2, ax);

        if (feedGate)
            gate.addSample (z2[0] + z2[1]);
    }

    kWeighting.storeStereo (state);
    // The plain sums started at zero here and are added, whereas the decayed sums were loaded from
    // the struct and are assigned; adding those would count their start values twice.
    sums.x2 += x2Sum[0] + x2Sum[1];
    sums.z2 += z2Sum[0] + z2Sum[1];
    for (int c = 0; c < 2; ++c)
    {
        sums.shortX2[c] = shortX2[c];
        sums.shortZ2[c] = shortZ2[c];
        sums.longX2[c] = longX2[c];
        sums.longZ2[c] = longZ2[c];
        sums.largest[c] = largest[c];
        displayPeak[c] = display[c];
        learningPeak[c] = learning[c];
    }
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples, int mode) noexcept
{
    // A rejected block changes nothing: the published values, the learning state and hasSignal()
    // all keep their last result.
    if (numSamples < 1 || channels == nullptr || numChannels < 1 || sampleRate <= 0.0)
        return;

    const auto numCh = std::min (numChannels, maxChannels);

    for (int ch = 0; ch < numCh; ++ch)
        if (channels[ch] == nullptr)
            return;

    BlockSums sums;
    // At 48000 Hz this is exp(-1/14400), so a sample's weight falls to 1/e after 14400 samples, or
    // 300 ms.
    sums.a300 = std::exp (-1.0 / (0.3 * sampleRate));
    sums.a2 = std::exp (-1.0 / (2.0 * sampleRate));
    sums.a15 = std::exp (-1.0 / (1.5 * sampleRate));

    // Whether a learner's input block carries signal decides whether the gate hears it, so
    // that is known before the samples are weighted: no per-sample buffer is ever needed.
    auto feedGate = false;
    double inputSumX2 = 0.0;

    if (mode == learnerInput)
    {
        inputSumX2 = sumOfSquares (channels, numCh, numSamples);
        feedGate = isSignal (inputSumX2, numCh, numSamples) && gate.hasHistogram();
    }
    else if (mode == learnerOutput)
    {
        feedGate = gate.hasHistogram();
    }

    if (numCh == 2)
        measureBlock<2> (channels, numSamples, feedGate, sums);
    else
        measureBlock<1> (channels, numSamples, feedGate, sums);

    // Reuses the sum that decided the gate, so signalPresent below reaches the same verdict; the
    // sum from measureBlock() adds in another order and could round to the other side of the
    // threshold.
    if (mode == learnerInput)
        sums.x2 = inputSumX2;

    // Display values.
    const auto decay300 = std::pow (sums.a300, (double) numSamples);
    double shortX2 = 0.0, shortZ2 = 0.0;

    for (int ch = 0; ch < numCh; ++ch)
    {
        shortX2 += sums.shortX2[ch];
        shortZ2 += sums.shortZ2[ch];
        // Lifts the peak back to the block's largest sample, which may have decayed since it
        // occurred, so a long block still shows its full peak.
        displayPeak[ch] = std::max (displayPeak[ch], sums.largest[ch]);
    }

    // RMS is averaged over the channels while loudness power is summed: the same signal in two
    // channels leaves RMS unchanged but raises loudness by about 3 dB.
    displayMeanSquare = (1.0 - sums.a300) * shortX2 / (double) numCh + decay300 * displayMeanSquare;
    displayPower = (1.0 - sums.a300) * shortZ2 + decay300 * displayPower; // channel powers add

    heldPeak = displayPeak[0];

    for (int ch = 1; ch < numCh; ++ch)
        heldPeak = std::max (heldPeak, displayPeak[ch]);

    const auto loudness = powerToDb (displayPower);
    rmsDb.store (powerToDb (displayMeanSquare), std::memory_order_relaxed);
    // Silence skips the offset, which would otherwise take -120 to -120.691; the outer maximum
    // holds levels just above the floor to the same limit.
    loudnessLufs.store (loudness <= silenceDb ? silenceDb : std::max (silenceDb, loudness + (float) lufsOffset), std::memory_order_relaxed);
    peakDb.store (amplitudeToDb (heldPeak), std::memory_order_relaxed);

    signalPresent = isSignal (sums.x2, numCh, numSamples);

    // The learning measurement advances only over active blocks.
    if (mode != learnerOutput && ! (mode == learnerInput && signalPresent))
    {
        // measureBlock() has already decayed and updated learningPeak for this block, so the
        // values from the last active block are put back; otherwise pauses would lower the learned
        // peak.
        std::copy (std::begin (learningPeakSnapshot), std::end (learningPeakSnapshot), std::begin (learningPeak));
        return;
    }

    if (ready)
    {
        const auto decay2 = std::pow (sums.a2, (double) numSamples);
        double longX2 = 0.0, longZ2 = 0.0, peak = 0.0;

        for (int ch = 0; ch < numCh; ++ch)
        {
            longX2 += sums.longX2[ch];
            longZ2 += sums.longZ2[ch];
            peak = std::max (peak, learningPeak[ch]);
        }

        // The same blend as for the display, over 2 s. Inactive blocks never reach it, so the time
        // constant counts active audio only.
        smoothedMeanSquare = (1.0 - sums.a2) * longX2 / (double) numCh + decay2 * smoothedMeanSquare;
        smoothedPower = decay2 * smoothedPower + (1.0 - sums.a2) * longZ2;
        smoothedPeak = peak;
        std::copy (std::begin (learningPeak), std::end (learningPeak), std::begin (learningPeakSnapshot));
    }
    else
    {
        // The first active block seeds the values with its plain means, so a reading is usable at
        // once instead of climbing from zero over 2 s.
        smoothedMeanSquare = sums.x2 / ((double) numCh * (double) numSamples);
        smoothedPower = sums.z2 / (double) numSamples;
        smoothedPeak = 0.0;

        for (int ch = 0; ch < maxChannels; ++ch)
        {
            // Channels absent from this block are set to zero, so no older peak lingers in them if
            // a later block has more channels.
            const auto largest = ch < numCh ? sums.largest[ch] : 0.0;
            smoothedPeak = std::max (smoothedPeak, largest);
            learningPeak[ch] = largest;
            learningPeakSnapshot[ch] = largest;
        }

        ready = true;
    }
}

float LoudnessMeter::getLevel (int kind) const noexcept
{
    switch (kind)
    {
        case readoutRms:
            return powerToDb (smoothedMeanSquare);

        case readoutLufs:
        {
            // Until the gate has a valid result, the 2 s smoothed power stands in, so a learner
            // can read a loudness from the first active block.
            const auto power = gate.isValid() ? gate.getIntegratedMeanSquare() : smoothedPower;
            const auto db = powerToDb (power);
            return db <= silenceDb ? silenceDb : std::max (silenceDb, db + (float) lufsOffset);
        }

        case readoutPeak:
            return amplitudeToDb (smoothedPeak);

        default:
            return silenceDb;
    }
}
