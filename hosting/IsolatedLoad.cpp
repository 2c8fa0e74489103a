#include "hosting/PluginLoadCompletion.h"
#include "hosting/RemotePluginInstance.h"

namespace
{
using InstanceHolder = std::shared_ptr<std::unique_ptr<juce::AudioPluginInstance>>;

/** Creates the plug-in in its own isolated host process; blocks while that process starts
    and loads. [isolated load thread] */
std::unique_ptr<juce::AudioPluginInstance> createIsolatedInstance (const juce::PluginDescription& desc, double sr, int n, juce::String& error)
{
    return hx::RemotePluginInstance::create (desc, sr, n, error);
}

/** Hands the outcome of an isolated load to the message thread. Never throws. */
void postIsolatedResult (std::shared_ptr<PluginProcessor::PluginLoadCompletion> completion, InstanceHolder created,
    const juce::String& error) noexcept
{
    try
    {
        const auto deliver = [completion, created, error]
        {
            try
            {
                std::unique_ptr<juce::AudioPluginInstance> plugin;
                if (created != nullptr)
                    plugin = std::move (*created);

                completion->completeIsolated (completion, std::move (plugin), error);
            }
            catch (...)
            {
            }
        };
        juce::MessageManager::callAsync (deliver);
    }
    catch (...)
    {
    }
}
} // namespace

void PluginProcessor::startIsolatedLoad (std::shared_ptr<PluginLoadCompletion> completion, double sr, int n)
{
    const auto desc = completion->description;

    const auto task = [completion, desc, sr, n]
    {
        juce::String error;
        InstanceHolder created;
        try
        {
            created = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (createIsolatedInstance (desc, sr, n, error));
        }
        catch (...)
        {
            error = "erreur interne";
        }
        postIsolatedResult (completion, created, error);
    };

    const bool started = juce::Thread::launch (task);

    if (! started)
        postIsolatedResult (completion, nullptr, "thread de chargement impossible");
}

void PluginProcessor::PluginLoadCompletion::completeIsolated (const std::shared_ptr<PluginLoadCompletion>& self,
    std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::String& error)
{
    const auto token = alive.lock();
    if (token != nullptr && plugin == nullptr)
        processor->finishIsolatedLoad (self, nullptr, error);
    else
        (*this) (std::move (plugin), error);
}

void PluginProcessor::finishIsolatedLoad (const std::shared_ptr<PluginLoadCompletion>& completion,
    std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::String& error)
{
    const auto& loc = completion->location;
    auto& u = getUnit (loc);
    const bool current = loadEpochs[(size_t) makeEditorKey (loc)] == completion->epoch;

    // The plug-in is not loaded in the host's process instead: the unit keeps its isolation
    // flag and shows a placeholder, even in front of a plug-in still installed there.
    if (current)
    {
        u.placeholder = true;
        u.keptDescription = completion->description;
        u.keptState = completion->state;
    }

    const auto text = "isolation impossible (" + error + juce::String::fromUTF8 ("). Le plug-in n'est pas chargé dans le processus de l'hôte ; clic droit sur le nom pour désactiver l'isolation.");
    (*completion) (std::move (plugin), text);

    if (current)
        u.placeholder = true;
}
