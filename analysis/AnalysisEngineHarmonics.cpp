// Passive harmonic analysis: harmonics and aliases of a tone in the programme material.

#include "analysis/AnalysisEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Halves round upwards for either sign: 2.5 gives 3 and -2.5 gives -2.
int roundToInt (double x) noexcept
{
    return (int) std::floor (x + 0.5);
}

// Sum over centre +- 2, restricted to bins 1 ... half.
double sumAround (const std::vector<double>& s, int centre, int half) noexcept
{
    double sum = 0.0;
    for (int k = std::max (centre - 2, 1); k <= std::min (centre + 2, half); ++k)
        sum += s[(size_t) k];
    return sum;
}

double maxOver (const std::vector<double>& s, int lo, int hi) noexcept
{
    double v = s[(size_t) lo];
    for (int k = lo + 1; k <= hi; ++k)
        v = std::max (v, s[(size_t) k]);
    return v;
}

// Offset of the parabola through the logarithms of three neighbouring bins, with its curvature.
double logParabolaOffset (double u, double v, double w, double& curvature) noexcept
{
    // The floor keeps empty bins from giving log (0).
    const double lu = std::log (std::max (u, 1.0e-30)), lv = std::log (std::max (v, 1.0e-30)), lw = std::log (std::max (w, 1.0e-30));
    curvature = lu - 2.0 * lv + lw;
    // A negative curvature marks a peak. Logarithms 0, 2, 1 give a curvature of -3 and an offset
    // of (0 - 1) / -6 = 0.17 bins towards the larger neighbour. Three equal bins have no vertex
    // and return 0.
    return std::abs (curvature) > 1.0e-12 ? std::clamp ((lu - lw) / (2.0 * curvature), -0.5, 0.5) : 0.0;
}

// Mirrors a non-negative frequency into 0 ... Nyquist: at 48000 Hz, 30000 becomes 18000 and 50000
// becomes 2000.
double foldToBaseband (double f, double sampleRate) noexcept
{
    double a = std::fmod (f, sampleRate);
    if (a > 0.5 * sampleRate)
        a = sampleRate - a;
    return a;
}

double harmonicUpperLimit (double sampleRate) noexcept
{
    // At 44100 Hz the limit is 19845, at 48000 Hz it is capped to 20000, and at 96000 Hz it is
    // 43200.
    const double limit = 0.45 * sampleRate;
    return sampleRate < 88200.0 ? std::min (limit, 20000.0) : limit;
}

// Smallest distance above 0.001 Hz and below tolerance between a folded harmonic j*F
// (j above Nyquist, up to 40) and one of the harmonics 2 ... 10.
double aliasDistance (double f, double sampleRate, int j, double tolerance) noexcept
{
    const double folded = foldToBaseband (j * f, sampleRate);
    const double upper = harmonicUpperLimit (sampleRate);
    // Stays at -1 when no harmonic is close enough, which callers test by sign.
    double best = -1.0;

    for (int k = 2; k <= 10 && k * f < upper; ++k)
    {
        const double distance = std::abs (folded - k * f);
        // An exact coincidence is ignored because no FFT size could separate it: for 4000 Hz at
        // 48000 Hz, the 8th harmonic folds to 16000, right onto the 4th.
        if (distance > 0.001 && distance < tolerance && (best < 0.0 || distance < best))
            best = distance;
    }

    return best;
}
} // namespace

void AnalysisEngine::clearHarmonicLists()
{
    auto& r = workingResult;
    r.harmonicHz.clear();
    r.harmonicDbc.clear();
    r.lineHz.clear();
    r.lineDb.clear();
    r.aliasHz.clear();
    r.aliasDb.clear();
    r.aliasOrder.clear();
}

// Copies with assign() into storage that is already reserved, leaving the lists in workingResult
// with their own capacity.
void AnalysisEngine::keepPassiveHarmonics()
{
    const auto& r = workingResult;
    auto& k = passiveBackup;
    k.fundamentalHz = r.fundamentalHz;
    k.fundamentalDb = r.fundamentalDb;
    k.aliasTotalDb = r.aliasTotalDb;
    k.harmonicHz.assign (r.harmonicHz.begin(), r.harmonicHz.end());
    k.harmonicDbc.assign (r.harmonicDbc.begin(), r.harmonicDbc.end());
    k.lineHz.assign (r.lineHz.begin(), r.lineHz.end());
    k.lineDb.assign (r.lineDb.begin(), r.lineDb.end());
    k.aliasHz.assign (r.aliasHz.begin(), r.aliasHz.end());
    k.aliasDb.assign (r.aliasDb.begin(), r.aliasDb.end());
    k.aliasOrder.assign (r.aliasOrder.begin(), r.aliasOrder.end());
}

void AnalysisEngine::restorePassiveHarmonics()
{
    auto& r = workingResult;
    const auto& k = passiveBackup;
    r.fundamentalHz = k.fundamentalHz;
    r.fundamentalDb = k.fundamentalDb;
    r.aliasTotalDb = k.aliasTotalDb;
    r.harmonicHz.assign (k.harmonicHz.begin(), k.harmonicHz.end());
    r.harmonicDbc.assign (k.harmonicDbc.begin(), k.harmonicDbc.end());
    r.lineHz.assign (k.lineHz.begin(), k.lineHz.end());
    r.lineDb.assign (k.lineDb.begin(), k.lineDb.end());
    r.aliasHz.assign (k.aliasHz.begin(), k.aliasHz.end());
    r.aliasDb.assign (k.aliasDb.begin(), k.aliasDb.end());
    r.aliasOrder.assign (k.aliasOrder.begin(), k.aliasOrder.end());
}

// Finds the tone on the smallest level, then moves to level 1 or 2 if the tone is too low for the
// bin width or an alias would blur into a harmonic. The finer result is kept only if it finds the
// same tone.
void AnalysisEngine::choosePassiveHarmonicLevel()
{
    analysePassiveHarmonics (0);
    const double f = workingResult.fundamentalHz;

    if (f <= 0.0)
        return;

    auto delta = [this] (int l)
    { return sampleRate / levels[(size_t) l].size; };

    int chosen = 0;
    // The tone should lie at least 16 bins up. At 48000 Hz level 0 has 5.86 Hz bins, so 60 Hz
    // falls short of 93.75 and moves to level 1, where 23.4 is enough.
    while (chosen < 2 && f < 16.0 * delta (chosen) && levels[(size_t) chosen + 1].frames >= 1)
        ++chosen;

    // First multiple strictly above Nyquist: 5000 Hz at 48000 Hz gives floor (4.8) + 1 = 5.
    const int firstAbove = (int) std::floor (0.5 * sampleRate / f) + 1;
    const double tolerance = 4.0 * delta (chosen);
    double conflict = -1.0;

    for (int j = firstAbove; j <= 40; ++j)
    {
        const double distance = aliasDistance (f, sampleRate, j, tolerance);
        if (distance >= 0.0 && (conflict < 0.0 || distance < conflict))
            conflict = distance;
    }

    int finer = chosen;

    if (conflict >= 0.0)
    {
        // Goes on until the closest pair is at least 4 bins apart or no finer level is available.
        // A distance of 10 Hz at 48000 Hz is below 23.4 on level 0 but above 5.86 on level 1.
        while (finer < 2 && conflict < 4.0 * delta (finer) && levels[(size_t) finer + 1].frames >= 1)
            ++finer;

        if (finer > chosen)
        {
            // Confirm on the finer level that an alias really sits beside a harmonic.
            const auto& level = levels[(size_t) finer];
            const int n = level.size, half = n / 2;
            bool real = false;

            for (int j = firstAbove; j <= 40 && ! real; ++j)
            {
                if (aliasDistance (f, sampleRate, j, tolerance) < 0.0)
                    continue;

                const int c = roundToInt (foldToBaseband (j * f, sampleRate) / delta (finer));
                // Keeps the 24 bins read on either side of c inside the spectrum.
                if (c < 30 || c > half - 30)
                    continue;

                const double peak = maxOver (level.syy, c - 2, c + 2);
                std::array<double, 40> around{};
                int count = 0;
                // 49 bins less the 9 around the centre make exactly the 40 that the array holds;
                // changing either width means changing its size.
                for (int k = c - 24; k <= c + 24; ++k)
                    if (std::abs (k - c) > 4)
                        around[(size_t) count++] = level.syy[(size_t) k];

                // The median is used because a harmonic line close by would lift a mean and hide
                // the alias.
                std::nth_element (around.begin(), around.begin() + count / 2, around.begin() + count);
                const double median = around[(size_t) count / 2];

                if (peak > 25.0 * median && 10.0 * std::log10 (16.0 / ((double) n * n) * peak) > -115.0)
                    real = true;
            }

            if (! real)
                finer = chosen;
        }
    }

    if (finer != 0)
    {
        // The next analysis overwrites workingResult, so the level 0 result is put aside first.
        keepPassiveHarmonics();
        analysePassiveHarmonics (finer);
        const double refined = workingResult.fundamentalHz;

        // A finer level has its own averages and may settle on another tone; beyond 5 percent the
        // first result comes back.
        if (refined <= 0.0 || std::abs (refined - f) > 0.05 * f)
            restorePassiveHarmonics();
    }
}

// Takes the strongest input bin as the fundamental, refines it from the output's harmonics, then
// lists output lines, folded aliases and harmonic levels. fundamentalHz is cleared first and set
// only once a tone is confirmed, so after an early return it reads 0 and the lists are empty.
void AnalysisEngine::analysePassiveHarmonics (int levelIndex)
{
    auto& r = workingResult;
    r.fundamentalHz = 0.0f;
    clearHarmonicLists();
    r.fundamentalDb = -200.0f;
    r.aliasTotalDb = -200.0f;

    const auto& level = levels[(size_t) levelIndex];
    const int n = level.size, half = n / 2;
    const double delta = sampleRate / n;
    // Maps a bin magnitude of A * n / 4 to a power of A * A, so levels are comparable between FFT
    // sizes.
    const double scale = 16.0 / ((double) n * n);
    const auto& sxx = level.sxx;
    const auto& syy = level.syy;

    // A clear tone at the input.
    const int lo = std::max ((int) std::ceil (40.0 / delta), 2);
    const int hi = std::min ((int) std::floor (std::min (0.2 * sampleRate, 8000.0) / delta), half - 3);
    if (lo >= hi)
        return;

    int p = lo;
    double v = sxx[(size_t) lo], total = 0.0;
    for (int k = lo; k <= hi; ++k)
    {
        total += sxx[(size_t) k];
        if (sxx[(size_t) k] > v)
        {
            v = sxx[(size_t) k];
            p = k;
        }
    }

    double excluded = 0.0;
    for (int k = std::max (p - 3, lo); k <= std::min (p + 3, hi); ++k)
        excluded += sxx[(size_t) k];

    // Up to seven bins around the peak are left out, so the tone does not raise the background it
    // is compared with; hi - lo - 6 is what remains of the range.
    const double mean = (total - excluded) / std::max (hi - lo - 6, 1);
    // Written as a negated comparison so that a NaN is rejected too. The tone must stand about 25
    // dB above the mean and reach -70 dB.
    if (! (v >= 300.0 * mean) || 10.0 * std::log10 (std::max (1.0e-14, scale * v)) < -70.0)
        return;

    double curvature;
    double f = (p + logParabolaOffset (sxx[(size_t) p - 1], v, sxx[(size_t) p + 1], curvature)) * delta;

    // Least-squares fit through the output's harmonics sharpens the estimate.
    double numerator = f, denominator = 1.0;
    for (int j = 2; j <= 30 && j * f < 0.45 * sampleRate; ++j)
    {
        const int t = roundToInt (j * f / delta);
        // The peak may move 2 bins and the noise is read 12 further, hence the margin of 14.
        if (t < 14 || t > half - 14)
            continue;

        int a = t - 2;
        for (int k = t - 1; k <= t + 2; ++k)
            if (syy[(size_t) k] > syy[(size_t) a])
                a = k;

        const double o = syy[(size_t) a];
        double noise = 0.0;
        int count = 0;
        for (int k = a - 12; k <= a + 12; ++k)
            if (std::abs (k - a) > 3)
            {
                noise += syy[(size_t) k];
                ++count;
            }

        noise /= count;
        const double offset = logParabolaOffset (syy[(size_t) a - 1], o, syy[(size_t) a + 1], curvature);

        // Only a true local peak, 10 dB above its surroundings and no more than 110 dB below the
        // fundamental, may steer the fit.
        if (o >= 10.0 * noise && o >= 1.0e-11 * std::max (syy[(size_t) p], v) && curvature <= -1.0e-12)
        {
            const double fj = (a + offset) * delta;
            // A peak further away probably belongs to something else and would pull the estimate
            // off.
            if (std::abs (fj - j * f) <= 2.0 * delta)
            {
                numerator += j * fj;
                denominator += (double) j * j;
            }
        }
    }

    const double f0 = numerator / denominator;
    const int fundamentalBin = roundToInt (f0 / delta);
    const double e = sumAround (syy, fundamentalBin, half);
    const double s = sumAround (sxx, fundamentalBin, half);

    // The harmonic levels are divided by e further down; without output at the fundamental the
    // result stays at no tone.
    if (e < 1.0e-30)
        return;

    r.fundamentalHz = (float) f0;
    r.fundamentalDb = (float) (10.0 * std::log10 (std::max (1.0e-14, scale * e / 1.5)));

    if (f0 < 0.499 * sampleRate)
    {
        for (int l = 1; l <= 400; ++l)
        {
            const int bin = roundToInt (l * f0 / delta);
            if (bin < 1 || bin > half)
                break;

            r.lineHz.push_back ((float) (l * f0));
            r.lineDb.push_back ((float) (10.0 * std::log10 (std::max (1.0e-14, scale * sumAround (syy, bin, half) / 1.5))));

            if ((l + 1) * f0 >= 0.499 * sampleRate)
                break;
        }
    }

    // Harmonics above Nyquist folded back into the band.
    double aliasPower = 0.0;
    const double nyquist = 0.5 * sampleRate;
    // With few averaged frames the noise bins still scatter widely, so an alias must stand out
    // more.
    const int minMultiple = levels[(size_t) levelIndex].frames < 12 ? 12 : 5;

    for (int j = (int) std::floor (nyquist / f0) + 1; j <= 200; ++j)
    {
        const double a = foldToBaseband (j * f0, sampleRate);
        if (a < 40.0 || a > 0.499 * sampleRate)
            continue;

        // At 48000 Hz and 8192 points an alias at 23000 Hz needs 69 Hz of distance; below about
        // 7800 Hz the four bins (23.4 Hz) decide.
        const double tolerance = std::max (0.003 * a, 4.0 * delta);
        const int nearestHarmonic = std::max (roundToInt (a / f0), 1);
        bool nearLine = false;

        for (int k = std::max (nearestHarmonic - 1, 1); k <= nearestHarmonic + 1; ++k)
            if (k * f0 < nyquist && std::abs (a - k * f0) <= tolerance)
                nearLine = true;

        // Different multiples can fold to the same place: for 5000 Hz at 48000 Hz the 5th and the
        // 43rd both land on 23000. Only the lowest detected order is listed, and its power counts
        // once.
        for (float listed : r.aliasHz)
            if (std::abs (a - listed) <= tolerance)
                nearLine = true;

        if (nearLine)
            continue;

        const int g = roundToInt (a / delta);
        if (g < 6 || g > half - 6)
            continue;

        const double h = maxOver (syy, g - 2, g + 2);
        // The background window widens with frequency, to 5 percent of the bin number from bin 500
        // upwards.
        const int w = std::max (g / 20, 24);
        double localMean = 0.0;
        int count = 0;
        for (int k = std::max (g - w, 1); k <= std::min (g + w, half); ++k)
            if (std::abs (k - g) > 4)
            {
                localMean += syy[(size_t) k];
                ++count;
            }

        localMean /= std::max (count, 1);
        const double levelDb = 10.0 * std::log10 (std::max (1.0e-14, scale * h));

        if (h >= minMultiple * localMean && levelDb >= -115.0)
        {
            r.aliasHz.push_back ((float) a);
            r.aliasDb.push_back ((float) levelDb);
            r.aliasOrder.push_back (j);
            // Powers are added linearly, since decibels cannot be summed; the total goes back to
            // decibels after the loop.
            aliasPower += std::pow (10.0, levelDb / 10.0);
        }
    }

    if (aliasPower > 0.0)
        r.aliasTotalDb = (float) (10.0 * std::log10 (aliasPower));

    // Harmonics 2 ... 10; where the input already carries them, only the residual counts.
    const double upper = harmonicUpperLimit (sampleRate);
    for (int l = 2; l <= 10 && l * f0 < upper; ++l)
    {
        const int bin = roundToInt (l * f0 / delta);
        const double inputThere = sumAround (sxx, bin, half);
        const double d = (l - 1) * f0 / delta;
        // Estimates how much of the fundamental leaks d bins away, as an amplitude: at d = 10 it
        // is 1 / (99 * 10 * pi), about 0.00032. Close in, the formula would divide by zero at d =
        // 1, so full leakage is assumed.
        const double lambda = d > 1.5 ? 1.0 / (std::abs (1.0 - d * d) * d * pi) : 1.0;
        // Input at the harmonic below the expected leakage power counts as none. From about d = 20
        // the 1e-8 floor, 80 dB under the fundamental, takes over.
        const bool clean = inputThere < std::max (6.0 * lambda * lambda, 1.0e-8) * s;
        const double power = clean ? sumAround (syy, bin, half) : sumAround (level.residual, bin, half);

        r.harmonicHz.push_back ((float) (l * f0));
        // Both powers are sums over the same five-bin width, so no scale factor is needed for the
        // ratio; the floor is -140 dB.
        r.harmonicDbc.push_back ((float) (10.0 * std::log10 (std::max (1.0e-14, power / e))));
    }
}
