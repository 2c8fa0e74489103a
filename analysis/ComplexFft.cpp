/*
 * Transforms complex data in place by swapping it into bit-reversed order and then running
 * butterfly passes over it. prepare() must come first: it fixes the size, the swap list and the
 * twiddle tables, which perform() only reads and must walk in the order they were written. The
 * first pass takes as many stages as leave an even number for the paired passes. Scalar, SSE2 and
 * AVX variants share the same tables, and the inverse flips signs instead of having tables of its
 * own.
 */
#include "analysis/ComplexFft.h"

#include <cmath>
#include <utility>

#include <juce_core/juce_core.h>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <immintrin.h>
#define QV_FFT_SSE2 1
#if defined(_MSC_VER)
#include <intrin.h>
#define QV_FFT_AVX_TARGET
#else
// Lets single functions use AVX while the rest is built for the baseline CPU, so they may be
// called only after the run-time check.
#define QV_FFT_AVX_TARGET __attribute__ ((target ("avx")))
#endif
#else
#define QV_FFT_SSE2 0
#endif

// The transform is the iterative radix-2 decimation-in-time FFT after a bit-reversal
// permutation, with its stages fused so that each pass reads and writes the data once for
// several stages: a first pass of 2 stages (log2(n) even) or 3 stages (odd) whose twiddles are
// constants, then passes of 2 stages each (radix 2 x 2).

namespace
{
/** Half-size of the first two-stage pass after the first pass. */
int firstTableHalf (int n) noexcept
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    // n = 16 has 4 stages: two run first and the tables start at half-size 4. n = 32 has 5: three
    // run first and they start at 8. prepare() and perform() both rely on this value and must
    // agree on it.
    return (bits % 2 == 0) ? 4 : 8;
}

// e^(-i pi k / 4) for k = 0..3: the last stage of the first pass for log2(n) odd.
constexpr float rootHalf = 0.70710678118654752f;
// firstRadix8Sse reads this with aligned loads, which fault if the 16-byte alignment is dropped.
alignas (16) constexpr float eighthRoots[8] = {1.0f, 0.0f, rootHalf, -rootHalf, 0.0f, -1.0f, -rootHalf, -rootHalf};

//==============================================================================
// Scalar code: the fallback, and the reference for the vector code below.
struct Cx
{
    // fusedScalar lays this struct over the interleaved data, so it must stay two floats with the
    // real part first.
    float re, im;
};

inline Cx mul (Cx a, float wr, float wi) noexcept
{
    return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}

/** Multiplies by -i (forward) or +i (inverse): s = 1 forward, -1 inverse. */
inline Cx rotate (Cx a, float s) noexcept
{
    return {s * a.im, -s * a.re};
}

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
    auto at = [group] (int index) -> Cx&
    { return *reinterpret_cast<Cx*> (group + 2 * index); };

    for (int k = from; k < to; ++k)
    {
        // A null table stands for a twiddle of 1, which is all that h = 1 needs. The factor s
        // conjugates the twiddle for the inverse.
        const float w1r = w1 != nullptr ? w1[2 * k] : 1.0f, w1i = w1 != nullptr ? s * w1[2 * k + 1] : 0.0f;
        const float w2r = w2 != nullptr ? w2[2 * k] : 1.0f, w2i = w2 != nullptr ? s * w2[2 * k + 1] : 0.0f;

        // All four inputs are read before any output is written, because the results go back to
        // the same places.
        const Cx a = at (k), b = at (k + h), c = at (k + 2 * h), d = at (k + 3 * h);
        const Cx t1 = mul (b, w1r, w1i), t2 = mul (d, w1r, w1i);
        const Cx a1{a.re + t1.re, a.im + t1.im}, b1{a.re - t1.re, a.im - t1.im};
        const Cx c1{c.re + t2.re, c.im + t2.im}, d1{c.re - t2.re, c.im - t2.im};
        // In stage 2h the twiddle for index k + h is w2[k] times -i, a quarter turn further on.
        // The rotation supplies it, so w2 needs h entries and not 2h.
        const Cx t3 = mul (c1, w2r, w2i), t4 = rotate (mul (d1, w2r, w2i), s);

        at (k) = {a1.re + t3.re, a1.im + t3.im};
        at (k + 2 * h) = {a1.re - t3.re, a1.im - t3.im};
        at (k + h) = {b1.re + t4.re, b1.im + t4.im};
        at (k + 3 * h) = {b1.re - t4.re, b1.im - t4.im};
    }
}

/** Stages 1, 2 and 4 on every group of eight points. */
void firstRadix8Scalar (float* data, int n, float s) noexcept
{
    for (int group = 0; group < n; group += 8)
    {
        float* x = data + 2 * group;
        // Stages 1 and 2 on points 0 to 3 and 4 to 7 (float offset 8 is point 4); the loop below
        // joins the two halves.
        fusedScalar (x, 1, nullptr, nullptr, 0, 1, s);
        fusedScalar (x + 8, 1, nullptr, nullptr, 0, 1, s);

        for (int k = 0; k < 4; ++k)
        {
            const Cx t = mul ({x[8 + 2 * k], x[9 + 2 * k]}, eighthRoots[2 * k], s * eighthRoots[2 * k + 1]);
            const Cx a{x[2 * k], x[2 * k + 1]};
            x[2 * k] = a.re + t.re;
            x[2 * k + 1] = a.im + t.im;
            x[8 + 2 * k] = a.re - t.re;
            x[9 + 2 * k] = a.im - t.im;
        }
    }
}

#if QV_FFT_SSE2
//==============================================================================
// Two complex values per register: [re0, im0, re1, im1].
inline __m128 swapPairs (__m128 v) noexcept
{
    // Gives [im0, re0, im1, re1].
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1));
}

struct Twiddle
{
    __m128 re, im; // real parts doubled, imaginary parts doubled and signed for the direction
};

inline Twiddle spread (__m128 w, __m128 sign) noexcept
{
    return {_mm_shuffle_ps (w, w, _MM_SHUFFLE (2, 2, 0, 0)), _mm_xor_ps (_mm_shuffle_ps (w, w, _MM_SHUFFLE (3, 3, 1, 1)), sign)};
}

inline __m128 mul (__m128 a, Twiddle w) noexcept
{
    // Even lanes become ar * wr - ai * wi and odd lanes ai * wr + ar * wi. The minus is already in
    // w.im through the sign mask given to spread(), so a plain addition is enough; the inverse
    // mask moves it to the odd lanes.
    return _mm_add_ps (_mm_mul_ps (a, w.re), _mm_mul_ps (swapPairs (a), w.im));
}

void radix2Sse (float* data, int n) noexcept
{
    for (int i = 0; i < n; i += 2)
    {
        const __m128 v = _mm_loadu_ps (data + 2 * i);
        // t is [x1, x0], so the low halves of the sum and the difference are x0 + x1 and x0 - x1.
        const __m128 t = _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2));
        _mm_storeu_ps (data + 2 * i, _mm_movelh_ps (_mm_add_ps (v, t), _mm_sub_ps (v, t)));
    }
}

/** Stages 1 and 2 on four points held as [x0, x1] and [x2, x3]. */
inline void fourPointSse (__m128& v0, __m128& v1, __m128 rotateSign) noexcept
{
    const __m128 a = _mm_movelh_ps (v0, v1); // x0, x2
    const __m128 b = _mm_movehl_ps (v1, v0); // x1, x3
    const __m128 p = _mm_add_ps (a, b);      // a', c'
    const __m128 m = _mm_sub_ps (a, b);      // b', d'
    // The whole of m is rotated but only its upper half, d', is used; b' comes from the unrotated
    // m.
    const __m128 r = _mm_xor_ps (swapPairs (m), rotateSign);
    const __m128 u = _mm_movelh_ps (p, m); // a', b'
    const __m128 w = _mm_movehl_ps (r, p); // c', d' rotated
    v0 = _mm_add_ps (u, w);
    v1 = _mm_sub_ps (u, w);
}

// The twiddles of stages 1 and 2 are just 1 and -i (or +i), so this pass needs no table and no
// multiplication.
void firstRadix4Sse (float* data, int n, __m128 rotateSign) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        float* x = data + 2 * i;
        __m128 v0 = _mm_loadu_ps (x), v1 = _mm_loadu_ps (x + 4);
        fourPointSse (v0, v1, rotateSign);
        _mm_storeu_ps (x, v0);
        _mm_storeu_ps (x + 4, v1);
    }
}

void firstRadix8Sse (float* data, int n, __m128 mulSign, __m128 rotateSign) noexcept
{
    const Twiddle w01 = spread (_mm_load_ps (eighthRoots), mulSign);
    const Twiddle w23 = spread (_mm_load_ps (eighthRoots + 4), mulSign);

    for (int i = 0; i < n; i += 8)
    {
        float* x = data + 2 * i;
        __m128 v0 = _mm_loadu_ps (x), v1 = _mm_loadu_ps (x + 4);
        __m128 v2 = _mm_loadu_ps (x + 8), v3 = _mm_loadu_ps (x + 12);
        fourPointSse (v0, v1, rotateSign);
        fourPointSse (v2, v3, rotateSign);
        // v2 and v3 hold points 4 to 7 and take the roots for k = 0 to 3. Sums go to points 0 to
        // 3, differences to 4 to 7.
        const __m128 t0 = mul (v2, w01), t1 = mul (v3, w23);
        _mm_storeu_ps (x, _mm_add_ps (v0, t0));
        _mm_storeu_ps (x + 4, _mm_add_ps (v1, t1));
        _mm_storeu_ps (x + 8, _mm_sub_ps (v0, t0));
        _mm_storeu_ps (x + 12, _mm_sub_ps (v1, t1));
    }
}

void fusedSse (float* data, int n, int h, const float* w1, const float* w2, __m128 mulSign, __m128 rotateSign) noexcept
{
    for (int group = 0; group < n; group += 4 * h)
    {
        float* a = data + 2 * group;
        // The four quarters lie h complex values apart, which is 2h floats: with h = 4, b starts
        // at float 8, c at 16 and d at 24.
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
            // Stage 2h pairs a with c and b with d, so the difference of a1 and m3 belongs in c,
            // not in b.
            _mm_storeu_ps (c + 2 * k, _mm_sub_ps (a1, m3));
            _mm_storeu_ps (b + 2 * k, _mm_add_ps (b1, m4));
            _mm_storeu_ps (d + 2 * k, _mm_sub_ps (b1, m4));
        }
    }
}

//==============================================================================
// The same pass four complex values at a time, for CPUs with AVX (chosen at run time).
bool cpuHasAvx() noexcept
{
#if defined(_MSC_VER)
    int info[4];
    __cpuid (info, 1);
    // Bit 27 says the system has enabled xgetbv; it is tested first because the instruction faults
    // otherwise. The mask 6 requires that both XMM and YMM registers are saved on a context
    // switch.
    const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (_xgetbv (0) & 6) == 6;
    return osSavesYmm && (info[2] & (1 << 28)) != 0;
#else
    __builtin_cpu_init(); // may run before the library's own initialiser
    return __builtin_cpu_supports ("avx");
#endif
}

QV_FFT_AVX_TARGET inline __m256 mulAvx (__m256 a, __m256 wRe, __m256 wIm) noexcept
{
    // The permute works inside each 128-bit half, which is enough to swap the real and imaginary
    // parts of each value.
    return _mm256_add_ps (_mm256_mul_ps (a, wRe), _mm256_mul_ps (_mm256_permute_ps (a, _MM_SHUFFLE (2, 3, 0, 1)), wIm));
}

QV_FFT_AVX_TARGET void fusedAvx (float* data, int n, int h, const float* w1, const float* w2, bool inverse) noexcept
{
    const __m256 minusEven = _mm256_set_ps (0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
    const __m256 minusOdd = _mm256_set_ps (-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f);
    const __m256 mulSign = inverse ? minusOdd : minusEven;
    const __m256 rotateSign = inverse ? minusEven : minusOdd;

    for (int group = 0; group < n; group += 4 * h)
    {
        float* a = data + 2 * group;
        float* b = a + 2 * h;
        float* c = b + 2 * h;
        float* d = c + 2 * h;

        for (int k = 0; k < h; k += 4)
        {
            const __m256 t1 = _mm256_loadu_ps (w1 + 2 * k), t2 = _mm256_loadu_ps (w2 + 2 * k);
            // Doubles the real and the imaginary parts as spread() does, for four twiddles at
            // once.
            const __m256 t1Re = _mm256_moveldup_ps (t1), t1Im = _mm256_xor_ps (_mm256_movehdup_ps (t1), mulSign);
            const __m256 t2Re = _mm256_moveldup_ps (t2), t2Im = _mm256_xor_ps (_mm256_movehdup_ps (t2), mulSign);

            const __m256 va = _mm256_loadu_ps (a + 2 * k), vb = _mm256_loadu_ps (b + 2 * k);
            const __m256 vc = _mm256_loadu_ps (c + 2 * k), vd = _mm256_loadu_ps (d + 2 * k);

            const __m256 m1 = mulAvx (vb, t1Re, t1Im), m2 = mulAvx (vd, t1Re, t1Im);
            const __m256 a1 = _mm256_add_ps (va, m1), b1 = _mm256_sub_ps (va, m1);
            const __m256 c1 = _mm256_add_ps (vc, m2), d1 = _mm256_sub_ps (vc, m2);
            const __m256 m3 = mulAvx (c1, t2Re, t2Im);
            const __m256 m4 = _mm256_xor_ps (_mm256_permute_ps (mulAvx (d1, t2Re, t2Im), _MM_SHUFFLE (2, 3, 0, 1)), rotateSign);

            _mm256_storeu_ps (a + 2 * k, _mm256_add_ps (a1, m3));
            _mm256_storeu_ps (c + 2 * k, _mm256_sub_ps (a1, m3));
            _mm256_storeu_ps (b + 2 * k, _mm256_add_ps (b1, m4));
            _mm256_storeu_ps (d + 2 * k, _mm256_sub_ps (b1, m4));
        }
    }
}

// Set once during static initialisation. A transform run by an earlier static initialiser would
// still read false and take the SSE2 path.
const bool avxAvailable = cpuHasAvx();
#endif
} // namespace

void ComplexFft::prepare (int n)
{
    jassert (isPowerOfTwo (n));

    // Where jassert is compiled out, a bad size becomes 2: the tables stay consistent, but
    // getSize() then reports 2 and not the size asked for.
    if (! isPowerOfTwo (n))
        n = 2;

    size = n;
    twiddles.clear();

    // Must visit the same half-sizes as the loop in perform(), which steps through the table
    // without storing offsets. n = 64 gives h = 4 and h = 16, taking 16 and 64 floats.
    for (int h = firstTableHalf (n); 4 * h <= n; h *= 4)
    {
        for (int stage = 0; stage < 2; ++stage)
        {
            // The second table belongs to half-size 2h but stops at k < h; the rotation in the
            // butterflies covers the rest.
            const double half = (double) (stage == 0 ? h : 2 * h);
            for (int k = 0; k < h; ++k)
            {
                // Each angle is computed directly in double precision, so no rounding error builds
                // up along the table.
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

        // Lists each pair once, since a second swap would undo the first. For n = 8 this leaves
        // (1, 4) and (3, 6); 0, 2, 5 and 7 map to themselves.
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

    // Before prepare() the size is 0, and the data are left untouched.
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

    const int first = firstTableHalf (n);
    const float s = inverse ? -1.0f : 1.0f;

#if QV_FFT_SSE2
    // -0.0f has only its sign bit set, so XOR with it negates a lane and XOR with 0.0f keeps it.
    // The arguments run from the highest lane down: the last one is lane 0.
    const __m128 minusEven = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
    const __m128 minusOdd = _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f);
    // w x a forward, conj (w) x a inverse; then x (-i) forward, x (+i) inverse.
    const __m128 mulSign = inverse ? minusOdd : minusEven;
    const __m128 rotateSign = inverse ? minusEven : minusOdd;

    // Must be tested first: n = 2 has an odd stage count, so first is 8 and the eight-point pass
    // would run past the data.
    if (n == 2)
        radix2Sse (data, n);
    else if (first == 4)
        firstRadix4Sse (data, n, rotateSign);
    else
        firstRadix8Sse (data, n, mulSign, rotateSign);
#else
    if (n == 2)
        radix2Scalar (data, n);
    else if (first == 4)
        for (int group = 0; group < n; group += 4)
            fusedScalar (data + 2 * group, 1, nullptr, nullptr, 0, 1, s);
    else
        firstRadix8Scalar (data, n, s);
#endif

    const float* w = twiddles.data();

    for (int h = first; 4 * h <= n; h *= 4)
    {
        const float* w1 = w;
        // Each pass owns 4h floats, 2h for w1 followed by 2h for w2.
        const float* w2 = w + 2 * h;
        w += 4 * h;

#if QV_FFT_SSE2
        // h is a multiple of 4 from the first paired pass on, so neither the four-wide nor the
        // two-wide loop leaves a remainder.
        if (avxAvailable)
            fusedAvx (data, n, h, w1, w2, inverse);
        else
            fusedSse (data, n, h, w1, w2, mulSign, rotateSign);
#else
        for (int group = 0; group < n; group += 4 * h)
            fusedScalar (data + 2 * group, h, w1, w2, 0, h, s);
#endif
    }

    juce::ignoreUnused (s);
}
