/*
 * Carries one load's request to its outcome: the first call passes the instance and error to the
 * processor's finishPluginLoad, which compares the stored epoch before it installs anything. Later
 * calls, and calls after the processor is gone, only dispose of the instance.
 */
#include "hosting/PluginLoadCompletion.h"

#include "processor/CrashGuard.h"

PluginProcessor::PluginLoadCompletion::PluginLoadCompletion (PluginProcessor& owner, const PluginLocation& loc,
    const juce::PluginDescription& desc, const juce::MemoryBlock& stateToRestore, const juce::File& markerFile,
    bool replaces, juce::AudioPluginInstance* priorInstance, uint32_t loadEpoch)
    : processor (&owner)
    , alive (owner.aliveToken)
    , location (loc)
    , description (desc)
    , state (stateToRestore)
    , marker (markerFile)
    , replacesInstalled (replaces)
    , prior (priorInstance)
    , epoch (loadEpoch)
{
}

void PluginProcessor::PluginLoadCompletion::operator() (std::unique_ptr<juce::AudioPluginInstance> plugin,
    const juce::String& error) noexcept
{
    if (called)
    {
        deleteInstanceGuarded (std::move (plugin));
        return;
    }
    // Set before the work starts, so a call made during it, or after an exception, takes the
    // branch above.
    called = true;

    try
    {
        // The processor is held as a raw pointer, so it is touched only once this token locks.
        const auto token = alive.lock();
        if (token == nullptr)
        {
            marker.deleteFile();
            deleteInstanceGuarded (std::move (plugin));
            return;
        }

        processor->finishPluginLoad (*this, std::move (plugin), error);
    }
    catch (...)
    {
        // Out of memory half-way: the load is over all the same, and nothing may leave a
        // message callback.
        marker.deleteFile();
    }
}
