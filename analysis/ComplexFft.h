#pragma once

#include <vector>

/** In-place radix-2 complex FFT in single precision, for power-of-two sizes.

    Data are n interleaved (real, imaginary) float pairs. Neither direction scales: a forward
    then an inverse transform returns n times the input, so callers apply their own scaling.
    All tables are built by prepare(); perform() allocates nothing. */
class ComplexFft
{
public:
    ComplexFft() = default;

    /** Builds the tables for n points; n must be a power of two >= 2. Allocates. */
    void prepare (int n);

    /** Number of complex points the tables were built for (0 before prepare). */
    int getSize() const noexcept { return size; }

    /** [any thread] Transforms the getSize() complex values at data in place.
        Forward uses e^(-2 pi i jk/n), inverse e^(+2 pi i jk/n). No allocation, no lock. */
    void perform (float* data, bool inverse) const noexcept;

    static bool isPowerOfTwo (int n) noexcept { return n >= 2 && (n & (n - 1)) == 0; }

private:
    int size = 0;
    // Stages run two at a time (radix 2 x 2). For each such pass, from the first one with a
    // half-size of 2 or more: w1[k] = e^(-i pi k / h) and w2[k] = e^(-i pi k / 2h), k < h,
    // as interleaved complex values (4h floats); the inverse uses their conjugates.
    std::vector<float> twiddles;
    std::vector<int> swapPairs; // (i, j) with j = i bit-reversed > i: the permutation, without branches
};
