// Test-sine harmonic analysis: the engine's own 65536-point Blackman-Harris transform of the
// output, with the sine on one bin, for THD, THD+N, SINAD and the noise floor.

#include "analysis/AnalysisEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int harmonicHalf = AnalysisEngine::harmonicSize / 2;

// The floor of 1e-20 reads as -400 dB, the same figure analyseHarmonics() writes where it has
// nothing to measure.
double amplitudeDb (double amplitude) noexcept
{
    return 20.0 * std::log10 (std::max (1.0e-20, amplitude));
}

double maxOver (const std::vector<double>& s, int lo, int hi) noexcept
{
    double v = s[(size_t) lo];
    for (int k = lo + 1; k <= hi; ++k)
        v = std::max (v, s[(size_t) k]);
    return v;
}
} // namespace

// updateTestSineSpectrum() counts its settling time from this position, so no block reaching back
// before the change is transformed.
void AnalysisEngine::forgetHarmonicSpectrum (uint64_t position) noexcept
{
    harmonicSpectrumValid = false;
    harmonicChangePosition = position;
}

void AnalysisEngine::prepareHarmonicTables()
{
    // The tables depend only on the fixed size, so a filled window means that everything below is
    // already built.
    if (! harmonicWindow.empty())
        return;

    const int n = harmonicSize;
    harmonicWindow.resize ((size_t) n);
    double sum = 0.0, sumSquares = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double theta = 2.0 * pi * i / n;
        // Four-term Blackman-Harris window. Its main lobe reaches four bins to either side of a
        // line, which is where the margin of 4 in the masks below comes from.
        const double w = 0.35875 - 0.48829 * std::cos (theta) + 0.14128 * std::cos (2.0 * theta) - 0.01168 * std::cos (3.0 * theta);
        harmonicWindow[(size_t) i] = w;
        sum += w;
        sumSquares += w * w;
    }

    harmonicWindowSum = sum;
    // Equivalent noise bandwidth in bins, about 2.0 for this window.
    harmonicNoiseBandwidth = n * sumSquares / (sum * sum);

    harmonicRe.assign ((size_t) n, 0.0);
    harmonicIm.assign ((size_t) n, 0.0);
    harmonicAmplitude.assign ((size_t) harmonicHalf + 1, 0.0);
    harmonicScratch.assign ((size_t) harmonicHalf + 1, 0.0);
    harmonicLineMask.assign ((size_t) harmonicHalf + 1, 0);
    harmonicTwiddleCos.resize ((size_t) harmonicHalf);
    harmonicTwiddleSin.resize ((size_t) harmonicHalf);

    for (int j = 0; j < harmonicHalf; ++j)
    {
        harmonicTwiddleCos[(size_t) j] = std::cos (-2.0 * pi * j / n);
        harmonicTwiddleSin[(size_t) j] = std::sin (-2.0 * pi * j / n);
    }

    harmonicBitReversal.resize ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        int reversed = 0;
        // Sixteen bits because harmonicSize is 65536; another size needs another count here. Index
        // 1 maps to 32768.
        for (int b = 0; b < 16; ++b)
            if ((j >> b) & 1)
                reversed |= 1 << (15 - b);
        harmonicBitReversal[(size_t) j] = reversed;
    }
}

void AnalysisEngine::harmonicFft()
{
    const int n = harmonicSize;
    double* re = harmonicRe.data();
    double* im = harmonicIm.data();

    for (int i = 0; i < n; ++i)
    {
        const int j = harmonicBitReversal[(size_t) i];
        // Each pair is met twice, and swapping only when j is above i keeps the second visit from
        // undoing the first.
        if (j > i)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }

    // Each pass joins transforms of length half into ones twice as long. The twiddle stride
    // shrinks from n / 2 to 1, so one table serves all passes.
    for (int half = 1; half < n; half *= 2)
    {
        const int stride = n / (2 * half);

        for (int group = 0; group < n; group += 2 * half)
        {
            for (int k = 0; k < half; ++k)
            {
                const double wr = harmonicTwiddleCos[(size_t) (k * stride)];
                const double wi = harmonicTwiddleSin[(size_t) (k * stride)];
                const int a = group + k, b = a + half;
                const double tr = wr * re[b] - wi * im[b];
                const double ti = wr * im[b] + wi * re[b];
                // The b half must be written first, because it needs a before the sum replaces it.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

void AnalysisEngine::updateTestSineSpectrum (uint64_t position, int latencySamples)
{
    // A full block must fit after the change, its latency and 80 ms of settling. At 48 kHz without
    // latency that is 3840 + 65536 = 69376 samples.
    const uint64_t settled = (uint64_t) (0.08 * sampleRate) + harmonicChangePosition + (uint64_t) latencySamples + (uint64_t) harmonicSize;

    // Once a spectrum exists, a new one waits for 16384 further samples, a quarter of a block.
    if (position < settled || (harmonicSpectrumValid && position - lastTransformPosition <= 16383))
        return;

    prepareHarmonicTables();

    const float* out = outputRing.data();
    const uint64_t start = position - (uint64_t) harmonicSize;
    double energy = 0.0;

    for (int i = 0; i < harmonicSize; ++i)
    {
        const double x = out[(start + (uint64_t) i) & ringMask];
        harmonicRe[(size_t) i] = harmonicWindow[(size_t) i] * x;
        harmonicIm[(size_t) i] = 0.0;
        energy += x * x;
    }

    // One NaN or infinite sample makes the whole sum non-finite, so energy serves as the check of
    // the block. The ring is asked after the copy, so the answer also covers the time the copy
    // took. On a refusal lastTransformPosition stays put and the next call tries again.
    if (! std::isfinite (energy) || ! stillHoldsSamplesFrom (start))
        return;

    lastTransformPosition = position;
    harmonicFft();

    for (int k = 0; k <= harmonicHalf; ++k)
    {
        // Folds the negative frequencies onto the positive ones; DC and the top bin have no
        // mirror. A sine of amplitude 1 on a bin then reads 1, or 0 dB.
        const double g = (k == 0 || k == harmonicHalf) ? 1.0 : 2.0;
        harmonicAmplitude[(size_t) k] = g * std::sqrt (harmonicRe[(size_t) k] * harmonicRe[(size_t) k] + harmonicIm[(size_t) k] * harmonicIm[(size_t) k]) / harmonicWindowSum;
    }

    harmonicSpectrumValid = true;

    // The noise floor is a median over the whole band; it changes only with the transform.
    const double delta = sampleRate / harmonicSize;
    const int first = std::max ((int) std::ceil (20.0 / delta), 1);
    int count = 0;

    for (int k = first; k <= harmonicHalf - 1; ++k)
        if (std::abs (k - sineStepInUse) > 4)
            harmonicScratch[(size_t) count++] = harmonicAmplitude[(size_t) k];

    if (count > 0)
    {
        // Partial ordering is enough for the middle value. A median hardly reacts to the few bins
        // that harmonics occupy, where a mean would be pulled up by them.
        std::nth_element (harmonicScratch.begin(), harmonicScratch.begin() + count / 2, harmonicScratch.begin() + count);
        harmonicNoiseFloor = harmonicScratch[(size_t) count / 2];
    }
    else
    {
        harmonicNoiseFloor = 0.0;
    }
}

// Reads the amplitudes and noise floor left by updateTestSineSpectrum() and transforms nothing
// itself. Since the sine sits exactly on a bin, each harmonic and each folded product lands on a
// bin too and can be read without interpolation.
void AnalysisEngine::analyseHarmonics()
{
    auto& r = workingResult;
    const int fundamentalBin = sineStepInUse;
    const double delta = sampleRate / harmonicSize;
    const auto& amplitude = harmonicAmplitude;
    const double u = amplitude[(size_t) std::clamp (fundamentalBin, 0, harmonicHalf)];
    const double uDb = amplitudeDb (u);
    const double floor = harmonicNoiseFloor;

    r.sineHarmonics = true;
    r.fundamentalHz = (float) (fundamentalBin * delta);
    r.fundamentalDb = (float) uDb;
    clearHarmonicLists();
    r.aliasTotalDb = -200.0f;

    auto& nearLine = harmonicLineMask;
    std::fill (nearLine.begin(), nearLine.end(), (unsigned char) 0);

    auto markLine = [&nearLine] (int bin)
    {
        for (int k = std::max (bin - 4, 0); k <= std::min (bin + 4, harmonicHalf); ++k)
            nearLine[(size_t) k] = 1;
    };

    markLine (fundamentalBin);

    double harmonicPower = 0.0, totalPower = 0.0, aliasPower = 0.0;
    const int lineLimit = (int) (0.499 * sampleRate / delta);

    if (fundamentalBin <= harmonicHalf - 1)
    {
        for (int j = 2; (int64_t) fundamentalBin * j < harmonicSize; ++j)
        {
            const int product = fundamentalBin * j;
            const bool aliased = product > harmonicHalf;
            // Products above the top bin fold back once: bin 10000 times 4 is 40000, which appears
            // at 65536 - 40000 = 25536. The loop ends before a product reaches the full size.
            const int bin = aliased ? harmonicSize - product : product;
            const double p = amplitude[(size_t) bin];
            const double pDb = amplitudeDb (p);

            if (! aliased)
            {
                markLine (bin);
                // Harmonics count whatever their level, so at very low distortion this sum also
                // contains the noise in their bins.
                harmonicPower += p * p;
                totalPower += p * p;
                r.harmonicHz.push_back ((float) (j * fundamentalBin * delta));
                r.harmonicDbc.push_back ((float) (pDb - uDb));

                if (j <= 400 && bin < lineLimit)
                {
                    r.lineHz.push_back ((float) (j * fundamentalBin * delta));
                    r.lineDb.push_back ((float) pDb);
                }
            }
            else if (std::abs (bin - fundamentalBin) > 4 && p >= 4.0 * floor)
            {
                // A folded product counts only when it lies clear of the fundamental's main lobe
                // and at least 12 dB (a factor of 4) above the median floor; below that its bin
                // shows leakage or noise.
                markLine (bin);
                aliasPower += p * p;
                totalPower += p * p;

                // Limits just the list of lines; the power above is already counted.
                if (j <= 800 && pDb > -160.0)
                {
                    r.aliasHz.push_back ((float) (bin * delta));
                    r.aliasDb.push_back ((float) pDb);
                    r.aliasOrder.push_back (j);
                }
            }
        }
    }

    // Goes in front after the loop, so index 0 is the fundamental.
    r.lineHz.insert (r.lineHz.begin(), r.fundamentalHz);
    r.lineDb.insert (r.lineDb.begin(), r.fundamentalDb);

    if (aliasPower > 0.0)
        r.aliasTotalDb = (float) (10.0 * std::log10 (std::max (1.0e-40, aliasPower)));

    if (u > 0.0)
    {
        // With u = 0.5 and a single harmonic of 0.005 the ratio is 2.5e-5 / 0.25, or -40 dB. The
        // floor keeps the logarithm finite when no harmonic fits below the top bin.
        r.thdDb = (float) (10.0 * std::log10 (std::max (1.0e-40, harmonicPower) / (u * u)));
        r.thdAliasDb = (float) (10.0 * std::log10 (std::max (1.0e-40, totalPower) / (u * u)));
    }
    else
    {
        r.thdDb = -400.0f;
        r.thdAliasDb = -400.0f;
    }

    // THD+N counts everything but the fundamental; the noise figure only the bins clear of lines.
    const int first = std::max ((int) std::ceil (20.0 / delta), 1);
    const int last = std::min ((int) (std::min (0.5 * sampleRate, 20000.0) / delta), harmonicHalf);
    double allPower = 0.0, noisePower = 0.0;
    int noiseBins = 0;

    for (int k = first; k <= last; ++k)
    {
        if (std::abs (k - fundamentalBin) <= 4)
            continue;

        const double a2 = amplitude[(size_t) k] * amplitude[(size_t) k];
        allPower += a2;

        if (! nearLine[(size_t) k])
        {
            noisePower += a2;
            ++noiseBins;
        }
    }

    if (u > 0.0)
    {
        // The window spreads each line or noise component over several bins, whose squares add up
        // to the true power times the noise bandwidth; the division takes that factor out again.
        r.thdnDb = (float) amplitudeDb (std::sqrt (allPower / harmonicNoiseBandwidth) / u);
        r.sinadDb = -r.thdnDb;
    }

    // Mean level per bin, not the total noise, so it depends on the transform length.
    r.noiseDb = noiseBins > 0 ? (float) amplitudeDb (std::sqrt (noisePower / noiseBins)) : -400.0f;

    // The output spectrum from the finer harmonic transform.
    const auto grid = prepareSpectrumGrid (r, sampleRate);
    const double c = grid.c;

    for (int j = 0; j < AnalysisResult::spectrumPoints; ++j)
    {
        const double f = grid.frequencyOf (j);
        const int lo = std::clamp ((int) std::floor (f / c / delta), 1, harmonicHalf);
        // Clamped from lo upwards, so maxOver() has at least one bin to read.
        const int hi = std::clamp ((int) std::ceil (f * c / delta), lo, harmonicHalf);
        r.spectrumHz[(size_t) j] = (float) f;
        r.spectrumDb[(size_t) j] = (float) std::max (-200.0, amplitudeDb (maxOver (amplitude, lo, hi)));
    }
}
