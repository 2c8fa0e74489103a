#include "processor/dsp/CrossfadeDelay.h"

#include <cstring>
#include <utility>

namespace
{
bool isValidRingLength (int length) noexcept
{
    return length >= 1 && length <= CrossfadeDelay::maxRingLength && juce::isPowerOfTwo (length);
}

/** Copies the frames frames written last into one channel of a ring (ending before fromWrite)
    so that they end before toWrite in another, in runs that wrap in neither. */
void copyHistory (const float* from, int fromLength, int fromWrite, float* to, int toLength, int toWrite, int frames) noexcept
{
    frames = juce::jmin (frames, fromLength, toLength);
    int s = (fromWrite - frames) & (fromLength - 1);
    int d = (toWrite - frames) & (toLength - 1);
    while (frames > 0)
    {
        const int run = juce::jmin (frames, fromLength - s, toLength - d);
        std::memcpy (to + d, from + s, sizeof (float) * (size_t) run);
        s = (s + run) & (fromLength - 1);
        d = (d + run) & (toLength - 1);
        frames -= run;
    }
}
} // namespace

int CrossfadeDelay::ringLengthFor (int delaySamples, int floorSamples) noexcept
{
    const auto needed = juce::jlimit (0, maxRingLength - 1, juce::jmax (delaySamples, floorSamples));
    auto length = 1;

    while (length <= needed)
        length <<= 1;

    return length;
}

CrossfadeDelay::Storage CrossfadeDelay::makeStorage (int length)
{
    jassert (isValidRingLength (length));
    return Storage ((size_t) juce::jlimit (1, maxRingLength, length) * numRingChannels, 0.0f);
}

void CrossfadeDelay::allocate (int length)
{
    if (! isValidRingLength (length))
    {
        jassertfalse;
        return;
    }

    if (length == ringLength && numChannels == numRingChannels)
    {
        reset();
        return;
    }

    auto storage = makeStorage (length);
    swapStorage (storage, length);
}

bool CrossfadeDelay::swapStorage (Storage& newStorage, int length) noexcept
{
    if (! isValidRingLength (length) || newStorage.size() < (size_t) length * numRingChannels)
    {
        jassertfalse;
        return false;
    }

    // A delay that is running (a bypassed unit's dry path, a branch's alignment) keeps what it
    // holds, so growing it replays its recent input instead of falling silent for the new
    // delay; the first ring starts silent and jumps to its target.
    const bool running = numChannels == numRingChannels && ! resetPending;
    if (running)
        for (int ch = 0; ch < numRingChannels; ++ch)
            copyHistory (ring.data() + (size_t) ch * (size_t) ringLength, ringLength, writePos,
                newStorage.data() + (size_t) ch * (size_t) length, length, 0, juce::jmin (ringLength, length));

    ring.swap (newStorage);
    ringLength = length;
    mask = length - 1;
    numChannels = numRingChannels;
    maxDelay = length - 1;
    writePos = 0;
    resetPending = ! running;
    currentDelay = juce::jmin (currentDelay, maxDelay);
    previousDelay = juce::jmin (previousDelay, maxDelay);

    // Targets never exceed the maximum, which can only have grown; this keeps it true
    // should a caller ever shrink the ring.
    auto target = targetDelay.load (std::memory_order_relaxed);

    while (target > maxDelay && ! targetDelay.compare_exchange_weak (target, maxDelay, std::memory_order_relaxed))
    {
    }

    return true;
}

void CrossfadeDelay::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    resetPending = true;
}

void CrossfadeDelay::setTargetDelay (int delaySamples) noexcept
{
    targetDelay.store (juce::jlimit (0, maxDelay, delaySamples), std::memory_order_relaxed);
}

void CrossfadeDelay::continueFrom (const CrossfadeDelay& other) noexcept
{
    if (&other == this || numChannels == 0 || other.numChannels == 0)
        return;

    // The whole overlap: a target raised after the takeover must still find its history.
    const int otherTarget = juce::jlimit (0, other.maxDelay, other.targetDelay.load (std::memory_order_relaxed));
    for (int ch = 0; ch < numRingChannels; ++ch)
        copyHistory (other.ring.data() + (size_t) ch * (size_t) other.ringLength, other.ringLength, other.writePos,
            ring.data() + (size_t) ch * (size_t) ringLength, ringLength, writePos, juce::jmin (ringLength, other.ringLength));

    if (other.resetPending)
    {
        currentDelay = previousDelay = otherTarget;
        fadePos = fadeLength;
    }
    else
    {
        currentDelay = juce::jmin (other.currentDelay, maxDelay);
        previousDelay = juce::jmin (other.previousDelay, maxDelay);
        fadePos = fadeLength == other.fadeLength ? other.fadePos : fadeLength;
    }
    resetPending = false;
}

void CrossfadeDelay::takeOver (CrossfadeDelay& other) noexcept
{
    if (&other == this || numChannels == 0 || other.numChannels == 0)
        return;

    if (other.ringLength != ringLength)
    {
        continueFrom (other);
        return;
    }

    // Same geometry: exchanging the storage (pointers only) moves the whole history at once.
    ring.swap (other.ring);
    std::swap (writePos, other.writePos);

    if (other.resetPending)
    {
        currentDelay = previousDelay = juce::jlimit (0, other.maxDelay, other.targetDelay.load (std::memory_order_relaxed));
        fadePos = fadeLength;
    }
    else
    {
        currentDelay = juce::jmin (other.currentDelay, maxDelay);
        previousDelay = juce::jmin (other.previousDelay, maxDelay);
        fadePos = fadeLength == other.fadeLength ? other.fadePos : fadeLength;
    }
    resetPending = false;
}

void CrossfadeDelay::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    jassert (numSamples <= buffer.getNumSamples());
    process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), juce::jmin (numSamples, buffer.getNumSamples()));
}

void CrossfadeDelay::process (float* const* channels, int numBufferChannels, int numSamples) noexcept
{
    const auto target = juce::jlimit (0, maxDelay, targetDelay.load (std::memory_order_relaxed));

    if (resetPending)
    {
        currentDelay = previousDelay = target;
        fadePos = fadeLength;
        resetPending = false;
    }

    if (numChannels == 0 || numSamples < 1 || channels == nullptr)
        return;

    // A target that moves during a fade waits for that fade to end.
    if (fadePos >= fadeLength && target != currentDelay)
    {
        previousDelay = currentDelay;
        currentDelay = target;
        fadePos = 0;
    }

    const auto numFaded = juce::jmin (juce::jmax (0, fadeLength - fadePos), numSamples);
    const auto channelsToDelay = juce::jmin (numBufferChannels, numChannels);

    for (int ch = 0; ch < channelsToDelay; ++ch)
    {
        auto* data = channels[ch];

        if (data == nullptr)
            continue;

        auto* r = ring.data() + (size_t) ch * (size_t) ringLength;
        const auto m = (unsigned int) mask;
        auto w = (unsigned int) writePos;
        int i = 0;

        // Written before read, so a delay of 0 passes the input through.
        for (; i < numFaded; ++i, ++w)
        {
            r[w & m] = data[i];
            const auto g = (float) (fadePos + i + 1) / (float) fadeLength;
            data[i] = (1.0f - g) * r[(w - (unsigned int) previousDelay) & m] + g * r[(w - (unsigned int) currentDelay) & m];
        }

        for (; i < numSamples; ++i, ++w)
        {
            r[w & m] = data[i];
            data[i] = r[(w - (unsigned int) currentDelay) & m];
        }
    }

    // Kept within the ring so that hours of audio never overflow the position.
    writePos = (writePos + numSamples) & mask;
    fadePos = juce::jmin (fadePos + numSamples, fadeLength);
}
