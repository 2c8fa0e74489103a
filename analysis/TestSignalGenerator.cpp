/*
 * Fills a buffer with one of several test signals, chosen on every call, and keeps each signal's
 * position in members so that the next block carries on where the last ended. The sine and the
 * impulses run on integer counters, the sweep on an accumulated phase, and both noises draw from
 * one generator. A reset restores all of these but not the sample rate.
 */
#include "analysis/TestSignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
}

void TestSignalGenerator::setSampleRate (double newRate) noexcept
{
    sampleRate = newRate > 0.0 ? newRate : 44100.0;
}

void TestSignalGenerator::reset() noexcept
{
    sweepPhase = 0.0;
    sweepPosition = 0.0;
    std::fill (std::begin (pink), std::end (pink), 0.0);
    impulseCounter = 0;
    // No valid step is 0, so the next sine call sees a change and starts at phase zero.
    sineStep = 0;
    sineCounter = 0;
    noiseState = initialNoiseState;
}

// Rounds to the nearest step: 1000 Hz at 48000 gives 1365.33, so step 1365, which is 999.76 Hz.
int TestSignalGenerator::sineStepIndex (double frequencyHz, double rate) noexcept
{
    if (rate <= 0.0)
        rate = 44100.0;

    const double scaled = frequencyHz * 65536.0 / rate + 0.5;

    if (! (scaled > 1.0)) // also catches NaN
        return 1;

    // Tested before the cast, since converting a double too large for int is undefined.
    if (scaled >= 32768.0)
        return 32767;

    return std::clamp ((int) scaled, 1, 32767);
}

double TestSignalGenerator::nextWhite() noexcept
{
    // Relies on unsigned arithmetic wrapping at 2^32.
    noiseState = noiseState * 1664525u + 1013904223u;
    // The upper 24 bits map to -1 ... 1, and the factor sqrt (3) brings the uniform noise to an
    // RMS of 1, with peaks up to 1.73.
    return ((double) (noiseState >> 8) * (1.0 / 8388608.0) - 1.0) * 1.7320508075688772935;
}

void TestSignalGenerator::generate (int kind, float* buffer, int count, double frequencyHz, double levelDb, double sweepSeconds) noexcept
{
    if (buffer == nullptr || count <= 0)
        return;

    const double a = std::pow (10.0, levelDb / 20.0);

    switch (kind)
    {
        case testSignalSine:
        {
            const int step = sineStepIndex (frequencyHz, sampleRate);
            // Only a changed step restarts the sine; a frequency that rounds to the same step
            // continues without a jump.
            if (step != sineStep)
            {
                sineStep = step;
                sineCounter = 0;
            }

            for (int i = 0; i < count; ++i)
            {
                // The phase is an exact integer, so no rounding error builds up. After 65536
                // samples a whole number of cycles has passed, and the counter can wrap unnoticed.
                const int64_t k = ((int64_t) sineStep * sineCounter) % sinePeriod;
                if (++sineCounter >= sinePeriod)
                    sineCounter = 0;

                buffer[i] = (float) (std::sin (twoPi * (double) k / 65536.0) * a);
            }
            break;
        }

        case testSignalSweep:
        {
            // Stays below half the sample rate: 44100 ends at 19845 Hz, 48000 at 20000 Hz.
            const double fmax = std::min (20000.0, 0.45 * sampleRate);
            const double logRange = std::log (fmax / 20.0);
            const double duration = sweepSeconds > 0.5 ? sweepSeconds : 10.0;
            const double advance = 1.0 / (sampleRate * duration);

            for (int i = 0; i < count; ++i)
            {
                // Equal times cover equal ratios: halfway to 20000 Hz the sweep is at about 632
                // Hz.
                const double f = 20.0 * std::exp (sweepPosition * logRange);
                sweepPhase += twoPi * f / sampleRate;
                if (sweepPhase > twoPi)
                    sweepPhase -= twoPi;

                sweepPosition += advance;

                // The restart writes one zero sample, and the fades of 0.2 % at both ends (20 ms
                // of 10 s) keep the jump back to 20 Hz free of clicks.
                if (sweepPosition >= 1.0)
                {
                    sweepPosition = 0.0;
                    sweepPhase = 0.0;
                    buffer[i] = 0.0f;
                    continue;
                }

                double envelope = 1.0;
                if (sweepPosition < 0.002)
                    envelope = sweepPosition / 0.002;
                else if (sweepPosition > 0.998)
                    envelope = (1.0 - sweepPosition) / 0.002;

                buffer[i] = (float) (std::sin (sweepPhase) * envelope * a);
            }
            break;
        }

        case testSignalPink:
        {
            double* b = pink;
            for (int i = 0; i < count; ++i)
            {
                const double w = nextWhite();
                b[0] = 0.99886 * b[0] + 0.0555179 * w;
                b[1] = 0.99332 * b[1] + 0.0750759 * w;
                b[2] = 0.969 * b[2] + 0.153852 * w;
                b[3] = 0.8665 * b[3] + 0.3104856 * w;
                b[4] = 0.55 * b[4] + 0.5329522 * w;
                b[5] = -0.7616 * b[5] - 0.016898 * w;
                const double out = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362 * w) * 0.326 * a;
                // Set after the output is formed, because b[6] carries the previous sample's white
                // noise into the sum.
                b[6] = 0.115926 * w;
                buffer[i] = (float) out;
            }
            break;
        }

        case testSignalWhite:
            for (int i = 0; i < count; ++i)
                buffer[i] = (float) (nextWhite() * a);
            break;

        case testSignalImpulse:
            for (int i = 0; i < count; ++i)
            {
                // The first sample after a reset is an impulse; the next follows 16384 samples
                // later, about 0.34 s at 48000.
                buffer[i] = impulseCounter == 0 ? (float) a : 0.0f;
                if (++impulseCounter >= impulsePeriod)
                    impulseCounter = 0;
            }
            break;

        // testSignalNone and unknown kinds overwrite the buffer with silence.
        default:
            std::fill (buffer, buffer + count, 0.0f);
            break;
    }
}
