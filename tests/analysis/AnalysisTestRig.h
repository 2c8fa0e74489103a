#pragma once

// Feeds known systems through the analysis engine's capture path, and the closed-form
// responses the measurements are checked against.

#include "analysis/AnalysisEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace analysistest
{
constexpr double pi = 3.14159265358979323846;
using Complex = std::complex<double>;

inline double wrapDegrees (double d)
{
    return d - 360.0 * std::floor ((d + 180.0) / 360.0);
}

/** A direct-form biquad with its exact frequency response. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    static Biquad lowPass (double f, double q, double sr)
    {
        const double w = 2.0 * pi * f / sr, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        const double a0 = 1.0 + alpha;
        return {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    }

    static Biquad peak (double f, double q, double gainDb, double sr)
    {
        const double a = std::pow (10.0, gainDb / 40.0);
        const double w = 2.0 * pi * f / sr, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        const double a0 = 1.0 + alpha / a;
        return {(1.0 + alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha / a) / a0};
    }

    float process (float x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) y;
    }

    Complex response (double f, double sr) const
    {
        const Complex z1inv = std::polar (1.0, -2.0 * pi * f / sr), z2inv = z1inv * z1inv;
        return (b0 + b1 * z1inv + b2 * z2inv) / (1.0 + a1 * z1inv + a2 * z2inv);
    }
};

/** A linear-phase windowed-sinc low-pass FIR. */
struct Fir
{
    std::vector<double> taps;
    std::vector<double> history;
    size_t position = 0;

    static Fir lowPass (int numTaps, double cutoffHz, double sr)
    {
        Fir fir;
        const double centre = (numTaps - 1) / 2.0, fc = cutoffHz / sr;
        for (int n = 0; n < numTaps; ++n)
        {
            const double t = n - centre;
            const double sinc = t == 0.0 ? 2.0 * fc : std::sin (2.0 * pi * fc * t) / (pi * t);
            const double window = 0.42 - 0.5 * std::cos (2.0 * pi * n / (numTaps - 1)) + 0.08 * std::cos (4.0 * pi * n / (numTaps - 1));
            fir.taps.push_back (sinc * window);
        }
        fir.history.assign (fir.taps.size(), 0.0);
        return fir;
    }

    float process (float x)
    {
        history[position] = x;
        double y = 0.0;
        const size_t n = taps.size();
        for (size_t k = 0; k < n; ++k)
            y += taps[k] * history[(position + n - k) % n];
        position = (position + 1) % n;
        return (float) y;
    }

    Complex response (double f, double sr) const
    {
        Complex sum;
        for (size_t n = 0; n < taps.size(); ++n)
            sum += taps[n] * std::polar (1.0, -2.0 * pi * f * (double) n / sr);
        return sum;
    }
};

/** A pure delay of whole samples. */
struct Delay
{
    std::vector<float> line;
    size_t position = 0;

    explicit Delay (int samples)
        : line ((size_t) std::max (samples, 1), 0.0f)
    {
    }

    float process (float x, int samples)
    {
        if (samples == 0)
            return x;
        const float y = line[position];
        line[position] = x;
        position = (position + 1) % line.size();
        return y;
    }
};

using System = std::function<float (float)>;

/** Plays a mono source through a system into the engine, as the audio thread would (identical
    left and right), and steps the engine as often as its worker would. */
struct Rig
{
    AnalysisEngine& engine;
    double sampleRate;
    int blockSize = 1200; // 25 ms at 48 kHz: one worker pass per block
    int latency = 0;
    std::vector<float> in, out;

    Rig (AnalysisEngine& e, double sr, int block = 1200)
        : engine (e)
        , sampleRate (sr)
        , blockSize (block)
    {
        engine.setSampleRate (sr);
        engine.prepare();
        engine.active = true;
        in.resize ((size_t) blockSize);
        out.resize ((size_t) blockSize);
        engine.stepSynchronously (latency); // the restart, at the current position
    }

    /** Captures one block and returns the frames the step averaged. */
    int feedBlock (const std::function<float()>& source, const System& system, bool step = true)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            in[(size_t) i] = source();
            out[(size_t) i] = system (in[(size_t) i]);
        }
        engine.captureInput (in.data(), in.data(), blockSize);
        engine.capture (out.data(), out.data(), blockSize);
        return step ? engine.stepSynchronously (latency) : 0;
    }

    void run (double seconds, const std::function<float()>& source, const System& system)
    {
        const int blocks = (int) std::ceil (seconds * sampleRate / blockSize);
        for (int b = 0; b < blocks; ++b)
            feedBlock (source, system);
    }
};

/** Gaussian white noise of the given RMS, fixed seed. */
inline std::function<float()> whiteNoise (double rms, unsigned seed)
{
    if (rms <= 0.0)
        return []
        { return 0.0f; };

    auto rng = std::make_shared<std::mt19937> (seed);
    auto dist = std::make_shared<std::normal_distribution<double>> (0.0, rms);
    return [rng, dist]
    { return (float) (*dist) (*rng); };
}
} // namespace analysistest
