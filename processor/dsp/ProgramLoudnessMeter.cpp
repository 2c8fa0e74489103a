/*
 * Filters each sample, sums its energy into 10 ms sub-blocks and tracks the oversampled peak
 * alongside. Each closed sub-block enters a ring of 3 s, from which the momentary and short-term
 * means are taken and, every 100 ms, passed to the histograms behind integrated loudness and
 * range. prepare() sets the sub-block length and filters before reset() clears the running state.
 */
#include "processor/dsp/ProgramLoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

float meanSquareToLufs (double meanSquare) noexcept
{
    return meanSquare <= 1.0e-14 ? ProgramLoudnessMeter::notMeasured : (float) (10.0 * std::log10 (meanSquare) - 0.691);
}

double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    const auto halfX = 0.5 * x;

    for (int k = 1; k <= 40; ++k)
    {
        // Builds each series term from the one before, avoiding large factorials: for x = 8 the
        // terms are 1, 16, 64.
        term *= (halfX / k) * (halfX / k);
        sum += term;
    }

    return sum;
}

double sinc (double x) noexcept
{
    return x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
}
} // namespace

void ProgramLoudnessMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    // 44100 Hz gives 441 samples; the minimum of 1 keeps the later division valid at very low
    // rates.
    subBlockLength = std::max (1, (int) std::lround (0.01 * sampleRate));
    kWeighting.prepare (sampleRate);
    designTruePeakFilter();
    reset();
}

void ProgramLoudnessMeter::designTruePeakFilter() noexcept
{
    // Kaiser-windowed sinc (beta 8), 48 taps split into 4 phases, each phase normalised to
    // unit gain at DC. Phase 0 is then the input delayed by 6 samples.
    const auto norm = besselI0 (8.0);

    for (int phase = 0; phase < numPhases; ++phase)
    {
        double sum = 0.0;

        for (int j = 0; j < tapsPerPhase; ++j)
        {
            // Distance from the filter's centre in quarter samples, -24 to 23; phase 0 with j = 6
            // lands on 0.
            const auto d = (double) (phase - 24 + 4 * j);
            const auto r = d / 24.0;
            const auto tap = sinc (d / 4.0) * besselI0 (8.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
            truePeakTaps[(size_t) phase][(size_t) j] = tap;
            sum += tap;
        }

        // With each phase summing to 1, a constant input yields the same level in all four, so it
        // shows no false peak.
        for (auto& tap : truePeakTaps[(size_t) phase])
            tap /= sum;
    }
}

void ProgramLoudnessMeter::reset() noexcept
{
    subBlockCount = 0;
    kWeighting.reset();
    std::fill (std::begin (channelSum), std::end (channelSum), 0.0);
    ring.fill (0.0);
    ringIndex = 0;
    ringFill = 0;
    subBlocksClosed = 0;
    integratedHistogram.clear();
    rangeHistogram.clear();

    for (auto& history : peakHistory)
        history.fill (0.0);

    peakHistoryPos.fill (0);
    truePeakMax = 0.0;

    momentaryLufs.store (notMeasured, std::memory_order_relaxed);
    shortTermLufs.store (notMeasured, std::memory_order_relaxed);
    integratedLufs.store (notMeasured, std::memory_order_relaxed);
    truePeakDb.store (notMeasured, std::memory_order_relaxed);
    loudnessRangeLu.store (0.0f, std::memory_order_relaxed);
}

void ProgramLoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples < 1 || channels == nullptr || numChannels < 1)
        return;

    const auto numCh = std::min (numChannels, maxChannels);

    for (int ch = 0; ch < numCh; ++ch)
        if (channels[ch] == nullptr)
            return;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < numCh; ++ch)
        {
            const auto x = (double) channels[ch][i];
            const auto z = kWeighting.processSample (ch, x);
            channelSum[ch] += z * z;
            trackTruePeak (ch, x);
        }

        // The count carries over between calls, so a sub-block may span several audio blocks and
        // results do not depend on block size.
        if (++subBlockCount >= subBlockLength)
            closeSubBlock();
    }

    // The maximum is held until reset(); the test keeps log10 from zero while only silence has
    // been heard.
    if (truePeakMax > 0.0)
        truePeakDb.store ((float) (20.0 * std::log10 (truePeakMax)), std::memory_order_relaxed);
}

void ProgramLoudnessMeter::closeSubBlock() noexcept
{
    // Both measured channels are front channels: weight 1 each, and their powers add.
    double power = 0.0;

    for (auto& sum : channelSum)
    {
        power += sum / (double) subBlockLength;
        sum = 0.0;
    }

    subBlockCount = 0;
    ring[(size_t) ringIndex] = power;
    ringIndex = (ringIndex + 1) % ringSize;
    ringFill = std::min (ringFill + 1, ringSize);
    ++subBlocksClosed;

    if (ringFill >= momentarySize)
    {
        double sum = 0.0;

        // ringIndex is the next slot to write, so k = 1 is the newest entry; adding ringSize keeps
        // the index positive, as index 0 then reads slot 299.
        for (int k = 1; k <= momentarySize; ++k)
            sum += ring[(size_t) ((ringIndex - k + ringSize) % ringSize)];

        const auto m = sum / momentarySize;
        momentaryLufs.store (meanSquareToLufs (m), std::memory_order_relaxed);

        // Adds a 400 ms window at 40, 50, 60 closed sub-blocks and so on, so neighbouring windows
        // overlap by 300 ms.
        if ((subBlocksClosed - momentarySize) % 10 == 0)
        {
            integratedHistogram.add (m);
            double gated = 0.0;

            if (integratedHistogram.getGatedMeanSquare (10.0, gated))
                integratedLufs.store (meanSquareToLufs (gated), std::memory_order_relaxed);
        }
    }

    if (ringFill == ringSize)
    {
        double sum = 0.0;

        // The full ring is summed afresh in any order, so rounding errors do not build up as in a
        // running total.
        for (auto p : ring)
            sum += p;

        const auto s = sum / ringSize;
        shortTermLufs.store (meanSquareToLufs (s), std::memory_order_relaxed);

        if ((subBlocksClosed - ringSize) % 10 == 0)
        {
            rangeHistogram.add (s);
            double range = 0.0;

            if (rangeHistogram.getLoudnessRange (20.0, range))
                loudnessRangeLu.store ((float) range, std::memory_order_relaxed);
        }
    }
}
