/*
 * Measures a plug-in's delay by playing noise through it and correlating input with output.
 * measureLatency feeds the signal from makePinkNoise in block by block, sums the output channels
 * into one signal and hands both to findLagByCrossCorrelation. Nothing is kept between calls, and
 * -1 is passed up when a step yields no answer.
 */
#include "processor/LatencyMeasurement.h"

#include "analysis/ComplexFft.h"
#include "processor/CrashGuard.h"

#include <cmath>
#include <complex>

namespace latencymeasure
{
int searchLength (int reportedLatency, int currentLatency) noexcept
{
    // The 64-bit product cannot overflow before the clamp. A latency of 1000 gives 11192, raised
    // to 16384; from 84651 samples on the upper limit applies.
    const long long n = 3LL * juce::jmax (reportedLatency, currentLatency) + 8192;
    return (int) juce::jlimit (16384LL, 262144LL, n);
}

std::vector<float> makePinkNoise (int n)
{
    std::vector<float> x ((size_t) juce::jmax (n, 0));
    uint64_t s = 12345;
    constexpr uint64_t mask = (1ULL << 48) - 1;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (auto& v : x)
    {
        s = (s * 25214903917ULL + 11ULL) & mask;
        const double w = 2.0 * (double) ((s >> 16) & 0xffffffffULL) * std::ldexp (1.0, -32) - 1.0;
        b0 = 0.99765 * b0 + 0.099046 * w;
        b1 = 0.963 * b1 + 0.2965164 * w;
        b2 = 0.57 * b2 + 1.0526913 * w;
        v = (float) ((b0 + b1 + b2 + 0.1848 * w) * 0.1);
    }
    return x;
}

int findLagByCrossCorrelation (const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    if (x.empty() || y.empty() || maxLag < 0)
        return -1;

    // Zero padding keeps the circular correlation from wrapping: negative lags land near the end
    // of the array, not among the small ones. 44100 and 60928 samples need 105030 points, hence n
    // = 131072.
    int n = 2;
    while ((size_t) n < x.size() + y.size() + 2)
        n *= 2;

    double ex = 0.0, ey = 0.0;
    for (const float v : x)
        ex += (double) v * v;
    for (const float v : y)
        ey += (double) v * v;
    // Silence must leave here: with zero energy the threshold below would be zero too, and lag 0
    // would pass as a peak.
    if (ex < 1e-12 || ey < 1e-12)
        return -1;

    ComplexFft fft;
    fft.prepare (n);
    std::vector<float> fx ((size_t) n * 2, 0.0f), fy ((size_t) n * 2, 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        fx[2 * i] = x[i];
    for (size_t i = 0; i < y.size(); ++i)
        fy[2 * i] = y[i];
    fft.perform (fx.data(), false);
    fft.perform (fy.data(), false);

    for (int k = 0; k < n; ++k)
    {
        const std::complex<float> a (fx[(size_t) 2 * k], fx[(size_t) 2 * k + 1]), b (fy[(size_t) 2 * k], fy[(size_t) 2 * k + 1]);
        const auto p = std::conj (a) * b;
        fx[(size_t) 2 * k] = p.real();
        fx[(size_t) 2 * k + 1] = p.imag();
    }
    fft.perform (fx.data(), true);

    maxLag = juce::jmin (maxLag, n - 1);
    std::vector<float> a ((size_t) maxLag + 1);
    float g = 0.0f;
    for (int k = 0; k <= maxLag; ++k)
    {
        // The magnitude lets a plug-in that inverts polarity be measured as well.
        a[(size_t) k] = std::abs (fx[(size_t) 2 * k] / (float) n);
        g = juce::jmax (g, a[(size_t) k]);
    }

    if ((double) g < 0.02 * std::sqrt (ex * ey))
        return -1;

    for (int k = 0; k <= maxLag; ++k)
    {
        // A peak of 0.95 g at lag 100 wins over g at lag 500, but not over g at lag 150, which
        // lies within its 64-sample neighbourhood.
        if (a[(size_t) k] < 0.9f * g)
            continue;
        bool peak = true;
        for (int q = juce::jmax (k - 64, 0); q <= juce::jmin (k + 64, maxLag) && peak; ++q)
            peak = a[(size_t) q] <= a[(size_t) k];
        if (peak)
            return k;
    }
    return -1;
}

int measureLatency (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int n,
    const std::function<bool()>& shouldStop)
{
    const int ins = instance.getTotalNumInputChannels(), outs = instance.getTotalNumOutputChannels();
    if (ins < 1 || outs < 1 || blockSize < 1)
        return -1;

    const int length = (int) sampleRate;
    // At least n samples of silence follow the noise, so output delayed by up to n is still
    // recorded whole. With 44100, 512 and 16384 this is 119 blocks, 60928 samples.
    const int total = ((length + blockSize + n - 1) / blockSize) * blockSize;
    const auto x = makePinkNoise (length);
    std::vector<float> y ((size_t) juce::jmax (total, 0), 0.0f);

    juce::AudioBuffer<float> buffer (juce::jmax (ins, outs), blockSize);
    juce::MidiBuffer midi;

    for (int t = 0; t < total; t += blockSize)
    {
        if (shouldStop && shouldStop())
            return -1;

        buffer.clear();
        for (int c = 0; c < ins; ++c)
            for (int j = 0; j < blockSize && t + j < length; ++j)
                buffer.setSample (c, j, x[(size_t) (t + j)]);

        auto body = [&] { instance.processBlock (buffer, midi); };
        if (! callGuarded (body))
            return -1;

        // Events the plug-in wrote would otherwise return to it as input.
        midi.clear();
        for (int c = 0; c < outs; ++c)
            for (int j = 0; j < blockSize; ++j)
                y[(size_t) (t + j)] += buffer.getSample (c, j);
    }

    return findLagByCrossCorrelation (x, y, n);
}
} // namespace latencymeasure
