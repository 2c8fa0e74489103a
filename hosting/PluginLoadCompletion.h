#pragma once

#include "processor/PluginProcessor.h"

/** What one load remembers until its outcome arrives: the location, the plug-in and state it
    loads, the loading marker it wrote and what the unit held when it started. Both roads
    (in process and isolated) end in one call of it on the message thread. Once the processor
    is gone it only deletes its marker and lets the instance go. */
class PluginProcessor::PluginLoadCompletion
{
public:
    PluginLoadCompletion (PluginProcessor& owner, const PluginLocation& loc, const juce::PluginDescription& desc,
        const juce::MemoryBlock& stateToRestore, const juce::File& markerFile, bool replaces,
        juce::AudioPluginInstance* priorInstance, uint32_t loadEpoch);

    /** [message thread] Called once with the created instance (or null) and the error text.
        Never throws. */
    void operator() (std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::String& error) noexcept;

    /** [message thread] The isolated road's result: a failure turns the unit into a placeholder
        before the completion runs. */
    void completeIsolated (const std::shared_ptr<PluginLoadCompletion>& self,
        std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::String& error);

    PluginProcessor* const processor;
    const std::weak_ptr<bool> alive;
    const PluginLocation location;
    const juce::PluginDescription description;
    const juce::MemoryBlock state;
    const juce::File marker;
    const bool replacesInstalled;
    juce::AudioPluginInstance* const prior; // compared, never dereferenced
    const uint32_t epoch;                   // the unit's load epoch when the load started

private:
    bool called = false;

    JUCE_DECLARE_NON_COPYABLE (PluginLoadCompletion)
};
