#include "editor/PluginEditor.h"

// Defined beside the editor rather than in the processor, so that the processor library
// never depends on the user interface.
juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}
