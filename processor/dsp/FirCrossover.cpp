/*
 * Splits a stereo signal into bands with FIR low-passes, one per crossover, run as partitioned FFT
 * convolution. Each band is the difference of two neighbouring low-passes, and the top band
 * subtracts the last one from a delayed impulse, so the bands add up to the delayed input.
 * configure() designs the filters, builds their spectra and sizes every buffer, so it must come
 * before any useful process() call. process() then gathers input into partitions, has each full
 * one convolved into per-band rings and reads those rings one partition behind.
 */
#include "processor/dsp/FirCrossover.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace
{
constexpr double lowestCrossoverHz = 10.0;
constexpr double crossoverSpacing = 1.05;
// Equals -100 dB, and keeps the logarithm in the minimum-phase design finite.
constexpr double magnitudeFloor = 1.0e-5;

// Returns atLeast itself when that is already a power of two, and 1 for anything below 1.
int nextPowerOfTwo (int atLeast) noexcept
{
    int n = 1;
    while (n < atLeast)
        n *= 2;
    return n;
}

/** The magnitude target: 0.5 at the cut-off, falling by 6p dB per octave far above it. */
double targetMagnitude (int bin, int n, double cutoff, double order) noexcept
{
    // Bins above n / 2 mirror those below, which makes the spectrum even and its transform real.
    const auto nu = (double) std::min (bin, n - bin) / (double) n;
    return std::max (magnitudeFloor, 1.0 / (1.0 + std::pow (nu / cutoff, order)));
}

// Fades the last quarter of the taps with a half cosine (at least 8 taps, or all if there are
// fewer), so that cutting off the minimum-phase response leaves no step at its end. 1025 taps fade
// over the last 256.
void fadeTail (std::vector<double>& taps) noexcept
{
    const int numTaps = (int) taps.size();
    const int g = numTaps / 4 >= 9 ? numTaps / 4 : 8;

    for (int i = std::max (0, numTaps - g); i < numTaps; ++i)
        taps[(size_t) i] *= 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (double) (g + i - numTaps) / (double) g);
}

/** Splits the interleaved transform into planes, scaled. */
void deinterleave (const float* interleaved, float* re, float* im, int n, float scale) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        re[i] = interleaved[2 * i] * scale;
        im[i] = interleaved[2 * i + 1] * scale;
    }
}
} // namespace

// Samples the magnitude target on a long FFT grid, transforms it to an impulse response and cuts
// that to taps coefficients. The linear-phase result is centred and windowed; the minimum-phase
// one starts at tap 0 and has its tail faded. Both are scaled to unit gain at DC.
std::vector<double> designCrossoverFir (double normalisedCutoff, int taps, double slopeDbPerOctave, bool minimumPhase)
{
    taps = std::max (1, taps);
    const auto cutoff = juce::jlimit (1.0e-6, 0.5, std::isfinite (normalisedCutoff) ? normalisedCutoff : 0.5);
    const auto order = std::max (1.0, slopeDbPerOctave / 6.0);
    // The grid is much longer than the filter to limit wrap-around in time, and the cepstrum needs
    // more room still: 1025 taps use 8192 points for linear phase and 16384 for minimum phase.
    const int n = nextPowerOfTwo (std::max (4096, (minimumPhase ? 8 : 4) * taps));

    ComplexFft fft;
    fft.prepare (n);
    std::vector<float> data ((size_t) (2 * n), 0.0f);
    const auto invN = 1.0 / (double) n;
    std::vector<double> result ((size_t) taps, 0.0);

    if (! minimumPhase)
    {
        for (int i = 0; i < n; ++i)
            data[(size_t) (2 * i)] = (float) targetMagnitude (i, n, cutoff, order);

        fft.perform (data.data(), true);

        const int centre = (taps - 1) / 2;
        const auto span = (double) std::max (1, taps - 1);

        for (int i = 0; i < taps; ++i)
        {
            const auto x = 2.0 * juce::MathConstants<double>::pi * (double) i / span;
            const auto window = taps > 1 ? 0.42 - 0.5 * std::cos (x) + 0.08 * std::cos (2.0 * x) : 1.0;
            // The response is centred on index 0 with its left half wrapped to the end of the
            // array, so the index is rotated: with 5 taps, centre is 2 and tap 0 reads entry n -
            // 2.
            result[(size_t) i] = (double) data[(size_t) (2 * ((n + i - centre) % n))] * invN * window;
        }
    }
    else
    {
        // Real cepstrum of the log magnitude, folded onto positive quefrencies: the minimum-phase
        // filter with the same magnitude.
        for (int i = 0; i < n; ++i)
            data[(size_t) (2 * i)] = (float) std::log (targetMagnitude (i, n, cutoff, order));

        fft.perform (data.data(), true);

        for (int i = 0; i < n; ++i)
        {
            // Entries 0 and n / 2 are their own mirror images and keep weight 1. Doubling the
            // positive side makes up for the negative side that is zeroed, so the log magnitude is
            // preserved.
            const auto weight = (i == 0 || i == n / 2) ? 1.0 : (i < n / 2 ? 2.0 : 0.0);
            data[(size_t) (2 * i)] = (float) ((double) data[(size_t) (2 * i)] * invN * weight);
            data[(size_t) (2 * i + 1)] = 0.0f;
        }

        fft.perform (data.data(), false);

        for (int i = 0; i < n; ++i)
        {
            // The real part is the log magnitude and the imaginary part the phase, so the complex
            // exponential restores the full spectrum.
            const auto value = std::exp (std::complex<double> (data[(size_t) (2 * i)], data[(size_t) (2 * i + 1)]));
            data[(size_t) (2 * i)] = (float) value.real();
            data[(size_t) (2 * i + 1)] = (float) value.imag();
        }

        fft.perform (data.data(), true);

        for (int i = 0; i < taps; ++i)
            result[(size_t) i] = (double) data[(size_t) (2 * i)] * invN;

        fadeTail (result);
    }

    double sum = 0.0;
    for (auto t : result)
        sum += t;

    // Unit gain at DC lets neighbouring low-passes cancel there, so the bands above the lowest
    // pass no DC. A sum near 0 is left alone rather than divided by.
    if (std::abs (sum) > 1.0e-12)
        for (auto& t : result)
            t /= sum;

    return result;
}

//==============================================================================
FirCrossover::FirCrossover()
{
    // Makes the default settings valid at once; the rings stay empty until configure(), and
    // process() puts out silence.
    config = clampConfiguration (config, sampleRate);
}

int FirCrossover::partitionLengthFor (int phaseMode) noexcept
{
    // A shorter partition means less delay but more spectra to multiply: 1025 taps take 17
    // partitions of 64 or 5 of 256.
    return phaseMode == dynamicPhase ? 64 : 256;
}

FirCrossover::Configuration FirCrossover::clampConfiguration (const Configuration& in, double rate) noexcept
{
    auto c = in;
    c.bandCount = juce::jlimit (minBands, maxBands, c.bandCount);
    c.phaseMode = juce::jlimit ((int) linearPhase, (int) dynamicPhase, c.phaseMode);
    // An odd count gives linear phase a whole-sample centre: 1024 becomes 1025, with its centre at
    // tap 512.
    c.taps = std::max (3, c.taps | 1);
    jassert (c.taps <= 65535);

    if (c.phaseMode == dynamicPhase)
        c.taps = std::min (c.taps, maxDynamicTaps);

    c.slopeDbPerOctave = std::isfinite (c.slopeDbPerOctave) ? juce::jlimit (6.0f, 120.0f, c.slopeDbPerOctave) : 48.0f;

    // Each crossover at least 1.05 x the previous one, but never above 0.95 x Nyquist, even
    // when the spacing would push a later one past it.
    const auto highest = 0.95 * rate * 0.5;
    auto bound = lowestCrossoverHz;

    for (int i = 0; i < c.bandCount - 1; ++i)
    {
        bound *= crossoverSpacing;
        auto hz = (double) c.crossoverHz[(size_t) i];

        // With 100 Hz before it, a request for 102 Hz is raised to 105 Hz. The first crossover is
        // held to at least 10.5 Hz, because the bound is multiplied before it is used.
        if (! (hz >= bound)) // also catches NaN
            hz = bound;

        hz = std::min (hz, highest);
        c.crossoverHz[(size_t) i] = (float) hz;
        bound = hz;
    }

    return c;
}

double FirCrossover::getCurveFrequency (int point, double rate) noexcept
{
    // Points are spaced logarithmically from 20 Hz to 20 kHz and stop just below Nyquist at low
    // rates.
    return std::min (0.499 * rate, 20.0 * std::pow (1000.0, (double) point / (double) (numCurvePoints - 1)));
}

// Gives numCurvePoints values in dB, or null for a band out of range or before configure(). The
// pointer refers to storage that the next configure() refills, so it must not be kept across that
// call.
const float* FirCrossover::getBandCurve (int band) const noexcept
{
    if (band < 0 || band >= config.bandCount || curves.empty())
        return nullptr;

    return curves.data() + (size_t) band * numCurvePoints;
}

// Allocates and replaces every buffer that process() uses, so the two must not overlap. The
// lengths set first govern all that follows: filters, curves, partition spectra, then the rings,
// with reset() last to place the read and write positions.
void FirCrossover::configure (double rate, const Configuration& requested, int capacity)
{
    jassert (rate > 0.0 && std::isfinite (rate));
    sampleRate = (rate > 0.0 && std::isfinite (rate)) ? rate : 44100.0;
    config = clampConfiguration (requested, sampleRate);

    const int bands = config.bandCount;
    const int taps = config.taps;
    partitionLength = partitionLengthFor (config.phaseMode);
    numPartitions = (taps + partitionLength - 1) / partitionLength;
    fftLength = 2 * partitionLength;
    fft.prepare (fftLength);
    centreDelay = config.phaseMode == linearPhase ? (taps - 1) / 2 : 0;
    // The centre delay is split into whole partitions, taken from the history, and a remainder
    // inside one: 1023 taps give 511, which is 1 partition of 256 plus 255 samples.
    centrePartitions = centreDelay / partitionLength;

    std::vector<std::vector<double>> lowPasses;
    for (int i = 0; i < bands - 1; ++i)
        lowPasses.push_back (designCrossoverFir ((double) config.crossoverHz[(size_t) i] / sampleRate, taps,
            config.slopeDbPerOctave, config.phaseMode != linearPhase));

    // Band filters, only for the curves: the convolution derives the bands from the low-passes.
    std::vector<std::vector<double>> bandFilters ((size_t) bands, std::vector<double> ((size_t) taps, 0.0));
    for (int b = 0; b < bands; ++b)
    {
        auto& f = bandFilters[(size_t) b];
        for (int i = 0; i < taps; ++i)
        {
            // With three bands these are L0, L1 - L0 and impulse - L1. The low-passes cancel in
            // the sum and leave the impulse at centreDelay.
            const auto upper = b < bands - 1 ? lowPasses[(size_t) b][(size_t) i] : (i == centreDelay ? 1.0 : 0.0);
            const auto lower = b > 0 ? lowPasses[(size_t) (b - 1)][(size_t) i] : 0.0;
            f[(size_t) i] = upper - lower;
        }
    }

    curves.assign ((size_t) (bands * numCurvePoints), 0.0f);
    std::vector<std::complex<double>> sums ((size_t) bands);

    for (int k = 0; k < numCurvePoints; ++k)
    {
        // Evaluates the response directly at each curve frequency, as the log-spaced points do not
        // fall on FFT bins.
        const auto omega = 2.0 * juce::MathConstants<double>::pi * getCurveFrequency (k, sampleRate) / sampleRate;
        std::fill (sums.begin(), sums.end(), std::complex<double>());

        // The phasor turns by a fixed step, re-anchored now and then so that rounding cannot drift.
        const auto step = std::polar (1.0, -omega);
        std::complex<double> phasor;

        for (int i = 0; i < taps; ++i)
        {
            phasor = (i % 256 == 0) ? std::polar (1.0, -omega * (double) i) : phasor * step;

            for (int b = 0; b < bands; ++b)
                sums[(size_t) b] += bandFilters[(size_t) b][(size_t) i] * phasor;
        }

        for (int b = 0; b < bands; ++b)
            curves[(size_t) (b * numCurvePoints + k)] = (float) (20.0 * std::log10 (std::max (1.0e-5, std::abs (sums[(size_t) b]))));
    }

    const int plane = fftLength;
    // Each spectrum is stored as a plane of real parts followed by a plane of imaginary parts.
    const auto spectrumSize = (size_t) (2 * plane);
    transform.assign ((size_t) (2 * fftLength), 0.0f);
    lowPassSpectra.assign ((size_t) (bands - 1) * (size_t) numPartitions * spectrumSize, 0.0f);

    for (int l = 0; l < bands - 1; ++l)
    {
        for (int k = 0; k < numPartitions; ++k)
        {
            // Only the first half is filled. The zeros in the second half leave room for the
            // partition's convolution, so that half of each result is free of wrap-around.
            std::fill (transform.begin(), transform.end(), 0.0f);
            for (int i = 0; i < partitionLength && k * partitionLength + i < taps; ++i)
                transform[(size_t) (2 * i)] = (float) lowPasses[(size_t) l][(size_t) (k * partitionLength + i)];

            fft.perform (transform.data(), false);
            auto* dest = lowPassSpectra.data() + ((size_t) l * (size_t) numPartitions + (size_t) k) * spectrumSize;
            deinterleave (transform.data(), dest, dest + plane, plane, 1.0f);
        }
    }

    std::fill (transform.begin(), transform.end(), 0.0f);
    // Holds just the remainder of the centre delay; processPartition() adds the whole partitions
    // by picking an older input spectrum.
    transform[(size_t) (2 * (centreDelay % partitionLength))] = 1.0f;
    fft.perform (transform.data(), false);
    impulseSpectrum.assign (spectrumSize, 0.0f);
    deinterleave (transform.data(), impulseSpectrum.data(), impulseSpectrum.data() + plane, plane, 1.0f);

    history.assign ((size_t) numPartitions * spectrumSize, 0.0f);
    results.assign ((size_t) std::max (1, bands - 1) * spectrumSize, 0.0f);
    inputWindow.assign ((size_t) (numChannels * fftLength), 0.0f);

    // The power of two lets positions wrap with a mask. A capacity of 512 with partitions of 256
    // needs 1032 frames and gets 2048.
    ringLength = nextPowerOfTwo (std::max (capacity, partitionLength) + 2 * partitionLength + 8);
    ringMask = ringLength - 1;
    rings.assign ((size_t) bands * numChannels * (size_t) ringLength, 0.0f);

    reset();
}

void FirCrossover::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (inputWindow.begin(), inputWindow.end(), 0.0f);
    std::fill (rings.begin(), rings.end(), 0.0f);
    historyIndex = 0;
    // Starting one partition ahead of readPos sets the delay: the first partitionLength outputs
    // are silence, and each result is written before it is read. The total delay is
    // partitionLength + centreDelay, whatever the block sizes.
    writePos = partitionLength;
    readPos = 0;
    partitionFill = 0;
}

// Works through the block in chunks that end at partition borders, so any numSamples gives the
// same stream. A missing input channel counts as silence, and a null output is skipped while the
// read position still advances.
void FirCrossover::process (const float* const* input, int numInputChannels, int numSamples, const ChannelPair* bandOutputs) noexcept
{
    jassert (numSamples >= 0 && bandOutputs != nullptr);

    if (bandOutputs == nullptr)
        return;

    if (rings.empty())
    {
        for (int b = 0; b < config.bandCount; ++b)
            for (auto* dest : bandOutputs[b])
                if (dest != nullptr)
                    std::fill (dest, dest + numSamples, 0.0f);
        return;
    }

    const float* in0 = (input != nullptr && numInputChannels > 0) ? input[0] : nullptr;
    const float* in1 = (input != nullptr && numInputChannels > 1) ? input[1] : nullptr;
    const int bands = config.bandCount;
    int done = 0;

    while (done < numSamples)
    {
        // From an empty partition of 256, a block of 600 runs as chunks of 256, 256 and 88.
        const int chunk = std::min (numSamples - done, partitionLength - partitionFill);
        // New samples go into the second half of the window; the first half holds the previous
        // partition, which overlap-save needs.
        float* window0 = inputWindow.data() + partitionLength + partitionFill;
        float* window1 = window0 + fftLength;

        // The input is taken in before any output is written, so an output may alias it.
        if (in0 != nullptr)
            std::memcpy (window0, in0 + done, sizeof (float) * (size_t) chunk);
        else
            std::fill (window0, window0 + chunk, 0.0f);

        if (in1 != nullptr)
            std::memcpy (window1, in1 + done, sizeof (float) * (size_t) chunk);
        else
            std::fill (window1, window1 + chunk, 0.0f);

        partitionFill += chunk;

        if (partitionFill == partitionLength)
        {
            processPartition();
            partitionFill = 0;
        }

        // The copy is split in two where the chunk would run past the end of the ring.
        const int first = std::min (chunk, ringLength - readPos);

        for (int b = 0; b < bands; ++b)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* dest = bandOutputs[b][(size_t) ch];
                if (dest == nullptr)
                    continue;

                const float* ring = rings.data() + ((size_t) b * numChannels + (size_t) ch) * (size_t) ringLength;
                std::memcpy (dest + done, ring + readPos, sizeof (float) * (size_t) first);
                std::memcpy (dest + done + first, ring, sizeof (float) * (size_t) (chunk - first));
            }
        }

        readPos = (readPos + chunk) & ringMask;
        done += chunk;
    }
}

// Transforms the current window, forms each low-pass as a sum over the stored input spectra, and
// derives the bands from these sums before going back to time. It costs one forward transform plus
// one inverse per band, and expects the input window to be full.
void FirCrossover::processPartition() noexcept
{
    const int plane = fftLength;
    const auto spectrumSize = (size_t) (2 * plane);
    const int bands = config.bandCount;
    const int numLowPasses = bands - 1;

    // The newest spectrum replaces the oldest, so the history always spans numPartitions
    // partitions.
    historyIndex = (historyIndex + 1) % numPartitions;

    // Both channels in one transform: channel 0 as the real part, channel 1 as the imaginary part.
    const float* window0 = inputWindow.data();
    const float* window1 = window0 + fftLength;
    float* t = transform.data();

    for (int i = 0; i < fftLength; ++i)
    {
        // The filters have real taps, so the two channels stay apart in the real and imaginary
        // parts all the way through the convolution.
        t[2 * i] = window0[i];
        t[2 * i + 1] = window1[i];
    }

    fft.perform (t, false);
    float* newest = history.data() + (size_t) historyIndex * spectrumSize;
    deinterleave (t, newest, newest + plane, plane, 1.0f);

    for (int l = 0; l < numLowPasses; ++l)
    {
        float* __restrict accRe = results.data() + (size_t) l * spectrumSize;
        float* __restrict accIm = accRe + plane;
        std::fill (accRe, accRe + 2 * plane, 0.0f);

        for (int k = 0; k < numPartitions; ++k)
        {
            // Filter partition k meets the input from k partitions ago. Adding numPartitions keeps
            // the remainder from going negative: with 5 partitions, index 1 and k = 3 give 3.
            const int index = (historyIndex - k + numPartitions) % numPartitions;
            const float* __restrict xRe = history.data() + (size_t) index * spectrumSize;
            const float* __restrict xIm = xRe + plane;
            const float* __restrict hRe = lowPassSpectra.data() + ((size_t) l * (size_t) numPartitions + (size_t) k) * spectrumSize;
            const float* __restrict hIm = hRe + plane;

            for (int i = 0; i < plane; ++i)
            {
                accRe[i] += xRe[i] * hRe[i] - xIm[i] * hIm[i];
                accIm[i] += xRe[i] * hIm[i] + xIm[i] * hRe[i];
            }
        }
    }

    const float* delayed = history.data() + (size_t) ((historyIndex - centrePartitions + numPartitions) % numPartitions) * spectrumSize;
    const float* impRe = impulseSpectrum.data();
    const float* impIm = impRe + plane;
    const auto scale = 1.0f / (float) fftLength;

    for (int b = 0; b < bands; ++b)
    {
        const float* upper = b < numLowPasses ? results.data() + (size_t) b * spectrumSize : nullptr;
        const float* lower = b > 0 ? results.data() + (size_t) (b - 1) * spectrumSize : nullptr;

        for (int i = 0; i < plane; ++i)
        {
            float re, im;

            if (upper != nullptr)
            {
                re = upper[i];
                im = upper[plane + i];
            }
            else
            {
                // The top band has no upper low-pass, so it starts from the input delayed by
                // centreDelay, which matches the delay of the linear-phase low-passes it is
                // combined with.
                re = impRe[i] * delayed[i] - impIm[i] * delayed[plane + i];
                im = impRe[i] * delayed[plane + i] + impIm[i] * delayed[i];
            }

            if (lower != nullptr)
            {
                re -= lower[i];
                im -= lower[plane + i];
            }

            t[2 * i] = re;
            t[2 * i + 1] = im;
        }

        fft.perform (t, true);

        // Overlap-save: only the second half of the circular result is the linear convolution.
        float* ring0 = rings.data() + (size_t) b * numChannels * (size_t) ringLength;
        float* ring1 = ring0 + ringLength;

        for (int i = 0; i < partitionLength; ++i)
        {
            const int pos = (writePos + i) & ringMask;
            // The scale undoes the gain of a forward and an inverse transform of fftLength points.
            ring0[pos] = t[2 * (partitionLength + i)] * scale;
            ring1[pos] = t[2 * (partitionLength + i) + 1] * scale;
        }
    }

    // The partition just used becomes the first half of the next window, for both channels. This
    // must follow the transform, which reads the old window.
    std::memmove (inputWindow.data(), inputWindow.data() + partitionLength, sizeof (float) * (size_t) partitionLength);
    std::memmove (inputWindow.data() + fftLength, inputWindow.data() + fftLength + partitionLength, sizeof (float) * (size_t) partitionLength);
    writePos = (writePos + partitionLength) & ringMask;
}
