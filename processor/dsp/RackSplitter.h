#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** What the audio thread needs to split a rack stage's signal and join it again. Built and
    configured on the message thread, swapped into its stage under the stage lock; the
    audio thread only reads its configuration and writes its buffers. */
class RackSplitter
{
public:
    RackSplitter() = default;

    /** The stage type the splitter was configured for; a stage is processed only when it matches. */
    int getStageType() const noexcept { return stageType; }

    /** Number of bands of a multiband configuration (2..5). */
    int getBandCount() const noexcept { return bandCount; }

    /** Largest block, in samples, that the buffers hold. */
    int getCapacity() const noexcept { return capacity; }

    /** Crossover delay in samples: (taps - 1) / 2 in linear phase, else 0. */
    int getCrossoverDelay() const noexcept { return crossoverDelay; }

    /** Partition length of the crossover convolution, in samples. */
    int getPartitionLength() const noexcept { return partitionLength; }

    /** [audio thread] Set on every block in which the rack was processed. */
    std::atomic<bool> inUse { false };

protected:
    int stageType = 1;
    int capacity = 0;
    int bandCount = 3;
    int crossoverDelay = 0;
    int partitionLength = 256;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackSplitter)
};
