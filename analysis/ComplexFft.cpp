#include "analysis/ComplexFft.h"

#include <cmath>
#include <utility>

#include <juce_core/juce_core.h>

void ComplexFft::prepare (int n)
{
    jassert (isPowerOfTwo (n));

    if (! isPowerOfTwo (n))
        n = 2;

    size = n;
    stageCos.assign ((size_t) n, 0.0f);
    stageSin.assign ((size_t) n, 0.0f);
    bitReversed.assign ((size_t) n, 0);

    for (int half = 1; half < n; half *= 2)
    {
        for (int k = 0; k < half; ++k)
        {
            const double angle = -juce::MathConstants<double>::pi * (double) k / (double) half;
            stageCos[(size_t) (half + k)] = (float) std::cos (angle);
            stageSin[(size_t) (half + k)] = (float) std::sin (angle);
        }
    }

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    for (int j = 0; j < n; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if ((j >> b) & 1)
                reversed |= 1 << (bits - 1 - b);

        bitReversed[(size_t) j] = reversed;
    }
}

void ComplexFft::perform (float* data, bool inverse) const noexcept
{
    const int n = size;
    jassert (data != nullptr && n >= 2);

    if (data == nullptr || n < 2)
        return;

    for (int i = 0; i < n; ++i)
    {
        const int j = bitReversed[(size_t) i];
        if (j > i)
        {
            std::swap (data[2 * i], data[2 * j]);
            std::swap (data[2 * i + 1], data[2 * j + 1]);
        }
    }

    const float s = inverse ? -1.0f : 1.0f;

    for (int i = 0; i < n; i += 2)
    {
        float* x0 = data + 2 * i;
        float* x1 = x0 + 2;
        const float r0 = x0[0], i0 = x0[1];
        x0[0] = r0 + x1[0];
        x0[1] = i0 + x1[1];
        x1[0] = r0 - x1[0];
        x1[1] = i0 - x1[1];
    }

    if (n < 3)
        return;

    const float* cosTable = stageCos.data();
    const float* sinTable = stageSin.data();

    // One butterfly: t = w * b; b = a - t; a = a + t.
    auto butterfly = [] (float* a, float* b, float wr, float wi) noexcept
    {
        const float tr = wr * b[0] - wi * b[1];
        const float ti = wr * b[1] + wi * b[0];
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
    };

    for (int half = 2; half < n; half *= 2)
    {
        const float* wc = cosTable + half;
        const float* ws = sinTable + half;
        const int span = 2 * half;
        const int unrolled = half & ~3;

        for (int group = 0; group < n; group += span)
        {
            float* a = data + 2 * group;
            float* b = a + 2 * half;
            int k = 0;

            for (; k < unrolled; k += 4)
            {
                butterfly (a + 2 * k, b + 2 * k, wc[k], s * ws[k]);
                butterfly (a + 2 * k + 2, b + 2 * k + 2, wc[k + 1], s * ws[k + 1]);
                butterfly (a + 2 * k + 4, b + 2 * k + 4, wc[k + 2], s * ws[k + 2]);
                butterfly (a + 2 * k + 6, b + 2 * k + 6, wc[k + 3], s * ws[k + 3]);
            }

            for (; k < half; ++k)
                butterfly (a + 2 * k, b + 2 * k, wc[k], s * ws[k]);
        }
    }
}
