#pragma once

#include "analysis/AnalysisLevel.h"

#include <cmath>
#include <complex>
#include <vector>

/** The transfer function at one point of the display grid, measured on one resolution level:
    gain, phase, group delay, coherence and how far the result can be trusted. The band around
    the point narrows where the response is curved, and widens for the group delay where the
    coherence allows. Runs on the stepping thread; allocates nothing. */
struct GridPointMeasurement
{
    /** What the measurement reads of a level, whose coherence the merge has brought up to date. */
    struct Level
    {
        const AnalysisLevel& level;
        double delta;      // bin width in Hz
        int half;          // N / 2
        double averages;   // effective number of averages
        double totalInput; // sum of Sxx over bins 1 ... half

        std::complex<double> cross (int k) const noexcept { return {level.sxyRe[(size_t) k], level.sxyIm[(size_t) k]}; }
        double sxx (int k) const noexcept { return level.sxx[(size_t) k]; }
        double syy (int k) const noexcept { return level.syy[(size_t) k]; }
        double gamma (int k) const noexcept { return level.coherence[(size_t) k]; }

        /** Cross power with the estimation bias removed. */
        double correctedCross (int k) const noexcept
        {
            const double bias = averages >= 2.0 ? sxx (k) * syy (k) / (averages + gamma (k)) : 0.0;
            return std::norm (cross (k)) - bias;
        }

        double binGainDb (int k) const noexcept
        {
            const double x2 = sxx (k) * sxx (k);
            return x2 > 0.0 ? 10.0 * std::log10 (std::norm (cross (k)) / x2) : -1.0e300;
        }
    };

    /** Measures the point at frequencyHz; log2Table holds log2 k for every bin index k. */
    static GridPointMeasurement measure (const Level& level, double frequencyHz, const std::vector<double>& log2Table);

    double magDb = 0.0;
    double phase = 0.0; // radians, not unwrapped
    double rawGroupDelayMs = 0.0;
    double bandWidthOctaves = 0.0; // width of the band behind the group delay, 0 when none
    double coherence = 0.0;
    double reliability = 0.0; // 1 reliable, 0.5 usable, 0 not reliable
    double variation = 0.0;   // dB across the band's thirds, last pass
    double firstVariation = 0.0;
    bool emptyInput = false; // no input power in the band: the caller repeats the previous phase
};
