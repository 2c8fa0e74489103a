#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "processor/dsp/KWeightingFilter.h"
#include "processor/dsp/LoudnessGate.h"

#include <atomic>

/** What a level readout measures; the index of the "measure" choice. */
enum ReadoutKind : int
{
    readoutRms = 0,
    readoutLufs = 1,
    readoutPeak = 2
};

/** The everyday level meter: publishes fast display values (RMS, K-weighted loudness, peak)
    for the views, and, when a gain learner drives it, keeps a slow learning measurement
    with a gated integrated loudness over the blocks that carry signal.

    Held by value in the chain records, so construction allocates nothing; prepare() and
    ensureGateCapacity() are the only places that allocate. A meter whose gate was never
    given capacity still measures everything, its loudness readout then falling back to
    the smoothed K-weighted power.
*/
class LoudnessMeter
{
public:
    /** How a block feeds the meter. */
    enum Mode : int
    {
        displayOnly = 0,  // display values only
        learnerInput = 1, // a learner's input: the measurement advances over blocks with signal
        learnerOutput = 2 // a learner's output: the measurement advances over every block
    };

    static constexpr int maxGateBlock = 65536;
    static constexpr float silenceDb = -120.0f;

    LoudnessMeter() = default;

    /** Designs the K-weighting and the gate for the rate (48000 when not positive) and resets.
        A positive largestBlock also gives the gate its capacity (see ensureGateCapacity).
        [message thread, audio stopped; may allocate] */
    void prepare (double sampleRate, int largestBlock = 0);

    /** Makes the learning gate ready for blocks of numSamples; it then never allocates,
        whatever the block size. Call it before the audio thread can feed this meter in a
        learning mode; calling it while the audio thread runs is safe. [message thread; allocates] */
    void ensureGateCapacity (int numSamples);

    /** [audio thread] Clears everything; display values read -120. No allocation. */
    void reset() noexcept;

    /** [audio thread] Clears only the learning measurement and the gate. No allocation. */
    void resetMeasurement() noexcept;

    /** [audio thread] Measures channels 0 and 1 (at most) of one block in the given Mode.
        No allocation, no lock; any block size. */
    void process (const float* const* channels, int numChannels, int numSamples, int mode) noexcept;

    /** [audio thread] The learning readout of a ReadoutKind; -120 for any other kind. */
    float getLevel (int kind) const noexcept;

    /** [audio thread] The learning measurement holds at least one active block. */
    bool isReady() const noexcept { return ready; }

    /** [audio thread] The last block's mean square was above -60 dB. */
    bool hasSignal() const noexcept { return signalPresent; }

    bool isGateValid() const noexcept { return gate.isValid(); }
    bool hasGateCapacity() const noexcept { return gate.hasHistogram(); }

    // Display values, written by the audio thread, read by the views.
    std::atomic<float> rmsDb{silenceDb};
    std::atomic<float> loudnessLufs{silenceDb};
    std::atomic<float> peakDb{silenceDb};

private:
    static constexpr int maxChannels = KWeightingFilter::maxChannels;

    struct BlockSums;

    template <int NumChannels>
    void measureBlock (const float* const* channels, int numSamples, bool feedGate, BlockSums& sums) noexcept;

    double sampleRate = 0.0; // 0 until prepared: process() then does nothing
    KWeightingFilter kWeighting;

    double heldPeak = 0.0;
    double displayPeak[maxChannels]{};
    double learningPeak[maxChannels]{};
    double learningPeakSnapshot[maxChannels]{};

    double displayMeanSquare = 0.0; // 300 ms
    double displayPower = 0.0;      // 300 ms, K-weighted

    LoudnessGate gate;

    bool ready = false;
    double smoothedMeanSquare = 0.0;
    double smoothedPower = 0.0;
    double smoothedPeak = 0.0;
    bool signalPresent = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessMeter)
};
