#pragma once

#include "processor/ChainModel.h"

#include <cmath>

/** Small per-block signal operations shared by the engine, the stages and the units. Each
    works on channels 0 and 1 of a block of n samples. [audio thread] No allocation. */

/** 10^(dB/20) for a gain the chain applies, held to -120..+48 dB (a value outside, or not a
    number, can only come from a damaged document: it must not turn the signal into inf). */
inline float chainGainFromDb (float dB) noexcept
{
    return std::pow (10.0f, (std::isfinite (dB) ? juce::jlimit (-120.0f, 48.0f, dB) : 0.0f) / 20.0f);
}

/** One block of a latency-compensated bypass (a unit's or a rack's): the wet share ramps by at
    most rampStep towards 0 (bypassed) or 1; after a bypass it stays at 0 while the element warms
    up for its latency (warmUp samples), so that it comes back with its delay line filled. */
struct BypassFadeStep
{
    float oldWet, newWet;
    bool compensating; // the dry path runs through the element's latency delay
    bool dry;          // fully bypassed for this whole block
    bool fading;       // a crossfade between dry and wet is due
};
BypassFadeStep stepBypassFade (float& wet, int& warmUp, bool bypass, int dryDelay, bool scratchFits, float rampStep) noexcept;

/** Every NaN or infinite sample becomes 0. */
void scrubNonFinite (float* const* channels, int numChannels, int n) noexcept;

/** Multiplies sample i by from + i * (to - from) / n; a plain gain when the two are equal. */
void applyGainRamp (float* const* channels, int n, float fromGain, float toGain) noexcept;

/** dest[i] += src[i] * (from + (i + 1) * (to - from) / n). */
void mixWithGainRamp (float* const* dest, const float* const* src, int n, float fromGain, float toGain) noexcept;

/** One channel of mixWithGainRamp. */
void mixWithGainRampMono (float* dest, const float* src, int n, float fromGain, float toGain) noexcept;

/** In place in wet: out = dry + (wet - dry) * (from + i * (to - from) / n). */
void crossfadeDryWet (float* const* wet, const float* const* dry, int n, float fromWet, float toWet) noexcept;

/** Ramps the first 64 samples from the last output sample after a skipped block. */
void smoothSkipJoin (float* const* channels, int numChannels, int n, JoinState& join, bool skippedDuring) noexcept;
