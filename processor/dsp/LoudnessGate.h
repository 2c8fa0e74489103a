#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "processor/dsp/LoudnessHistogram.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** Gated integrated loudness of a stream of K-weighted sample energies: 10 ms sub-blocks,
    400 ms blocks every 100 ms, an absolute gate at -70 LUFS and a relative gate 10 LU below.

    The histogram is allocated on the message thread, once, and published to the audio
    thread through an atomic pointer; until then the gate counts sub-blocks but integrates
    nothing, so the audio thread never allocates and never sees storage being replaced.
*/
class LoudnessGate
{
public:
    static constexpr int ringSize = 40;

    LoudnessGate() = default;

    /** Sets the sub-block length for the rate and resets. [message thread, audio stopped] */
    void prepare (double sampleRate) noexcept;

    /** Allocates the histogram when it is missing. Safe while the audio thread runs: the
        histogram is published complete and never replaced or freed before destruction.
        [message thread; allocates] */
    void ensureHistogram();

    bool hasHistogram() const noexcept { return histogram.load (std::memory_order_acquire) != nullptr; }

    /** [audio thread] Clears the sub-blocks, the ring, the histogram and the result. */
    void reset() noexcept;

    /** [audio thread] One sample's K-weighted energy, summed over the channels. */
    inline void addSample (double energy) noexcept
    {
        subBlockSum += energy;

        if (++subBlockCount >= subBlockLength)
            closeSubBlock();
    }

    bool isValid() const noexcept { return valid; }
    double getIntegratedMeanSquare() const noexcept { return integratedMeanSquare; }
    int getSubBlockLength() const noexcept { return subBlockLength; }
    int64_t getSubBlocksClosed() const noexcept { return subBlocksClosed; }

private:
    void closeSubBlock() noexcept;

    double sampleRate = 48000.0;
    double subBlockSum = 0.0;
    double integratedMeanSquare = 0.0;
    int subBlockLength = 480;
    int subBlockCount = 0;
    int ringIndex = 0;
    int ringFill = 0;
    int64_t subBlocksClosed = 0;
    bool valid = false;
    std::array<double, ringSize> ring{};

    std::unique_ptr<LoudnessHistogram> histogramStorage; // message thread owns it
    std::atomic<LoudnessHistogram*> histogram{nullptr};  // what the audio thread uses

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGate)
};
