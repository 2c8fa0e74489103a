/*
 * Sorts block energies into loudness bins and answers gated queries from them. Both queries start
 * at the bin chosen by getFirstGatedBin(), which depends on the running totals, so the gate moves
 * as blocks are added.
 */
#include "processor/dsp/LoudnessHistogram.h"

#include <algorithm>
#include <cmath>

namespace
{
double toLufs (double meanSquare) noexcept
{
    // The floor keeps log10 finite: silence gives about -300.7. NaN also becomes the floor,
    // because std::max keeps its first argument when the comparison fails.
    return 10.0 * std::log10 (std::max (1.0e-30, meanSquare)) - 0.691;
}
} // namespace

void LoudnessHistogram::clear() noexcept
{
    if (totalCount == 0)
        return;

    counts.fill (0);
    energies.fill (0.0);
    totalCount = 0;
    totalEnergy = 0.0;
}

void LoudnessHistogram::add (double meanSquare) noexcept
{
    const auto lufs = toLufs (meanSquare);

    if (! (lufs >= lowestLufs))
        return;

    // -23.04 LUFS gives 469.6, hence bin 469; anything above the range lands in the last bin.
    const auto bin = (int) std::clamp (std::floor ((lufs - lowestLufs) * 10.0), 0.0, (double) (numBins - 1));
    ++counts[(size_t) bin];
    energies[(size_t) bin] += meanSquare;
    ++totalCount;
    totalEnergy += meanSquare;
}

int LoudnessHistogram::getFirstGatedBin (double gateLu) const noexcept
{
    if (totalCount <= 0)
        return numBins;

    // The mean is taken over energies, not LUFS values. With a mean of -20.05 and a 10 LU gate,
    // 399.5 rounds up to bin 400, leaving out the bin the gate cuts through.
    const auto relativeGate = toLufs (totalEnergy / (double) totalCount) - gateLu;
    const auto first = std::ceil ((relativeGate - lowestLufs) * 10.0);

    if (! (first < (double) numBins))
        return numBins;

    return first < 0.0 ? 0 : (int) first;
}

bool LoudnessHistogram::getGatedMeanSquare (double gateLu, double& meanSquare) const noexcept
{
    int64_t count = 0;
    double energy = 0.0;

    for (auto b = getFirstGatedBin (gateLu); b < numBins; ++b)
    {
        count += counts[(size_t) b];
        energy += energies[(size_t) b];
    }

    if (count <= 0)
        return false;

    // Stored energies keep this mean free of bin rounding.
    meanSquare = energy / (double) count;
    return true;
}

bool LoudnessHistogram::getLoudnessRange (double gateLu, double& rangeLu) const noexcept
{
    const auto first = getFirstGatedBin (gateLu);
    int64_t count = 0;

    for (auto b = first; b < numBins; ++b)
        count += counts[(size_t) b];

    if (count <= 0)
        return false;

    rangeLu = std::max (0.0, getPercentileLufs (first, count, 0.95) - getPercentileLufs (first, count, 0.10));
    return true;
}

double LoudnessHistogram::getPercentileLufs (int firstBin, int64_t gatedCount, double p) const noexcept
{
    const auto target = (double) gatedCount * p;
    int64_t below = 0;

    for (auto b = firstBin; b < numBins; ++b)
    {
        const auto k = counts[(size_t) b];

        // Skipping empty bins avoids dividing by zero below.
        if (k <= 0)
            continue;

        if (target <= (double) (below + k))
        {
            // Interpolates inside the bin: target 9.5 with 8 blocks below and 2 in bin 470 gives f
            // = 0.75, so -22.925 LUFS.
            const auto f = std::clamp ((target - (double) below) / (double) k, 0.0, 1.0);
            return ((double) b + f) * 0.1 + lowestLufs;
        }

        below += k;
    }

    return (double) numBins * 0.1 + lowestLufs;
}
