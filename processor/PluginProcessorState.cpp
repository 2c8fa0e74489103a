#include "processor/PluginProcessor.h"

// The chain-state document, the kept host state and the undo history live here.

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    juce::ignoreUnused (data, sizeInBytes);
}

void PluginProcessor::pushUndoSnapshot()
{
}
