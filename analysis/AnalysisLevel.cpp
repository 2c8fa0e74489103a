/*
 * Sets up one resolution of the analysis, resets its running averages and estimates how many
 * independent averages stand behind them.
 */
#include "analysis/AnalysisLevel.h"

#include <algorithm>
#include <cmath>

void AnalysisLevel::prepare (int n, double averagingCoefficient)
{
    size = n;
    hop = n / 2;
    alpha = averagingCoefficient;
    fft.prepare (n);

    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979323846 * (double) i / (double) n);

    const size_t bins = (size_t) (n / 2 + 1);
    for (auto* spectrum : {&sxx, &syy, &sxyRe, &sxyIm, &coherence, &residual})
        spectrum->assign (bins, 0.0);

    frame.assign ((size_t) (2 * n), 0.0f);
    clearAverages();
}

void AnalysisLevel::clearAverages() noexcept
{
    for (auto* spectrum : {&sxx, &syy, &sxyRe, &sxyIm})
        std::fill (spectrum->begin(), spectrum->end(), 0.0);

    frames = 0;
    silentFrames = 0;
    weightSquareSum = 1.0;
    meanInputPower = 0.0;
    meanSquareInputPower = 0.0;
}

double AnalysisLevel::effectiveAverages() const noexcept
{
    if (frames <= 0)
        return 1.0;

    // Equal frames give 1 / weightSquareSum. Uneven input power lowers this further, since a few
    // loud frames then dominate: a mean of 1 with a mean square of 4 gives 0.25, raised to 1.
    double n = 1.0 / weightSquareSum;

    if (meanSquareInputPower > 1.0e-300)
    {
        const double m = meanInputPower * meanInputPower / meanSquareInputPower;
        if (! (n < m))
            n = std::max (m, 1.0);
    }

    return n;
}
