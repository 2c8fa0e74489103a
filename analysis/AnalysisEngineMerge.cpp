// The merge of the five resolution levels onto the 480-point display grid.

#include "analysis/AnalysisEngine.h"
#include "analysis/GridPointMeasurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

double wrapToPi (double angle) noexcept
{
    // Folds the angle into [-pi, pi): 3.5 becomes 3.5 - 2 pi = -2.783, and pi itself becomes -pi.
    return angle - twoPi * std::floor ((angle + pi) / twoPi);
}

int roundToInt (double x) noexcept
{
    return (int) std::floor (x + 0.5);
}

// The factor 16 / n² makes a power of (n / 4)² read 0 dB, which is the squared peak of a
// full-scale sine under a Hann window of n points. The floor of 1e-14 holds silence at -140 dB
// instead of minus infinity.
double powerToDbfs (double power, int n) noexcept
{
    return 10.0 * std::log10 (std::max (1.0e-14, 16.0 / ((double) n * (double) n) * power));
}

// Peak of a spectrum over [lo, hi], refined by a parabola through the logarithms.
double refinedPeak (const std::vector<double>& spectrum, int lo, int hi, int half)
{
    int p = lo;
    double v = spectrum[(size_t) lo];

    for (int k = lo + 1; k <= hi; ++k)
        if (spectrum[(size_t) k] > v)
        {
            v = spectrum[(size_t) k];
            p = k;
        }

    // The parabola needs a bin on each side: p = half has no upper neighbour, and p = 1 would lean
    // on the DC bin.
    if (p < 2 || p > half - 1)
        return v;

    const double u = spectrum[(size_t) p - 1], w = spectrum[(size_t) p + 1];
    // Negated so that a NaN also falls back to the plain maximum. A maximum at the edge of the
    // band fails here too when the bin just outside is higher.
    if (! (v > 1.0e-30 && v > u && v >= w && u > 1.0e-30 && w > 1.0e-30))
        return v;

    const double lu = std::log (u), lv = std::log (v), lw = std::log (w);
    const double c = lu - 2.0 * lv + lw;
    if (! (c <= -1.0e-12))
        return v;

    // Offset of the vertex from bin p, in bins. Powers 1, 4, 2 give c = -2.079 and d = 0.167, so
    // the refined peak is 4.117 instead of 4.
    const double d = std::clamp ((lu - lw) / (2.0 * c), -0.5, 0.5);
    return std::exp (lv - (lu - lw) * d / 4.0);
}

// Turns f / factor to f * factor into bins, widened outwards and kept off the DC bin. With f =
// 1000, factor 1.02 and delta 50 the result is 19 to 21. hi is never below lo, which refinedPeak
// relies on for its first read.
void bandAround (double f, double factor, double delta, int half, int& lo, int& hi)
{
    lo = std::clamp ((int) std::floor (f / factor / delta), 1, half);
    hi = std::max (std::clamp ((int) std::ceil (f * factor / delta), 1, half), lo);
}

bool hasEnoughFrames (const AnalysisLevel& level, int index)
{
    return level.frames >= (index >= 3 ? 4 : 1);
}
} // namespace

void AnalysisEngine::clearDriftState() noexcept
{
    driftHistory.clear();
    // No sum of frame counts can equal -1, so the next checkConvergence() only records a baseline
    // and compares nothing.
    driftFrames = -1;
    std::fill (std::begin (driftChanges), std::end (driftChanges), 0.0f);
    driftCount = 0;
    fastAdaptationLimit = -1;
}

// The order matters: measureGrid() reads the coherence and residual refreshed here,
// smoothGroupDelay() reads the raw delays, band widths and reliabilities that measureGrid()
// leaves, and checkConvergence() compares the new magnitudes with those of its previous pass.
void AnalysisEngine::merge()
{
    // Coherence and residual only change with the spectra: levels without a new frame keep theirs.
    for (size_t l = 0; l < levels.size(); ++l)
    {
        auto& level = levels[l];
        if (level.frames < 1 || ! coherenceStale[l])
            continue;

        coherenceStale[l] = false;
        const double n = level.effectiveAverages();
        const int half = level.size / 2;
        double total = 0.0;

        for (int k = 0; k <= half; ++k)
        {
            const double sxx = level.sxx[(size_t) k], syy = level.syy[(size_t) k];
            const double product = sxx * syy;
            double g = product > 1.0e-30 ? (level.sxyRe[(size_t) k] * level.sxyRe[(size_t) k] + level.sxyIm[(size_t) k] * level.sxyIm[(size_t) k]) / product : 0.0;

            // Unrelated signals averaged n times still show a coherence of about 1 / n, which this
            // removes: with n = 10, 0.1 becomes 0, 0.55 becomes 0.5 and 1 stays 1. Below two
            // averages the divisor would come near zero or be zero, so the raw value stays.
            if (n >= 2.0)
                g = (g * n - 1.0) / (n - 1.0);

            // A raw value below 1 / n comes out negative from the bias removal.
            g = std::clamp (g, 0.0, 1.0);
            level.coherence[(size_t) k] = g;
            // The share of the output power that the input does not explain linearly.
            level.residual[(size_t) k] = (1.0 - g) * syy;

            if (k >= 1)
                total += sxx;
        }

        totalInputPower[l] = total;
    }

    measureGrid();
    smoothGroupDelay();
    buildOutputSpectrum();
    choosePassiveHarmonicLevel();

    workingResult.valid = true;
    workingResult.frames = levels[0].frames;
    checkConvergence();
}

// Fills each grid point from the first level that resolves it, moves to finer levels where the
// response varies fast, then unwraps the phase from low to high frequency. Each point depends on
// the phase and delay of the one before it, so the loop must run upwards.
void AnalysisEngine::measureGrid()
{
    auto& r = workingResult;
    const double fmax = std::min (0.45 * sampleRate, 20000.0);
    const double ratio = fmax / 20.0;
    // 958 is twice 479, so this is half a grid step as a ratio: the peak bands of neighbouring
    // points meet halfway between them.
    const double halfStep = std::pow (ratio, 1.0 / 958.0);

    if (log2Table.size() < (size_t) (levels[numLevels - 1].size / 2 + 1))
        return; // prepare() builds it before any frame can exist

    std::array<double, numLevels> averages{};
    for (size_t l = 0; l < levels.size(); ++l)
        averages[l] = levels[l].effectiveAverages();

    auto view = [&] (int l)
    {
        const auto& level = levels[(size_t) l];
        return GridPointMeasurement::Level{level, sampleRate / level.size, level.size / 2, averages[(size_t) l], totalInputPower[(size_t) l]};
    };

    double previousPhase = 0.0;

    for (int i = 0; i < AnalysisResult::gridPoints; ++i)
    {
        const double f = 20.0 * std::pow (ratio, (double) i / 479.0);
        r.freq[(size_t) i] = (float) f;

        // Takes the first level on which f lies at least 56 bins up. A 4096-point level at 48 kHz
        // qualifies from 656.25 Hz. If none does, the last level stays.
        int first = numLevels - 1;
        for (int l = 0; l < numLevels; ++l)
            if (f >= 56.0 * sampleRate / levels[(size_t) l].size)
            {
                first = l;
                break;
            }

        // Falls back towards level 0 while the chosen one has too few averages. Level 0 is
        // accepted whatever its count.
        while (first > 0 && ! hasEnoughFrames (levels[(size_t) first], first))
            --first;

        const auto firstView = view (first);
        int lo, hi;
        bandAround (f, halfStep, firstView.delta, firstView.half, lo, hi);
        const int n = levels[(size_t) first].size;
        r.in[(size_t) i] = (float) powerToDbfs (refinedPeak (levels[(size_t) first].sxx, lo, hi, firstView.half), n);
        r.out[(size_t) i] = (float) powerToDbfs (refinedPeak (levels[(size_t) first].syy, lo, hi, firstView.half), n);
        r.res[(size_t) i] = (float) powerToDbfs (refinedPeak (levels[(size_t) first].residual, lo, hi, firstView.half), n);

        auto kept = GridPointMeasurement::measure (firstView, f, log2Table);
        const double firstVariation = kept.firstVariation;
        int levelInUse = first;

        // At most two moves to the next level, and only where the band is coherent yet varies
        // strongly. The next level must cut the variation by a fifth and stay coherent, otherwise
        // the current measurement stands. The input, output and residual levels above keep the
        // first level's values.
        for (int attempt = 1; attempt <= 2; ++attempt)
        {
            if (! (kept.variation > 6.0 && kept.coherence > 0.9))
                break;

            const int next = levelInUse + 1;
            if (next >= numLevels || ! hasEnoughFrames (levels[(size_t) next], next))
                break;

            const auto finer = GridPointMeasurement::measure (view (next), f, log2Table);
            if (! (finer.variation < 0.8 * kept.variation && finer.coherence > 0.9))
                break;

            kept = finer;
            levelInUse = next;
        }

        // A band this uneven on the first level is capped even if a finer one resolved it. The cap
        // also keeps smoothGroupDelay() from correcting there, since that needs a reliability of
        // exactly 1.
        if (firstVariation > 10.0 && kept.coherence > 0.9 && kept.reliability > 0.5)
            kept.reliability = 0.5;

        rawGroupDelay[(size_t) i] = (float) kept.rawGroupDelayMs;
        bandWidthOctaves[(size_t) i] = (float) kept.bandWidthOctaves;
        r.mag[(size_t) i] = (float) kept.magDb;
        r.coh[(size_t) i] = (float) kept.coherence;
        r.reliability[(size_t) i] = (float) kept.reliability;

        // Without input there is no phase to measure, so the curve runs on flat from the last
        // point.
        double phase = kept.emptyInput ? previousPhase : kept.phase;

        if (i > 0 && ! kept.emptyInput)
        {
            // Phase change expected from the mean group delay of both points. Near 20 kHz the
            // points lie about 288 Hz apart, so a delay of 10 ms turns the phase 2.9 times between
            // them; wrapping only the difference from this prediction keeps those whole turns.
            const double predicted = -twoPi * 0.5 * ((double) rawGroupDelay[(size_t) i - 1] + (double) rawGroupDelay[(size_t) i]) * 0.001 * (f - (double) r.freq[(size_t) i - 1]);
            phase = previousPhase + predicted + wrapToPi (phase - previousPhase - predicted);
        }

        previousPhase = phase;
        r.ph[(size_t) i] = (float) (phase * 180.0 / pi);
    }
}

void AnalysisEngine::smoothGroupDelay()
{
    auto& r = workingResult;
    const int n = AnalysisResult::gridPoints;

    for (int i = 0; i < n; ++i)
    {
        const double before = rawGroupDelay[(size_t) std::max (i - 1, 0)];
        const double after = rawGroupDelay[(size_t) std::min (i + 1, n - 1)];
        // Works into a copy, so each point sees unsmoothed neighbours. The end points stand in for
        // their missing neighbour.
        groupDelayCopy[(size_t) i] = (float) (0.25 * before + 0.5 * rawGroupDelay[(size_t) i] + 0.25 * after);
    }

    const double fmax = std::min (0.45 * sampleRate, 20000.0);
    const double step = std::log2 (fmax / 20.0) / 479.0;
    const auto& g = groupDelayCopy;

    for (int i = 0; i < n; ++i)
    {
        double value = g[(size_t) i];
        const double width = bandWidthOctaves[(size_t) i];

        if (width > 0.0 && step > 0.0)
        {
            // The band width in grid steps: with fmax at 20 kHz a step is 0.0208 octave, so a
            // sixth of an octave gives 8.
            const int o = std::max (roundToInt (width / step), 1);

            if (i - o >= 0 && i + o < n && r.reliability[(size_t) (i - o)] == 1.0f && r.reliability[(size_t) i] == 1.0f && r.reliability[(size_t) (i + o)] == 1.0f)
            {
                // The band averages the group delay over its width: undo the curvature it blurs.
                const double ratio = width / (o * step);
                const double limit = 0.3 * std::abs (value) + 0.02;
                // The mean of a parabola over a width w exceeds its centre by w² / 24 times the
                // second derivative. With 10 at the centre, 12 on both sides and ratio 1, the
                // correction is 4 / 24 = 0.167, well inside the limit of 3.02.
                const double correction = std::clamp ((g[(size_t) (i + o)] - 2.0 * value + g[(size_t) (i - o)]) / 24.0 * ratio * ratio, -limit, limit);
                value -= correction;
            }
        }

        r.gd[(size_t) i] = (float) value;
    }
}

AnalysisEngine::SpectrumGrid AnalysisEngine::prepareSpectrumGrid (AnalysisResult& result, double rate)
{
    // 48 kHz gives 22000 Hz, 96 kHz gives 47904 Hz and 32 kHz gives 15968 Hz.
    const double top = (rate >= 88200.0 || 0.499 * rate < 22000.0) ? 0.499 * rate : 22000.0;
    const double ratio = top / 20.0;
    result.spectrumHz.resize ((size_t) AnalysisResult::spectrumPoints);
    result.spectrumDb.resize ((size_t) AnalysisResult::spectrumPoints);
    return { ratio, std::pow (ratio, 1.0 / 2798.0) };
}

void AnalysisEngine::buildOutputSpectrum()
{
    auto& r = workingResult;
    const auto grid = prepareSpectrumGrid (r, sampleRate);
    const double c = grid.c;

    for (int j = 0; j < AnalysisResult::spectrumPoints; ++j)
    {
        const double f = grid.frequencyOf (j);
        int l = numLevels - 1;

        // Asks for 8 bins below f where measureGrid() asks for 56, so a shorter level takes over
        // at a lower frequency.
        for (int candidate = 0; candidate < numLevels; ++candidate)
            if (f >= 8.0 * sampleRate / levels[(size_t) candidate].size)
            {
                l = candidate;
                break;
            }

        while (l > 0 && levels[(size_t) l].frames < 1)
            --l;

        const auto& level = levels[(size_t) l];
        const int half = level.size / 2;
        int lo, hi;
        bandAround (f, c, sampleRate / level.size, half, lo, hi);

        r.spectrumHz[(size_t) j] = (float) f;
        r.spectrumDb[(size_t) j] = (float) powerToDbfs (refinedPeak (level.syy, lo, hi, half), level.size);
    }
}

void AnalysisEngine::checkConvergence()
{
    auto& r = workingResult;
    const int total = levels[2].frames + levels[3].frames + levels[4].frames;

    if (total == driftFrames)
        return;

    driftScratch.clear();
    for (int i = 0; i < AnalysisResult::gridPoints; ++i)
        if (r.freq[(size_t) i] < 50.0f)
            driftScratch.push_back (r.mag[(size_t) i]);

    // The first pass after clearDriftState() has nothing to compare with. A different count of
    // points below 50 Hz, as after a change of grid, also skips the comparison.
    if (driftFrames >= 0 && ! driftScratch.empty() && driftHistory.size() == driftScratch.size())
    {
        double change = 0.0;
        for (size_t i = 0; i < driftScratch.size(); ++i)
            change += (double) driftScratch[i] - (double) driftHistory[i];

        change /= (double) driftScratch.size();
        driftChanges[2] = driftChanges[1];
        driftChanges[1] = driftChanges[0];
        driftChanges[0] = (float) change;
        driftCount = std::min (driftCount + 1, 3);

        // Changes that alternate in sign cancel here, while a steady creep adds up: three steps of
        // 0.1 dB give 0.3 and count as drift.
        const double e = std::abs ((double) driftChanges[0] + driftChanges[1] + driftChanges[2]);
        r.driftDb = (float) e;

        const bool sameSign = (driftChanges[0] > 0.0f && driftChanges[1] > 0.0f && driftChanges[2] > 0.0f) || (driftChanges[0] < 0.0f && driftChanges[1] < 0.0f && driftChanges[2] < 0.0f);

        if (driftCount == 3 && sameSign && e > 0.2)
        {
            r.drifting = true;
            const int longFrames = levels[4].frames;

            if (e > 1.0 && longFrames >= 4)
                fastAdaptationLimit = longFrames + 4;

            const double g = longFrames < fastAdaptationLimit ? 0.5 : 0.2;
            // Time for the error to shrink to 0.2 dB if each 131072 samples leave 1 - g of it. At
            // 48 kHz, e = 0.8 and g = 0.2 give 2.73 / 0.223 * 1.386, about 17 s.
            const double settle = sampleRate > 0.0 ? 131072.0 / sampleRate / -std::log (1.0 - g) * std::log (std::max (e / 0.2, 1.0)) : 0.0;
            r.settleSeconds = (float) std::clamp (settle, 0.0, 600.0);
        }
        else
        {
            r.drifting = false;
            r.settleSeconds = 0.0f;
        }
    }

    driftHistory.assign (driftScratch.begin(), driftScratch.end());
    driftFrames = total;
}
