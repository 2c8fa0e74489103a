#pragma once

#include "analysis/ComplexFft.h"

#include <cstdint>
#include <vector>

/** One resolution of the analysis engine: averaged auto- and cross-spectra of half-overlapping
    Hann-windowed frames of N points, plus what the merge derives from them. Sized once by
    prepare(); touched only by the stepping thread under the engine's stepMutex. */
struct AnalysisLevel
{
    /** Sizes every buffer for n points. Allocates. */
    void prepare (int n, double averagingCoefficient);

    /** Forgets every average; the next frame starts a new exponential average. */
    void clearAverages() noexcept;

    /** Effective number of independent averages behind the spectra (1 with no frame). */
    double effectiveAverages() const noexcept;

    bool isPrepared() const noexcept { return size > 0; }

    int size = 0;
    int hop = 0;
    double alpha = 0.1;
    ComplexFft fft;
    std::vector<double> window;                 // periodic Hann
    std::vector<double> sxx, syy, sxyRe, sxyIm; // N/2 + 1 bins, exponential averages
    std::vector<double> coherence, residual;    // N/2 + 1 bins, written by the merge
    std::vector<float> frame;                   // N interleaved complex: input real, output imaginary
    uint64_t lastFrameEnd = 0;
    int frames = 0;
    int silentFrames = 0;
    double weightSquareSum = 1.0;
    double meanInputPower = 0.0;
    double meanSquareInputPower = 0.0;
};
