/*
 * Scales, mixes, crossfades and repairs short blocks of samples in place, without allocating. The
 * ramps take a start and an end gain for each block, so passing one block's end as the next
 * block's start gives a continuous curve. Only the bypass fade and the skip join carry state
 * between blocks, and both keep it in variables that the caller owns.
 */
#include "processor/SignalUtilities.h"

#include <cstring>

void scrubNonFinite (float* const* channels, int numChannels, int n) noexcept
{
    for (int c = 0; c < juce::jmin (numChannels, 2); ++c)
    {
        // Branch-free on the bit pattern so that it vectorises: all exponent bits set is NaN or infinity.
        auto* x = channels[c];
        for (int i = 0; i < n; ++i)
        {
            uint32_t bits;
            // Going through memcpy reads the bits without breaking the aliasing rules, and an
            // integer test still holds under fast-math, where a NaN check may be optimised away.
            std::memcpy (&bits, x + i, sizeof bits);
            bits = (bits & 0x7f800000u) == 0x7f800000u ? 0u : bits;
            std::memcpy (x + i, &bits, sizeof bits);
        }
    }
}

void applyGainRamp (float* const* channels, int n, float fromGain, float toGain) noexcept
{
    if (n < 1)
        return;

    if (std::abs (toGain - fromGain) < 1.0e-7f)
    {
        if (std::abs (toGain - 1.0f) < 1.0e-7f)
            return;
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::multiply (channels[c], toGain, n);
        return;
    }

    const float step = (toGain - fromGain) / (float) n;
    // The last sample stops one step short of toGain, which the next block's first sample
    // supplies: 0 to 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] *= fromGain + (float) i * step;
}

void mixWithGainRampMono (float* dest, const float* src, int n, float fromGain, float toGain) noexcept
{
    if (n < 1)
        return;

    if (fromGain == toGain)
    {
        if (toGain != 0.0f)
            juce::FloatVectorOperations::addWithMultiply (dest, src, toGain, n);
        return;
    }

    const float step = (toGain - fromGain) / (float) n;
    for (int i = 0; i < n; ++i)
        dest[i] += src[i] * (fromGain + (float) (i + 1) * step);
}

void mixWithGainRamp (float* const* dest, const float* const* src, int n, float fromGain, float toGain) noexcept
{
    for (int c = 0; c < 2; ++c)
        mixWithGainRampMono (dest[c], src[c], n, fromGain, toGain);
}

void crossfadeDryWet (float* const* wet, const float* const* dry, int n, float fromWet, float toWet) noexcept
{
    if (n < 1)
        return;

    const float step = (toWet - fromWet) / (float) n;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            wet[c][i] = dry[c][i] + (wet[c][i] - dry[c][i]) * (fromWet + (float) i * step);
}

void smoothSkipJoin (float* const* channels, int numChannels, int n, JoinState& join, bool skippedDuring) noexcept
{
    if (n < 1)
        return;

    const int chans = juce::jmin (numChannels, 2);
    if (skippedDuring || join.pending)
    {
        const int m = juce::jmin (n, 64);
        for (int c = 0; c < chans; ++c)
        {
            const float last = join.last[c];
            // The weight reaches 1 at k = m - 1, so the ramp meets the untouched samples without a
            // step.
            for (int k = 0; k < m; ++k)
                channels[c][k] = last + (float) (k + 1) / (float) m * (channels[c][k] - last);
        }
        // A skip also marks the following block, whose start must be joined to the last sample
        // stored below.
        join.pending = skippedDuring;
    }

    for (int c = 0; c < chans; ++c)
        join.last[c] = channels[c][n - 1];
}

BypassFadeStep stepBypassFade (float& wet, int& warmUp, bool bypass, int dryDelay, bool scratchFits, float rampStep) noexcept
{
    BypassFadeStep step{};
    step.compensating = scratchFits && dryDelay > 0;

    float target = bypass ? 0.0f : 1.0f;
    if (! bypass && step.compensating && warmUp > 0)
        target = 0.0f;

    step.oldWet = wet;
    step.newWet = wet + juce::jlimit (-rampStep, rampStep, target - wet);
    wet = step.newWet;
    // Both ends must be 0: from 1 with rampStep 0.25, the fourth bypassed block still fades and
    // the fifth is dry.
    step.dry = step.oldWet <= 0.0f && step.newWet <= 0.0f;
    if (bypass && step.dry)
        warmUp = dryDelay;
    step.fading = scratchFits && (step.oldWet < 1.0f || step.newWet < 1.0f);
    return step;
}
