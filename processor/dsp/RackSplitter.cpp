/*
 * Holds the buffers, delays and crossover of one rack stage, splits its input into bands and fades
 * between two splitters when the stage changes. configure() sizes everything first, so the audio
 * methods only write into existing memory and limit their sample counts to the capacity. For a
 * fade, both splitters must have split the current block before crossfadeFrom() runs, because it
 * mixes the old bands into the new ones in place.
 */
#include "processor/dsp/RackSplitter.h"

namespace
{
void sizeStereo (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != numSamples)
        buffer.setSize (2, numSamples);

    buffer.clear();
}
} // namespace

void RackSplitter::configure (int type, double sampleRate, int capacityIn, const FirCrossover::Configuration& config)
{
    jassert (capacityIn > 0);
    stageType = type;
    capacity = juce::jmax (0, capacityIn);

    // Only a multiband stage designs the crossover, but band delays and band buffers are sized for
    // every type.
    if (stageType == multibandType)
        crossover.configure (sampleRate, config, capacity);

    for (auto& delay : bandDelays)
        delay.allocate (bandDelayRingLength);

    for (auto& band : bandBuffers)
        sizeStereo (band, capacity);

    if (stageType == parallelType)
    {
        branchBuffers.resize ((size_t) numBranches);
        for (auto& branch : branchBuffers)
            sizeStereo (branch, capacity);

        sizeStereo (sumBuffer, capacity);
    }
}

CrossfadeDelay& RackSplitter::getBandDelay (int band) noexcept
{
    jassert (band >= 0 && band < numBandSlots);
    return bandDelays[(size_t) juce::jlimit (0, numBandSlots - 1, band)];
}

juce::AudioBuffer<float>& RackSplitter::getBandBuffer (int band) noexcept
{
    jassert (band >= 0 && band < numBandSlots);
    return bandBuffers[(size_t) juce::jlimit (0, numBandSlots - 1, band)];
}

const juce::AudioBuffer<float>& RackSplitter::getBandBuffer (int band) const noexcept
{
    jassert (band >= 0 && band < numBandSlots);
    return bandBuffers[(size_t) juce::jlimit (0, numBandSlots - 1, band)];
}

juce::AudioBuffer<float>& RackSplitter::getBranchBuffer (int branch) noexcept
{
    jassert (branch >= 0 && branch < getNumBranchBuffers());

    // Without this exit the index below would be 0 into an empty vector.
    if (branchBuffers.empty())
        return sumBuffer; // empty as well outside parallel racks

    return branchBuffers[(size_t) juce::jlimit (0, getNumBranchBuffers() - 1, branch)];
}

void RackSplitter::splitIntoBands (const float* const* input, int numChannels, int numSamples) noexcept
{
    jassert (numSamples <= capacity);
    numSamples = juce::jlimit (0, capacity, numSamples);

    if (stageType != multibandType || numSamples == 0)
        return;

    // Slots past the band count stay null pairs.
    std::array<FirCrossover::ChannelPair, numBandSlots> outputs{};
    for (int b = 0; b < crossover.getBandCount(); ++b)
        outputs[(size_t) b] = {bandBuffers[(size_t) b].getWritePointer (0), bandBuffers[(size_t) b].getWritePointer (1)};

    crossover.process (input, numChannels, numSamples, outputs.data());
}

void RackSplitter::crossfadeFrom (const RackSplitter& previous, int fadePos, int fadeLength, int numSamples) noexcept
{
    // Both splitters' buffers are accessed, so the smaller capacity sets the limit.
    numSamples = juce::jmin (numSamples, capacity, previous.capacity);

    if (stageType != multibandType || previous.stageType != multibandType || numSamples <= 0)
        return;

    const int newBands = getBandCount();
    const int oldBands = previous.getBandCount();
    const auto length = (float) juce::jmax (1, fadeLength);

    for (int k = 0; k < newBands; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* band = bandBuffers[(size_t) k].getWritePointer (ch);
            const float* same = k < oldBands ? previous.bandBuffers[(size_t) k].getReadPointer (ch) : nullptr;
            // Going from 4 bands to 2, new band 1 fades from old bands 1, 2 and 3 together, so no
            // part of the old signal drops out. With more new bands than old, the extra ones fade
            // in from silence.
            const bool takesSurplus = k == newBands - 1 && oldBands > newBands;

            for (int i = 0; i < numSamples; ++i)
            {
                // With fadePos -100 and fadeLength 200, samples 0 to 99 give 0 and keep the old
                // bands, and sample 299 reaches 1. The caller has to advance fadePos from block to
                // block.
                const float g = juce::jlimit (0.0f, 1.0f, (float) (i + fadePos + 1) / length);
                float from = same != nullptr ? same[i] : 0.0f;

                if (takesSurplus)
                    for (int m = newBands; m < oldBands; ++m)
                        from += previous.bandBuffers[(size_t) m].getReadPointer (ch)[i];

                band[i] = (1.0f - g) * from + g * band[i];
            }
        }
    }
}
