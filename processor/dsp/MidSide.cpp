/*
 * Converts a stereo pair to mid and side and back, sample by sample: 1.0 and 0.5 give 0.75 and
 * 0.25, which decode to 1.0 and 0.5.
 */
#include "processor/dsp/MidSide.h"

void encodeMidSide (const float* left, const float* right, float* mid, float* side, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // Both inputs are read before either output is written, which lets the arrays coincide.
        const float l = left[i];
        const float r = right[i];
        mid[i] = (l + r) * 0.5f;
        side[i] = (l - r) * 0.5f;
    }
}

void decodeMidSide (const float* mid0, const float* mid1, const float* side0, const float* side1,
    float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float m0 = mid0[i], m1 = mid1[i];
        const float s0 = side0[i], s1 = side1[i];
        left[i] = m0 + s0;
        right[i] = m1 - s1;
    }
}
