#include "hosting/RemotePluginInstance.h"
#include "processor/PluginProcessor.h"

// Moving a plug-in into or out of its own process, and the timer's watch over isolated
// plug-ins and plug-ins that faulted in the host's process.

namespace
{
hx::RemotePluginInstance* asRemote (const UnitRecord& u) noexcept
{
    return dynamic_cast<hx::RemotePluginInstance*> (u.instance.get());
}

/** notifiedIsolationState once a slow reply has been reported (the states themselves are 1 and 2). */
constexpr int slowReplyNotified = 3;

juce::String nameOf (const UnitRecord& u)
{
    return u.description.name.isNotEmpty() ? u.description.name : juce::String ("plug-in");
}
} // namespace

void PluginProcessor::setIsolated (const PluginLocation& loc, bool shouldIsolate, bool force)
{
    if (! loc.isValid())
        return;

    auto& u = getUnit (loc);
    if (u.loading.load() || u.instance == nullptr || (shouldIsolate == u.isolated && ! force))
        return;

    pushUndoSnapshot();

    // The newest settings that can be had: asked of the plug-in while it can still answer (a
    // fault that only threw leaves it callable), else the last ones saved for the project.
    juce::MemoryBlock state;
    bool asked = false, savedForHost = false;
    if (! u.wedged.load())
    {
        auto* plugin = u.instance.get();
        asked = guardUnitCall (u, [&]
            { plugin->getStateInformation (state); });
        if (! asked)
            bypassFaultyPlugin (u);
    }
    if (! asked)
        state = lastKnownState (u, &savedForHost).value_or (juce::MemoryBlock());

    const auto description = u.description;
    u.isolated = shouldIsolate;
    u.notifiedIsolationState = 0;

    const auto carried = juce::String::fromUTF8 (asked          ? " (réglages actuels)"
                                                 : savedForHost ? " (réglages du dernier enregistrement du projet : il ne répond plus)"
                                                                : " (réglages de son chargement : il ne répond plus)");
    if (shouldIsolate)
    {
        setStatusMessage (nameOf (u) + juce::String::fromUTF8 (" : relance dans un processus isolé…") + carried);
    }
    else
    {
        removeFromAutoIsolate (description);
        setStatusMessage (nameOf (u) + juce::String::fromUTF8 (" : retour dans le processus de l'hôte…") + carried);
    }

    loadPluginAt (loc, description, state, true, false);
}

int PluginProcessor::getIsolationState (const PluginLocation& loc) const
{
    if (! loc.isValid())
        return -1;

    const auto& u = const_cast<PluginProcessor*> (this)->getUnit (loc);
    if (! u.isolated)
        return -1;

    if (auto* remote = asRemote (u))
        return (int) remote->getState();
    return 0;
}

juce::String PluginProcessor::getIsolationStatusText (const PluginLocation& loc) const
{
    if (! loc.isValid())
        return {};
    if (auto* remote = asRemote (const_cast<PluginProcessor*> (this)->getUnit (loc)))
        return remote->getIsolationStatusText();
    return {};
}

bool PluginProcessor::canIsolateAt (const PluginLocation& loc) const
{
    if (! loc.isValid())
        return false;

    const auto& u = const_cast<PluginProcessor*> (this)->getUnit (loc);
    if (u.isolated || u.instance == nullptr)
        return true;

    // The isolated process exchanges exactly two channels each way.
    return u.instance->getTotalNumInputChannels() == 2 && u.instance->getTotalNumOutputChannels() == 2;
}

void PluginProcessor::checkIsolatedPlugins()
{
    const auto watch = [this] (UnitRecord& u, PluginLocation loc) {
        // Both watches concern installed instances only; most of the pool is empty, and the
        // instance pointer sits beside the busy word, so an empty unit costs one cache line.
        if (u.instance == nullptr)
            return;

        if (u.faulted.load() && ! u.autoIsolateNoted)
        {
            u.autoIsolateNoted = true;
            addToAutoIsolate (u.description);
        }

        if (! u.isolated)
            return;

        const int s = getIsolationState (loc);
        if (s == 0)
        {
            // A reply late past the slow limit is said once, and again only after it has come:
            // the plug-in still plays, so it is a notice, not an interruption.
            auto* remote = asRemote (u);
            const auto owed = remote != nullptr ? remote->getOwedReply() : hx::RemotePluginInstance::OwedReplyInfo{};

            if (owed.command.has_value() && owed.ageMs >= hx::RemotePluginInstance::getSlowReplyLimitMs() && u.notifiedIsolationState != slowReplyNotified)
            {
                u.notifiedIsolationState = slowReplyNotified;
                setStatusMessage (nameOf (u) + juce::String::fromUTF8 (" tarde à répondre dans son processus isolé (") + hx::RemotePluginInstance::describeCommand (*owed.command) + juce::String::fromUTF8 (") : le son continue."));
                sendChangeMessage();
            }
            else if (! owed.command.has_value() && u.notifiedIsolationState == slowReplyNotified)
            {
                u.notifiedIsolationState = 0;
            }
            return;
        }

        if (s < 0 || s == u.notifiedIsolationState)
            return;

        u.notifiedIsolationState = s;
        setStatusMessage (nameOf (u) + juce::String::fromUTF8 (s == 1
            ? " a planté dans son processus isolé : signal sec, l'hôte est intact. Clic droit sur le nom pour le relancer."
            : " ne répond plus dans son processus isolé : signal sec, l'hôte est intact. Clic droit sur le nom pour le relancer."));
        sendChangeMessage();
    };

    // This runs on every tick: only the units the audio thread can reach are visited, not the
    // whole pool (the branch positions of a plain slot and the free rack stages are never run).
    for (int s = 0; s < numStages; ++s)
    {
        const auto& st = stages[s];
        if (s >= numTopLevelSlots && ! st.inUse)
            continue;
        watch (stages[s].unit, PluginLocation { s, -1, 0 });
        if (st.type == (int) StageType::single)
            continue;
        for (int b = 0; b < maxRackBranches; ++b)
            for (int p = 0; p < maxRackPositions; ++p)
                watch (stages[s].units[b][p], PluginLocation { s, b, p });
    }
}
