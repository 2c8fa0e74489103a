/*
 * Scores a measurement by its coherence and splits a constant delay off its phase curve. The fit
 * is a weighted least-squares line through phase against frequency. Delay removal tries a strict
 * coherence threshold, then a looser one, and subtracts the line from a copy, so the source object
 * stays unchanged. Failure shows as -1 or as found being false.
 */
#include "analysis/AnalysisResult.h"

#include <algorithm>
#include <cmath>

float AnalysisResult::meanCoherence() const
{
    if (! valid || ! signalPresent)
        return -1.0f;

    const size_t n = freq.size();
    if (n < 8 || coh.size() != n || spectrumHz.size() < 8 || spectrumDb.size() != spectrumHz.size())
        return -1.0f;

    double sum = 0.0;
    int count = 0;

    for (size_t i = 0; i < n; ++i)
    {
        const float f = freq[i];
        // The search needs spectrumHz in ascending order. The step back below picks the nearer
        // neighbour: with points at 100 and 110 Hz, 103 Hz reads the level at 100 Hz.
        auto it = std::lower_bound (spectrumHz.begin(), spectrumHz.end(), f);
        size_t index;

        if (it == spectrumHz.end())
        {
            index = spectrumHz.size() - 1;
        }
        else
        {
            index = (size_t) (it - spectrumHz.begin());
            if (index > 0 && std::abs (spectrumHz[index - 1] - f) < std::abs (spectrumHz[index] - f))
                --index;
        }

        if (spectrumDb[index] >= -100.0f)
        {
            sum += std::clamp (coh[i], 0.0f, 1.0f);
            ++count;
        }
    }

    return count >= 8 ? (float) (sum / count) : -1.0f;
}

PureDelayFit AnalysisResult::fitPureDelay (double threshold) const
{
    PureDelayFit fit;
    const size_t n = freq.size();

    if (n < 13 || ph.size() != n || coh.size() != n)
        return fit;

    double sw = 0.0, swf = 0.0, swp = 0.0, swff = 0.0, swfp = 0.0;
    int used = 0;

    for (size_t i = 5; i < n; ++i)
    {
        if (coh[i] < threshold)
            continue;

        const double upper = i + 1 < n ? (double) freq[i + 1] : (double) freq[i];
        // Half the distance between the neighbours keeps densely spaced points from dominating the
        // fit; squared coherence favours the cleaner ones.
        const double w = (upper - (double) freq[i - 1]) * 0.5 * (double) coh[i] * (double) coh[i];

        if (w <= 0.0)
            continue;

        const double f = freq[i];
        const double p = ph[i];
        sw += w;
        swf += w * f;
        swp += w * p;
        swff += w * f * f;
        swfp += w * f * p;
        ++used;
    }

    if (used < 8 || sw <= 0.0)
        return fit;

    const double d = sw * swff - swf * swf;
    // Rejects points too close in frequency to define a slope; the negated test also rejects NaN.
    if (! (std::abs (d) > sw * 1.0e-12 * swff))
        return fit;

    const double slope = (sw * swfp - swf * swp) / d;
    fit.found = true;
    fit.slopeDegreesPerHz = slope;
    // Rounds the mean residual to whole turns: 350 degrees gives 360, while 170 gives 0.
    fit.offsetDegrees = 360.0 * std::floor ((swp - slope * swf) / sw / 360.0 + 0.5);
    fit.delaySeconds = -slope / 360.0;
    fit.delaySamples = fit.delaySeconds * sampleRate;
    return fit;
}

AnalysisResult AnalysisResult::withoutPureDelay (PureDelayFit* fitOut) const
{
    AnalysisResult copy (*this);
    auto fit = fitPureDelay (0.9);

    if (! fit.found)
        fit = fitPureDelay (0.5);

    if (fitOut != nullptr)
        *fitOut = fit;

    if (! fit.found)
        return copy;

    const size_t points = std::min (copy.freq.size(), copy.ph.size());
    for (size_t i = 0; i < points; ++i)
        copy.ph[i] = (float) ((double) copy.ph[i] - (double) copy.freq[i] * fit.slopeDegreesPerHz - fit.offsetDegrees);

    for (auto& g : copy.gd)
        g = (float) ((double) g - fit.delaySeconds * 1000.0);

    return copy;
}
