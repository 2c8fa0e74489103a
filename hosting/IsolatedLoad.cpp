#include "hosting/CreateCancellation.h"
#include "hosting/PluginLoadCompletion.h"
#include "hosting/RemotePluginInstance.h"
#include "common/platform/ModulePin.h"

#include <chrono>
#include <future>
#include <thread>

/** The thread runs code of this module: it is joined, never left behind, and what it holds of
    the processor is the completion, which looks at the alive token before it does anything. */
struct PluginProcessor::IsolatedLoadThread
{
    std::thread thread;
    std::shared_ptr<hx::CreateCancellation> cancellation;
    std::future<void> finished; // ready once the thread has nothing left to do but return
};

namespace
{
// A cancelled creation ends its host at once: what is left is closing a few descriptors.
constexpr int joinBoundMs = 500;

using InstanceHolder = std::shared_ptr<std::unique_ptr<juce::AudioPluginInstance>>;

/** Creates the plug-in in its own isolated host process; blocks while that process starts
    and loads. [isolated load thread] */
std::unique_ptr<juce::AudioPluginInstance> createIsolatedInstance (const juce::PluginDescription& desc, double sr, int n, juce::String& error,
    hx::CreateCancellation& cancellation)
{
    return hx::RemotePluginInstance::create (desc, sr, n, error, &cancellation);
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
    // Threads of loads that have ended are joined here, so the list stays short.
    const auto ended = [] (const std::shared_ptr<IsolatedLoadThread>& t)
    {
        if (t->finished.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
            return false;
        t->thread.join();
        return true;
    };
    isolatedLoadThreads.erase (std::remove_if (isolatedLoadThreads.begin(), isolatedLoadThreads.end(), ended), isolatedLoadThreads.end());

    const auto desc = completion->description;
    auto entry = std::make_shared<IsolatedLoadThread>();
    entry->cancellation = std::make_shared<hx::CreateCancellation>();
    auto done = std::make_shared<std::promise<void>>();
    entry->finished = done->get_future();

    /** [isolated load thread] */
    const auto task = [completion, desc, sr, n, cancellation = entry->cancellation, done]
    {
        juce::String error;
        InstanceHolder created;
        try
        {
            created = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (createIsolatedInstance (desc, sr, n, error, *cancellation));
        }
        catch (...)
        {
            error = "erreur interne";
        }
        postIsolatedResult (completion, created, error);
        done->set_value();
    };

    try
    {
        entry->thread = std::thread (task);
    }
    catch (...)
    {
        postIsolatedResult (completion, nullptr, "thread de chargement impossible");
        return;
    }

    isolatedLoadThreads.push_back (std::move (entry));
}

void PluginProcessor::cancelIsolatedLoads() noexcept
{
    for (auto& t : isolatedLoadThreads)
        t->cancellation->cancel();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (joinBoundMs);
    for (auto& t : isolatedLoadThreads)
    {
        if (t->finished.wait_until (deadline) == std::future_status::ready)
        {
            t->thread.join();
        }
        else
        {
            // Never seen: a cancelled creation returns within milliseconds. Waiting on would
            // hang the host; the thread only posts a result that finds the token expired, and
            // this module stays mapped, so that the DAW unloading it cannot pull the code from
            // under the thread.
            jassertfalse;
            platform::pinModuleContaining (reinterpret_cast<const void*> (&createIsolatedInstance));
            t->thread.detach();
        }
    }
    isolatedLoadThreads.clear();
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
