#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

/** Delays up to two channels by whole samples; a change of delay is crossfaded over 240
    samples, so a latency that moves never clicks.

    The message thread sets the target and, to grow the ring, builds new storage outside any
    lock and swaps it in under the owner's busy word; the audio thread only runs process().
    A default-constructed delay owns no storage and passes audio through unchanged.
*/
class CrossfadeDelay
{
public:
    using Storage = std::vector<float>;

    static constexpr int defaultFadeLength = 240;
    static constexpr int maxRingLength = 65536;
    static constexpr int numRingChannels = 2;

    CrossfadeDelay() = default;

    /** The smallest power of two above min(max(delaySamples, floorSamples), 65535): the ring
        that holds that delay, from 2 x floorSamples up to 65536 frames. */
    static int ringLengthFor (int delaySamples, int floorSamples) noexcept;

    /** Zeroed storage for a ring of ringLength frames of 2 channels. [message thread; allocates] */
    static Storage makeStorage (int ringLength);

    /** Gives the delay a fresh zeroed ring of ringLength frames (a power of two, at most
        65536), keeping its target within the new maximum. [message thread, audio stopped; allocates] */
    void allocate (int ringLength);

    /** Exchanges the ring with newStorage (ringLength frames of 2 channels, ringLength a
        power of two up to 65536): on return newStorage holds the old ring, to be freed after
        the lock is released. A delay that has run keeps its recent input (as much as both
        rings hold) and its current delay, and reaches a new target by the usual fade; the
        first ring starts silent and jumps to its target. Returns false, changing nothing, for
        storage that does not fit. [message thread, under the owner's busy word] No allocation,
        no free. */
    bool swapStorage (Storage& newStorage, int ringLength) noexcept;

    /** Clears the ring, restarts the write position and jumps to the target at the next
        block. [message thread, audio stopped] */
    void reset() noexcept;

    /** [any thread] Takes effect at the start of a block, faded; clamped to 0..getMaxDelay(). */
    void setTargetDelay (int delaySamples) noexcept;
    int getTargetDelay() const noexcept { return targetDelay.load (std::memory_order_relaxed); }

    /** The longest delay the ring holds: ring length - 1 (0 before any storage). */
    int getMaxDelay() const noexcept { return maxDelay; }
    int getRingLength() const noexcept { return ringLength; }
    int getNumChannels() const noexcept { return numChannels; }

    /** [audio thread] The delay that the latest block ended on. */
    int getCurrentDelay() const noexcept { return currentDelay; }

    /** [audio thread] Takes over what other holds and where it stands (its recent input, its
        delay and any fade under way), so that this delay goes on exactly where other would;
        its own target stays and is reached by the usual fade. For a delay that replaces
        another in the middle of the audio. Copies as much as both rings hold; no allocation. */
    void continueFrom (const CrossfadeDelay& other) noexcept;

    /** [audio thread] The same as continueFrom, but takes other's ring instead of copying it,
        so that it costs the same for any ring: other is left with this delay's former ring
        and must not run again (the delay of a splitter that has been replaced). Rings of
        different lengths are copied as continueFrom does. No allocation, no free. */
    void takeOver (CrossfadeDelay& other) noexcept;

    /** [audio thread] Delays the first min(numChannels, 2) channels in place. No allocation. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** [audio thread] The same, on the first numSamples of a buffer. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

private:
    Storage ring;
    int ringLength = 1;
    int mask = 0;
    int numChannels = 0; // 0 until storage exists: nothing is delayed
    int maxDelay = 0;
    int writePos = 0;

    int fadeLength = defaultFadeLength;
    int fadePos = defaultFadeLength;
    int currentDelay = 0;
    int previousDelay = 0;

    bool resetPending = true;
    std::atomic<int> targetDelay{0}; // message thread writes, audio thread reads

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrossfadeDelay)
};
