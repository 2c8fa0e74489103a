#include "views/RackSpectrum.h"

#include "processor/ChainModel.h"

#include <algorithm>
#include <cmath>

void RackSpectrum::prepare (double rate)
{
    sampleRate = rate;
    fft.prepare (frameSize);
    fftBuffer.assign ((size_t) frameSize * 2, 0.0f);
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / frameSize));
    binPowers.assign ((size_t) numBins, 0.0);
    frequencies.assign ((size_t) numPoints, 20.0f);
    levels.assign ((size_t) numPoints, -200.0f);
    rawLevels.assign ((size_t) numPoints, -200.0f);
    valid = false;
}

void RackSpectrum::setFeed (StageRecord& stage, bool on)
{
    if (on && ! stage.spectrumOn.load() && stage.spectrumRing.empty())
        stage.spectrumRing.assign ((size_t) ringSize, 0.0f);
    stage.spectrumOn.store (on, std::memory_order_release);
}

bool RackSpectrum::update (const StageRecord& stage, double rate)
{
    if (stage.spectrumRing.size() != (size_t) ringSize)
        return false;
    return update (stage.spectrumRing.data(), stage.spectrumWritePos.load (std::memory_order_acquire), rate);
}

bool RackSpectrum::update (const float* ring, uint64_t w, double rate)
{
    if (w < (uint64_t) frameSize || w - samplesAnalysed < 2048)
        return false;
    if (rate != sampleRate || fft.getSize() != frameSize)
        prepare (rate);
    samplesAnalysed = w;

    double sum = 0.0;
    const uint64_t first = w - (uint64_t) frameSize;
    for (int k = 0; k < frameSize; ++k)
    {
        const float s = ring[(size_t) ((first + (uint64_t) k) & (uint64_t) (ringSize - 1))];
        fftBuffer[(size_t) (2 * k)] = s * window[(size_t) k];
        fftBuffer[(size_t) (2 * k + 1)] = 0.0f;
        sum += (double) s * (double) s;
    }

    if (sum / frameSize < 1e-10)
    {
        silent = true;
        if (++silentFrames > 4)
        {
            std::fill (levels.begin(), levels.end(), -200.0f);
            valid = false;
        }
        return true;
    }

    silent = false;
    silentFrames = 0;
    fft.perform (fftBuffer.data(), false);

    const double c = valid ? 0.35 : 1.0;
    for (int k = 0; k < numBins; ++k)
    {
        const double re = fftBuffer[(size_t) (2 * k)], im = fftBuffer[(size_t) (2 * k + 1)];
        auto& p = binPowers[(size_t) k];
        p += (re * re + im * im - p) * c;
    }
    valid = true;

    // 2^-22: a full-scale sine centred on a bin reads 0 dB (window sum 4096, half the
    // amplitude in each mirrored bin).
    const double norm = std::ldexp (1.0, -22);
    const auto power = [this] (int bin)
    { return binPowers[(size_t) std::clamp (bin, 1, numBins - 1)]; };
    const auto dbOf = [norm] (double p)
    { return 10.0 * std::log10 (std::max (1e-14, p * norm)); };

    const double top = std::min (0.45 * sampleRate, 20000.0);
    const double r = top / 20.0;
    const double h = std::pow (r, 1.0 / 478.0);
    const double b = sampleRate / frameSize;
    for (int i = 0; i < numPoints; ++i)
    {
        const double f = 20.0 * std::pow (r, (double) i / (numPoints - 1));
        frequencies[(size_t) i] = (float) f;
        double level;
        if ((f * h - f / h) / b >= 2.0)
        {
            const int a = std::clamp ((int) std::floor (f / h / b), 1, numBins - 1);
            const int e = std::clamp ((int) std::ceil (f * h / b), a, numBins - 1);
            double total = 0.0, largest = 0.0;
            for (int k = a; k <= e; ++k)
            {
                total += power (k);
                largest = std::max (largest, power (k));
            }
            level = dbOf (0.5 * total / (e - a + 1) + 0.5 * largest);
        }
        else
        {
            const double x = f / b;
            const int l = (int) std::floor (x);
            const double t = x - l;
            const double y0 = dbOf (power (l - 1)), y1 = dbOf (power (l)), y2 = dbOf (power (l + 1)), y3 = dbOf (power (l + 2));
            level = y1 + 0.5 * t * (y2 - y0 + t * (2.0 * y0 - 5.0 * y1 + 4.0 * y2 - y3 + t * (3.0 * (y1 - y2) + y3 - y0)));
        }
        rawLevels[(size_t) i] = (float) level;
    }

    for (int i = 0; i < numPoints; ++i)
    {
        const float target = (6.0f * rawLevels[(size_t) i] + rawLevels[(size_t) std::max (i - 1, 0)] + rawLevels[(size_t) std::min (i + 1, numPoints - 1)]) / 8.0f;
        auto& old = levels[(size_t) i];
        const float coefficient = old < -150.0f ? 1.0f : (old < target ? 0.55f : 0.2f);
        old += (target - old) * coefficient;
    }
    return true;
}
