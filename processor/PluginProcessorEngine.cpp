#include "processor/PluginProcessor.h"

namespace
{
void scrubNonFinite (float* const* channels, int numChannels, int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (channels[c][i]))
                channels[c][i] = 0.0f;
}
} // namespace

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() <= 0)
        return;

    processChain (buffer, n);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlock (buffer, midi);
}

void PluginProcessor::processChain (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    syncParametersToChain();
    scrubNonFinite (buffer.getArrayOfWritePointers(), juce::jmin (2, buffer.getNumChannels()), numSamples);
}

void PluginProcessor::updateLatency()
{
    setLatencySamples (chainLatency.load());
}

void PluginProcessor::resizeDryDelays() {}

void PluginProcessor::pushUndoSnapshot() {}
