#include "analysis/ComplexFft.h"

#include <cmath>
#include <utility>

#include <juce_core/juce_core.h>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    #include <emmintrin.h>
    #define QV_FFT_SSE2 1
#else
    #define QV_FFT_SSE2 0
#endif

// The transform is the iterative radix-2 decimation-in-time FFT after a bit-reversal
// permutation, with its stages fused in pairs (radix 2 x 2): each pass reads and writes the data
// once for two stages. For log2(n) odd, a single radix-2 stage comes first.

namespace
{
int firstFusedHalf (int n) noexcept
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    return (bits % 2 == 0) ? 1 : 2;
}

//==============================================================================
// Scalar code: the fallback, and the reference for the vector code below.
struct Cx
{
    float re, im;
};

inline Cx mul (Cx a, float wr, float wi) noexcept { return { a.re * wr - a.im * wi, a.re * wi + a.im * wr }; }

/** Multiplies by -i (forward) or +i (inverse): s = 1 forward, -1 inverse. */
inline Cx rotate (Cx a, float s) noexcept { return { s * a.im, -s * a.re }; }

void radix2Scalar (float* data, int n) noexcept
{
    for (int i = 0; i < n; i += 2)
    {
        float* x = data + 2 * i;
        const float r0 = x[0], i0 = x[1];
        x[0] = r0 + x[2];
        x[1] = i0 + x[3];
        x[2] = r0 - x[2];
        x[3] = i0 - x[3];
    }
}

/** Stages h and 2h on one group of 4h points, for k in [from, to). */
void fusedScalar (float* group, int h, const float* w1, const float* w2, int from, int to, float s) noexcept
{
    auto at = [group] (int index) -> Cx& { return *reinterpret_cast<Cx*> (group + 2 * index); };

    for (int k = from; k < to; ++k)
    {
        const float w1r = w1 != nullptr ? w1[2 * k] : 1.0f, w1i = w1 != nullptr ? s * w1[2 * k + 1] : 0.0f;
        const float w2r = w2 != nullptr ? w2[2 * k] : 1.0f, w2i = w2 != nullptr ? s * w2[2 * k + 1] : 0.0f;

        const Cx a = at (k), b = at (k + h), c = at (k + 2 * h), d = at (k + 3 * h);
        const Cx t1 = mul (b, w1r, w1i), t2 = mul (d, w1r, w1i);
        const Cx a1 { a.re + t1.re, a.im + t1.im }, b1 { a.re - t1.re, a.im - t1.im };
        const Cx c1 { c.re + t2.re, c.im + t2.im }, d1 { c.re - t2.re, c.im - t2.im };
        const Cx t3 = mul (c1, w2r, w2i), t4 = rotate (mul (d1, w2r, w2i), s);

        at (k) = { a1.re + t3.re, a1.im + t3.im };
        at (k + 2 * h) = { a1.re - t3.re, a1.im - t3.im };
        at (k + h) = { b1.re + t4.re, b1.im + t4.im };
        at (k + 3 * h) = { b1.re - t4.re, b1.im - t4.im };
    }
}

#if QV_FFT_SSE2
//==============================================================================
// Two complex values per register: [re0, im0, re1, im1].
inline __m128 swapPairs (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }

struct Twiddle
{
    __m128 re, im; // real parts doubled, imaginary parts doubled and signed for the direction
};

inline Twiddle spread (__m128 w, __m128 sign) noexcept
{
    return { _mm_shuffle_ps (w, w, _MM_SHUFFLE (2, 2, 0, 0)), _mm_xor_ps (_mm_shuffle_ps (w, w, _MM_SHUFFLE (3, 3, 1, 1)), sign) };
}

inline __m128 mul (__m128 a, Twiddle w) noexcept
{
    return _mm_add_ps (_mm_mul_ps (a, w.re), _mm_mul_ps (swapPairs (a), w.im));
}

void radix2Sse (float* data, int n) noexcept
{
    for (int i = 0; i < n; i += 2)
    {
        const __m128 v = _mm_loadu_ps (data + 2 * i);
        const __m128 t = _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2));
        _mm_storeu_ps (data + 2 * i, _mm_movelh_ps (_mm_add_ps (v, t), _mm_sub_ps (v, t)));
    }
}

/** The first fused pass (h = 1): a 4-point transform on every group of four. */
void firstFusedSse (float* data, int n, __m128 rotateSign) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        float* x = data + 2 * i;
        const __m128 v0 = _mm_loadu_ps (x), v1 = _mm_loadu_ps (x + 4);
        const __m128 a = _mm_movelh_ps (v0, v1); // x0, x2
        const __m128 b = _mm_movehl_ps (v1, v0); // x1, x3
        const __m128 p = _mm_add_ps (a, b);      // a', c'
        const __m128 m = _mm_sub_ps (a, b);      // b', d'
        const __m128 r = _mm_xor_ps (swapPairs (m), rotateSign);
        const __m128 u = _mm_movelh_ps (p, m); // a', b'
        const __m128 w = _mm_movehl_ps (r, p); // c', d' rotated
        _mm_storeu_ps (x, _mm_add_ps (u, w));
        _mm_storeu_ps (x + 4, _mm_sub_ps (u, w));
    }
}

void fusedSse (float* data, int n, int h, const float* w1, const float* w2, __m128 mulSign, __m128 rotateSign) noexcept
{
    for (int group = 0; group < n; group += 4 * h)
    {
        float* a = data + 2 * group;
        float* b = a + 2 * h;
        float* c = b + 2 * h;
        float* d = c + 2 * h;

        for (int k = 0; k < h; k += 2)
        {
            const Twiddle t1 = spread (_mm_loadu_ps (w1 + 2 * k), mulSign);
            const Twiddle t2 = spread (_mm_loadu_ps (w2 + 2 * k), mulSign);

            const __m128 va = _mm_loadu_ps (a + 2 * k), vb = _mm_loadu_ps (b + 2 * k);
            const __m128 vc = _mm_loadu_ps (c + 2 * k), vd = _mm_loadu_ps (d + 2 * k);

            const __m128 m1 = mul (vb, t1), m2 = mul (vd, t1);
            const __m128 a1 = _mm_add_ps (va, m1), b1 = _mm_sub_ps (va, m1);
            const __m128 c1 = _mm_add_ps (vc, m2), d1 = _mm_sub_ps (vc, m2);
            const __m128 m3 = mul (c1, t2);
            const __m128 m4 = _mm_xor_ps (swapPairs (mul (d1, t2)), rotateSign);

            _mm_storeu_ps (a + 2 * k, _mm_add_ps (a1, m3));
            _mm_storeu_ps (c + 2 * k, _mm_sub_ps (a1, m3));
            _mm_storeu_ps (b + 2 * k, _mm_add_ps (b1, m4));
            _mm_storeu_ps (d + 2 * k, _mm_sub_ps (b1, m4));
        }
    }
}
#endif
} // namespace

void ComplexFft::prepare (int n)
{
    jassert (isPowerOfTwo (n));

    if (! isPowerOfTwo (n))
        n = 2;

    size = n;
    twiddles.clear();

    for (int h = firstFusedHalf (n); 4 * h <= n; h *= 4)
    {
        if (h < 2)
            continue; // the twiddles of the first pass are all 1

        for (int stage = 0; stage < 2; ++stage)
        {
            const double half = (double) (stage == 0 ? h : 2 * h);
            for (int k = 0; k < h; ++k)
            {
                const double angle = -juce::MathConstants<double>::pi * (double) k / half;
                twiddles.push_back ((float) std::cos (angle));
                twiddles.push_back ((float) std::sin (angle));
            }
        }
    }

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    swapPairs.clear();

    for (int j = 0; j < n; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if ((j >> b) & 1)
                reversed |= 1 << (bits - 1 - b);

        if (reversed > j)
        {
            swapPairs.push_back (j);
            swapPairs.push_back (reversed);
        }
    }
}

void ComplexFft::perform (float* data, bool inverse) const noexcept
{
    const int n = size;
    jassert (data != nullptr && n >= 2);

    if (data == nullptr || n < 2)
        return;

    const int* pairs = swapPairs.data();
    for (size_t p = 0, count = swapPairs.size(); p < count; p += 2)
    {
        float* x = data + 2 * pairs[p];
        float* y = data + 2 * pairs[p + 1];
        std::swap (x[0], y[0]);
        std::swap (x[1], y[1]);
    }

    const int first = firstFusedHalf (n);
    const float s = inverse ? -1.0f : 1.0f;

#if QV_FFT_SSE2
    const __m128 minusEven = _mm_castsi128_ps (_mm_set_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
    const __m128 minusOdd = _mm_castsi128_ps (_mm_set_epi32 ((int) 0x80000000, 0, (int) 0x80000000, 0));
    // w x a forward, conj (w) x a inverse; then x (-i) forward, x (+i) inverse.
    const __m128 mulSign = inverse ? minusOdd : minusEven;
    const __m128 rotateSign = inverse ? minusEven : minusOdd;

    if (first == 2)
        radix2Sse (data, n);
    else if (n >= 4)
        firstFusedSse (data, n, rotateSign);
#else
    if (first == 2)
        radix2Scalar (data, n);
    else
        for (int group = 0; group < n; group += 4)
            fusedScalar (data + 2 * group, 1, nullptr, nullptr, 0, 1, s);
#endif

    const float* w = twiddles.data();

    for (int h = first == 1 ? 4 : 2; 4 * h <= n; h *= 4)
    {
        const float* w1 = w;
        const float* w2 = w + 2 * h;
        w += 4 * h;

#if QV_FFT_SSE2
        fusedSse (data, n, h, w1, w2, mulSign, rotateSign);
#else
        for (int group = 0; group < n; group += 4 * h)
            fusedScalar (data + 2 * group, h, w1, w2, 0, h, s);
#endif
    }

    juce::ignoreUnused (s);
}
