/*
 * Computes both biquads' coefficients from the sample rate and zeroes the delay lines that the
 * inline per-sample methods advance. prepare() ends in reset(), so new coefficients do not run on
 * history left by old ones, while reset() alone keeps the coefficients.
 */
#include "processor/dsp/KWeightingFilter.h"

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The published BS.1770 pre-filter, re-derived for any rate through the bilinear transform.
constexpr double shelfHz = 1681.974450955533;
constexpr double shelfGainDb = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double highPassHz = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;
} // namespace

void KWeightingFilter::prepare (double sampleRate) noexcept
{
    {
        // tan() prewarps the corner so the bilinear transform lands it on shelfHz. It turns
        // negative once shelfHz passes half the sample rate.
        const auto k = std::tan (pi * shelfHz / sampleRate);
        const auto vh = std::pow (10.0, shelfGainDb / 20.0);
        const auto vb = std::pow (vh, 0.4996667741545416);
        const auto a0 = 1.0 + k / shelfQ + k * k;
        shelf.b0 = (vh + vb * k / shelfQ + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / shelfQ + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / shelfQ + k * k) / a0;
    }

    {
        const auto k = std::tan (pi * highPassHz / sampleRate);
        const auto a0 = 1.0 + k / highPassQ + k * k;
        // The numerator is not divided by a0, so gain at Nyquist is a0, about 1.005 at 48 kHz.
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / highPassQ + k * k) / a0;
    }

    reset();
}

void KWeightingFilter::reset() noexcept
{
    for (int ch = 0; ch < maxChannels; ++ch)
    {
        shelfState[ch] = {};
        highPassState[ch] = {};
    }
}
