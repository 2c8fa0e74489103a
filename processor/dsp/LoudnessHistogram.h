#pragma once

#include <array>
#include <cstdint>

/** Loudness values of gating blocks, kept as 0.1 LU bins from -70 to +10 LUFS with the
    energy of each bin, so that gated means and percentiles cost a fixed pass over 800 bins
    however long the measurement runs.

    Holds about 13 kB inline: owners that must stay small keep it on the heap.
*/
class LoudnessHistogram
{
public:
    static constexpr int numBins = 800;
    static constexpr double lowestLufs = -70.0;

    /** [audio thread] Empties every bin. */
    void clear() noexcept;

    /** [audio thread] Adds one block by its mean square; blocks below -70 LUFS are ignored. */
    void add (double meanSquare) noexcept;

    /** [audio thread] The mean square of the blocks no more than gateLu below the mean of
        all added blocks. False, with meanSquare untouched, when no block passes. */
    bool getGatedMeanSquare (double gateLu, double& meanSquare) const noexcept;

    /** [audio thread] The loudness range of the blocks no more than gateLu below the mean
        of all added blocks: the 95th minus the 10th percentile, at least 0. False, with
        rangeLu untouched, when no block passes. */
    bool getLoudnessRange (double gateLu, double& rangeLu) const noexcept;

    int64_t getTotalCount() const noexcept { return totalCount; }

private:
    /** First bin at or above the relative gate; numBins when the gate is above every bin. */
    int getFirstGatedBin (double gateLu) const noexcept;
    double getPercentileLufs (int firstBin, int64_t gatedCount, double p) const noexcept;

    std::array<int64_t, numBins> counts{};
    std::array<double, numBins> energies{};
    int64_t totalCount = 0;
    double totalEnergy = 0.0;
};
