#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "processor/dsp/LoudnessMeter.h"

#include <array>
#include <cstdint>

/** Learns the gain that makes one element (a hosted plug-in, a parallel branch, a rack
    output) leave the level of the signal unchanged: it meters the element's input and its
    output before the element's own gain, follows their difference with a 250 ms time
    constant and judges when that gain has settled.

    Per block, on the audio thread: feedInput() before the element runs, feedOutput() on
    its output, then step() and, while learning, isSettled(). The input must be aligned
    with the output (delayed by the element's latency), or the difference is meaningless.

    Held by value in every unit record: construction allocates nothing. Call reserve()
    before the audio thread can feed a learner, or its LUFS readout stays ungated.
*/
class AutoGainLearner
{
public:
    static constexpr int maxHistoryPoints = 130; // one per half second: 65 s
    static constexpr int minimumReserve = 4096;

    AutoGainLearner() = default;

    /** Stores the rate, prepares both meters and fully resets. [message thread, audio stopped] */
    void prepare (double sampleRate);

    /** Gives both meters' gates room for max(blockSize, 4096) samples, so that learning
        never allocates; safe while the audio thread runs. [message thread; allocates] */
    void reserve (int blockSize);

    /** [audio thread] Restarts learning: both measurements, the wait and active counts and
        the histories. No allocation. */
    void fullReset() noexcept;

    /** [audio thread] Empties the histories and the half-second accumulator. */
    void reset() noexcept;

    /** [audio thread] The element's dry input, before the element processes the block. */
    void feedInput (const float* const* channels, int numChannels, int numSamples, bool learning) noexcept;

    /** [audio thread] The element's output before its gain: advances the output measurement
        while learning and the input block had signal, else only the display values. */
    void feedOutput (const float* const* channels, int numChannels, int numSamples, bool learning) noexcept;

    /** [audio thread] The gain for this block: moved toward the measured difference (in the
        chosen ReadoutKind) while learning and both measurements are ready, always within
        +-rangeDb; else currentGainDb unchanged. */
    float step (float currentGainDb, int kind, int numSamples, bool learning, float rangeDb) const noexcept;

    /** [audio thread] Whether the gain has settled for the chosen kind. quick judges over
        6..10 s of history instead of 20..60 s. */
    bool isSettled (float currentGainDb, int kind, float rangeDb, bool quick) const noexcept;

    bool isInputReady() const noexcept { return inputMeter.isReady(); }
    bool isOutputReady() const noexcept { return outputMeter.isReady(); }
    bool inputHasSignal() const noexcept { return inputMeter.hasSignal(); }

    LoudnessMeter& getInputMeter() noexcept { return inputMeter; }
    LoudnessMeter& getOutputMeter() noexcept { return outputMeter; }
    const LoudnessMeter& getInputMeter() const noexcept { return inputMeter; }
    const LoudnessMeter& getOutputMeter() const noexcept { return outputMeter; }

    int getNumHistoryPoints() const noexcept { return numPoints; }
    int64_t getWaitCount() const noexcept { return waitCount; }
    int64_t getActiveCount() const noexcept { return activeCount; }

private:
    static constexpr int numKinds = 3;

    /** Input minus output readout, limited to +-range; 0 unless both are ready. */
    float getDifference (int kind, float rangeDb) const noexcept;
    void addHistoryPoint (int numSamples) noexcept;

    LoudnessMeter inputMeter, outputMeter;
    double sampleRate = 48000.0;
    int64_t waitCount = 0;
    int64_t activeCount = 0;
    std::array<std::array<float, maxHistoryPoints>, numKinds> history{};
    int numPoints = 0;
    int halfSecondLength = 24000;
    int64_t samplesCounted = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoGainLearner)
};
