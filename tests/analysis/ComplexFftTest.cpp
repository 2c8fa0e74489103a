/*
 * Checks an in-place complex FFT on interleaved real and imaginary floats, against a direct sum in
 * double precision and against signals whose transform is known. An object is prepared for a size
 * before it transforms data of that size. Neither direction scales its result, so a forward and an
 * inverse pass together multiply the input by n.
 */
#include "analysis/ComplexFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// Sums one bin straight from the definition, with a negative exponent forward and a positive one
// for the inverse. It costs n steps per bin, which is why large sizes check only a few.
Complex directBin (const std::vector<float>& data, int k, bool inverse)
{
    // 64 bits because j * k reaches about 2.7e11 at 524288 points, far beyond a 32-bit int.
    const int64_t n = (int64_t) data.size() / 2;
    const double sign = inverse ? 1.0 : -1.0;
    Complex sum;

    for (int64_t j = 0; j < n; ++j)
    {
        // j*k is reduced modulo n first so that the angle stays exact.
        const double angle = sign * 2.0 * 3.14159265358979323846 * (double) ((j * k) % n) / (double) n;
        sum += Complex (data[(size_t) (2 * j)], data[(size_t) (2 * j + 1)]) * std::polar (1.0, angle);
    }

    return sum;
}

std::vector<float> randomData (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> data ((size_t) (2 * n));
    for (auto& x : data)
        x = dist (rng);
    return data;
}

} // namespace

// Small sizes are checked bin by bin; from 2048 points on, a spread of bins (a full direct DFT of
// 524288 points would take hours).
TEST (ComplexFft, MatchesDirectDftForEveryPowerOfTwoSize)
{
    for (int n = 2; n <= 524288; n *= 2)
    {
        SCOPED_TRACE (n);
        ComplexFft fft;
        fft.prepare (n);
        ASSERT_EQ (fft.getSize(), n);

        for (bool inverse : {false, true})
        {
            SCOPED_TRACE (inverse ? "inverse" : "forward");
            // The seed is n forward and n + 1 for the inverse, so runs repeat exactly but the two
            // directions see different data.
            auto data = randomData (n, (unsigned) n + (inverse ? 1u : 0u));
            // The transform overwrites its buffer, so the reference sum needs this copy.
            const auto input = data;
            fft.perform (data.data(), inverse);

            std::vector<int> bins;
            if (n <= 1024)
                for (int k = 0; k < n; ++k)
                    bins.push_back (k);
            else
                bins = {0, 1, 2, 3, 5, 7, n / 3, n / 4 + 1, n / 2 - 1, n / 2, n / 2 + 1, 2 * n / 3, n - 2, n - 1};

            double inputPower = 0.0;
            for (float x : input)
                inputPower += (double) x * x;

            // Dividing by this makes one limit fit every size. At n = 1024 the 2048 values have a
            // mean square near 1/3, so the scale is about 26 and the limit allows an error of
            // about 5e-4.
            const double scale = std::sqrt (inputPower); // RMS size of a bin of noise
            double worst = 0.0;
            for (int k : bins)
                worst = std::max (worst, std::abs (Complex (data[(size_t) (2 * k)], data[(size_t) (2 * k + 1)]) - directBin (input, k, inverse)) / scale);

            EXPECT_LT (worst, 2.0e-5);
        }
    }
}

TEST (ComplexFft, LargestSizesRoundTripToNTimesTheInput)
{
    for (int n : {262144, 524288})
    {
        SCOPED_TRACE (n);
        ComplexFft fft;
        fft.prepare (n);
        auto data = randomData (n, 7);
        const auto input = data;
        fft.perform (data.data(), false);
        fft.perform (data.data(), true);

        double worst = 0.0;
        for (size_t i = 0; i < data.size(); ++i)
            worst = std::max (worst, std::abs ((double) data[i] / n - (double) input[i]));
        EXPECT_LT (worst, 1.0e-4);
    }
}

// The points are 3 + i and 1 - 2i; their sum is 4 - i and their difference 2 + 3i.
TEST (ComplexFft, SizeTwoIsSumAndDifference)
{
    ComplexFft fft;
    fft.prepare (2);
    float data[] = {3.0f, 1.0f, 1.0f, -2.0f};
    fft.perform (data, false);
    EXPECT_FLOAT_EQ (data[0], 4.0f);
    EXPECT_FLOAT_EQ (data[1], -1.0f);
    EXPECT_FLOAT_EQ (data[2], 2.0f);
    EXPECT_FLOAT_EQ (data[3], 3.0f);
}

TEST (ComplexFft, ImpulseGivesOnesAndExponentialGivesOneBin)
{
    const int n = 1024;
    ComplexFft fft;
    fft.prepare (n);

    // A one at index 0 meets a factor of 1 in every bin, so both directions give 1 + 0i
    // throughout.
    for (bool inverse : {false, true})
    {
        std::vector<float> impulse ((size_t) (2 * n), 0.0f);
        impulse[0] = 1.0f;
        fft.perform (impulse.data(), inverse);
        for (int k = 0; k < n; ++k)
        {
            EXPECT_NEAR (impulse[(size_t) (2 * k)], 1.0f, 1.0e-6f);
            EXPECT_NEAR (impulse[(size_t) (2 * k + 1)], 0.0f, 1.0e-6f);
        }
    }

    // The forward exponent cancels this rotation only in bin 37, where all 1024 terms add up. A
    // transform with the wrong sign would put the peak in bin 1024 - 37 = 987.
    const int m = 37;
    std::vector<float> tone ((size_t) (2 * n));
    for (int j = 0; j < n; ++j)
    {
        const double angle = 2.0 * 3.14159265358979323846 * m * j / n;
        tone[(size_t) (2 * j)] = (float) std::cos (angle);
        tone[(size_t) (2 * j + 1)] = (float) std::sin (angle);
    }

    fft.perform (tone.data(), false);
    for (int k = 0; k < n; ++k)
    {
        const double magnitude = std::abs (Complex (tone[(size_t) (2 * k)], tone[(size_t) (2 * k + 1)]));
        EXPECT_NEAR (magnitude, k == m ? (double) n : 0.0, 2.0e-3 * n) << "bin " << k;
    }
}
