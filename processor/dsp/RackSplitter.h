#pragma once

#include "processor/dsp/CrossfadeDelay.h"
#include "processor/dsp/FirCrossover.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

/** What the audio thread needs to split a rack stage's signal and join it again: the
    multiband crossover, the band buffers and their alignment delays, and for a parallel rack
    the branch buffers and the sum buffer.

    Built and configured once on the message thread, then swapped into its stage under the
    stage lock; it is never reconfigured in place. Afterwards only the audio thread touches
    its buffers and filter state. A block longer than getCapacity() must not be processed
    with it: the stage passes such a block unchanged. */
class RackSplitter
{
public:
    // Stage types as the chain model numbers them.
    static constexpr int multibandType = 1;
    static constexpr int midSideType = 2;
    static constexpr int simpleType = 3;
    static constexpr int parallelType = 4;

    static constexpr int numBandSlots = FirCrossover::maxBands;
    static constexpr int numBranches = 16;
    static constexpr int bandDelayRingLength = CrossfadeDelay::maxRingLength;

    /** Type 1 (multiband), capacity 0, and the crossover's default configuration. */
    RackSplitter() = default;

    /** Sizes everything for a stage of the given type and blocks of up to capacity samples;
        a multiband stage also designs its crossover. Called once, before the splitter is
        swapped in. [message thread; allocates] */
    void configure (int stageType, double sampleRate, int capacity, const FirCrossover::Configuration& config);

    /** The stage type the splitter was configured for; a stage is processed only when it matches. */
    int getStageType() const noexcept { return stageType; }

    /** Number of bands of the crossover (2..5); meaningful for a multiband splitter. */
    int getBandCount() const noexcept { return crossover.getBandCount(); }

    /** Largest block, in samples, that the buffers hold. */
    int getCapacity() const noexcept { return capacity; }

    /** Crossover delay in samples: (taps - 1) / 2 in linear phase, else 0. */
    int getCrossoverDelay() const noexcept { return crossover.getCentreDelay(); }

    /** Partition length of the crossover convolution, in samples. */
    int getPartitionLength() const noexcept { return crossover.getPartitionLength(); }

    /** Delay that the splitting itself adds: the crossover's latency for a multiband splitter
        (partition length, plus the centre delay in linear phase), else 0. */
    int getLatency() const noexcept { return stageType == multibandType ? crossover.getLatency() : 0; }

    FirCrossover& getCrossover() noexcept { return crossover; }
    const FirCrossover& getCrossover() const noexcept { return crossover; }

    /** Alignment delay of band 0..4 (rings of 65536 samples, so at most 65535 samples). */
    CrossfadeDelay& getBandDelay (int band) noexcept;

    /** Band 0..4: two channels of getCapacity() samples. */
    juce::AudioBuffer<float>& getBandBuffer (int band) noexcept;
    const juce::AudioBuffer<float>& getBandBuffer (int band) const noexcept;

    /** 16 for a parallel splitter, else 0. */
    int getNumBranchBuffers() const noexcept { return (int) branchBuffers.size(); }

    /** Branch 0..getNumBranchBuffers() - 1: two channels of getCapacity() samples. */
    juce::AudioBuffer<float>& getBranchBuffer (int branch) noexcept;

    /** Two channels of getCapacity() samples for a parallel splitter, else empty. */
    juce::AudioBuffer<float>& getSumBuffer() noexcept { return sumBuffer; }

    /** [audio thread] Runs the crossover on n <= getCapacity() samples of up to two input
        channels, writing band b into the first n samples of getBandBuffer (b). The input may be
        a band buffer. No allocation, no lock. */
    void splitIntoBands (const float* const* input, int numChannels, int numSamples) noexcept;

    /** [audio thread] Fades from the bands of the previous multiband splitter, which has split
        the same input, to this one's: band k = (1 - g) x previous band k + g x band k, with
        g = (i + fadePos + 1) / fadeLength clamped to 0..1 for sample i. Previous bands beyond
        this splitter's last band are added into its last band. Call it with fadePos starting
        at minus this splitter's latency, so that the fade begins once the new bands carry
        signal. No allocation, no lock. */
    void crossfadeFrom (const RackSplitter& previous, int fadePos, int fadeLength, int numSamples) noexcept;

    /** [audio thread] Set on every block in which the rack was processed. */
    std::atomic<bool> inUse{false};

private:
    int stageType = multibandType;
    int capacity = 0;
    FirCrossover crossover;
    std::array<CrossfadeDelay, numBandSlots> bandDelays;
    std::array<juce::AudioBuffer<float>, numBandSlots> bandBuffers;
    std::vector<juce::AudioBuffer<float>> branchBuffers;
    juce::AudioBuffer<float> sumBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackSplitter)
};
