/*
 * Smooths the magnitude curve over a fraction of an octave without letting unreliable points
 * distort it. Unreliable points are first replaced, by the nearest reliable value at the ends and
 * by straight lines inside, and a raised-cosine average then runs over the result. With unsuitable
 * input or fewer than two reliable points the curve comes back unsmoothed.
 */
#include "analysis/CurveSmoothing.h"

#include "analysis/AnalysisResult.h"

#include <algorithm>
#include <cmath>

double CurveSmoothing::octaveFraction (int smoothing) noexcept
{
    switch (std::min (smoothing, 3))
    {
        case 1:
            return 1.0 / 12.0;
        case 2:
            return 1.0 / 6.0;
        case 3:
            return 1.0 / 3.0;
        default:
            return 0.0;
    }
}

bool CurveSmoothing::isReliablePoint (const AnalysisResult& r, int index) noexcept
{
    const size_t n = r.coh.size();
    // The negated comparison also rejects a NaN coherence.
    if (index < 0 || (size_t) index >= n || ! (r.coh[(size_t) index] >= 0.5f))
        return false;

    return r.reliability.size() != n || r.reliability[(size_t) index] > 0.25f;
}

std::vector<float> CurveSmoothing::smoothCurve (const AnalysisResult& r, int smoothing)
{
    std::vector<float> out (r.mag);
    const int n = (int) out.size();

    if (smoothing <= 0 || n < 8 || (int) r.coh.size() != n || (int) r.freq.size() != n || ! (r.freq[0] > 0.0f))
        return out;

    std::vector<unsigned char> usable ((size_t) n);
    int first = -1, last = -1, count = 0;

    for (int i = 0; i < n; ++i)
    {
        usable[(size_t) i] = isReliablePoint (r, i) ? 1 : 0;
        if (usable[(size_t) i])
        {
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    }

    if (count < 2)
        return out;

    for (int i = 0; i < first; ++i)
        out[(size_t) i] = out[(size_t) first];

    for (int i = last + 1; i < n; ++i)
        out[(size_t) i] = out[(size_t) last];

    for (int i = first + 1; i < last; ++i)
    {
        if (usable[(size_t) i])
            continue;

        const int before = i - 1;
        int after = i;
        // Needs no bounds check, because the point at last is usable and i stays below it.
        while (! usable[(size_t) after])
            ++after;

        const double from = out[(size_t) before], to = out[(size_t) after];
        // From 2 dB at index 10 to 8 dB at index 13, points 11 and 12 become 4 and 6 dB.
        for (int m = i; m < after; ++m)
            out[(size_t) m] = (float) (from + (double) (m - before) * (to - from) / (double) (after - before));

        i = after;
    }

    const double step = std::max (std::log2 ((double) r.freq[(size_t) n - 1] / (double) r.freq[0]) / (n - 1), 0.0001);
    // Half the window in grid points: 1/3 octave at 0.02 octave per point gives h = 8, so 17
    // points.
    const int h = std::max (1, (int) std::lround (octaveFraction (smoothing) * 0.5 / step));
    // The average must read unsmoothed neighbours while out is overwritten.
    const std::vector<float> bridged (out);
    constexpr double pi = 3.14159265358979;

    for (int m = 0; m < n; ++m)
    {
        double sum = 0.0, weights = 0.0;

        for (int v = -h; v <= h; ++v)
        {
            const int index = m + v;
            if (index < 0 || index >= n)
                continue;

            const double w = 0.5 + 0.5 * std::cos (pi * v / (h + 1));
            sum += w * bridged[(size_t) index];
            weights += w;
        }

        // Dividing by the weights actually used keeps the level right where the window is cut off
        // at the ends.
        out[(size_t) m] = (float) (sum / weights);
    }

    return out;
}
