#include "views/RackSpectrum.h"

#include "processor/ChainModel.h"

#include <algorithm>
#include <cmath>

void RackSpectrum::prepare (double rate)
{
    sampleRate = rate;
    // The frame is real: its even and odd samples go in as one complex frame of half the size,
    // whose transform is then split into the real frame's.
    fft.prepare (frameSize / 2);
    fftBuffer.assign ((size_t) frameSize, 0.0f);
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / frameSize));
    splitTwiddles.resize ((size_t) frameSize + 2);
    for (int k = 0; k <= frameSize / 2; ++k)
    {
        const double angle = 2.0 * juce::MathConstants<double>::pi * k / frameSize;
        splitTwiddles[(size_t) (2 * k)] = (float) std::cos (angle);
        splitTwiddles[(size_t) (2 * k + 1)] = (float) std::sin (angle);
    }
    binPowers.assign ((size_t) numBins, 0.0);
    levels.assign ((size_t) numPoints, -200.0f);
    rawLevels.assign ((size_t) numPoints, -200.0f);

    // Where every point reads the bins depends on the rate alone.
    frequencies.resize ((size_t) numPoints);
    readings.resize ((size_t) numPoints);
    interpolatedBins = 0;
    const double top = std::min (0.45 * sampleRate, 20000.0);
    const double r = top / 20.0;
    const double h = std::pow (r, 1.0 / 478.0);
    const double b = sampleRate / frameSize;
    for (int i = 0; i < numPoints; ++i)
    {
        const double f = 20.0 * std::pow (r, (double) i / (numPoints - 1));
        frequencies[(size_t) i] = (float) f;
        auto& reading = readings[(size_t) i];
        reading.spread = (f * h - f / h) / b >= 2.0;
        if (reading.spread)
        {
            reading.first = std::clamp ((int) std::floor (f / h / b), 1, numBins - 1);
            reading.last = std::clamp ((int) std::ceil (f * h / b), reading.first, numBins - 1);
        }
        else
        {
            const double x = f / b;
            reading.first = (int) std::floor (x);
            reading.t = x - reading.first;
            interpolatedBins = std::max (interpolatedBins, std::clamp (reading.first + 2, 1, numBins - 1) + 1);
        }
    }
    binLevels.assign ((size_t) interpolatedBins, 0.0);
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
    if (rate != sampleRate || fft.getSize() != frameSize / 2)
        prepare (rate);
    samplesAnalysed = w;

    // The frame's samples in two runs, before and after the ring's end.
    double sum = 0.0;
    const auto first = (size_t) ((w - (uint64_t) frameSize) & (uint64_t) (ringSize - 1));
    const size_t run = std::min ((size_t) frameSize, (size_t) ringSize - first);
    for (size_t k = 0; k < (size_t) frameSize; ++k)
    {
        const float s = ring[k < run ? first + k : k - run];
        fftBuffer[k] = s * window[k];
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

    // Bin k of the real frame from bins k and M - k of the half-size transform Z (M = half the
    // frame): the even samples' transform (Z[k] + conj Z[M-k]) / 2 plus e^(-2 pi i k / N) times
    // the odd ones' (Z[k] - conj Z[M-k]) / 2i.
    const double c = valid ? 0.35 : 1.0;
    constexpr int half = frameSize / 2;
    const float* z = fftBuffer.data();
    for (int k = 0; k <= half; ++k)
    {
        const int j = k % half, m = (half - k) % half;
        const float zr = z[2 * j], zi = z[2 * j + 1], mr = z[2 * m], mi = -z[2 * m + 1];
        const float er = 0.5f * (zr + mr), ei = 0.5f * (zi + mi);
        const float odr = 0.5f * (zi - mi), odi = -0.5f * (zr - mr);
        const float wr = splitTwiddles[(size_t) (2 * k)], wi = -splitTwiddles[(size_t) (2 * k + 1)];
        const double re = er + (wr * odr - wi * odi), im = ei + (wr * odi + wi * odr);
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
    // The low points interpolate between the levels of a few bins each, the same bins for
    // several points: each bin's level is taken once.
    for (int k = 0; k < interpolatedBins; ++k)
        binLevels[(size_t) k] = dbOf (power (k));
    const auto levelOf = [this] (int bin)
    { return binLevels[(size_t) std::clamp (bin, 1, numBins - 1)]; };

    for (int i = 0; i < numPoints; ++i)
    {
        const auto& reading = readings[(size_t) i];
        double level;
        if (reading.spread)
        {
            double total = 0.0, largest = 0.0;
            for (int k = reading.first; k <= reading.last; ++k)
            {
                total += power (k);
                largest = std::max (largest, power (k));
            }
            level = dbOf (0.5 * total / (reading.last - reading.first + 1) + 0.5 * largest);
        }
        else
        {
            const int l = reading.first;
            const double t = reading.t;
            const double y0 = levelOf (l - 1), y1 = levelOf (l), y2 = levelOf (l + 1), y3 = levelOf (l + 2);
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
