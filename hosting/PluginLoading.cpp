#include "hosting/LoadingSupport.h"
#include "hosting/PluginLoadCompletion.h"
#include "processor/CrashGuard.h"

#include <unistd.h>

namespace
{

/** What removing an installed plug-in must not take with it when a placeholder replaces it. */
struct UnitSettings
{
    explicit UnitSettings (const UnitRecord& u)
        : gainDb (u.gainDb.load())
        , bypass (u.bypass.load())
        , learn (u.learn.load())
        , latFix (u.latFix)
    {
    }

    void restore (UnitRecord& u) const
    {
        u.gainDb.store (gainDb);
        u.bypass.store (bypass);
        u.learn.store (learn);
        u.latFix = latFix;
    }

    float gainDb;
    bool bypass, learn;
    int latFix;
};

void clearReplacingTarget (UnitRecord& u)
{
    u.replacing = false;
    u.replacingOver = nullptr;
    u.replacingDescription = {};
    u.replacingState.reset();
    u.replacingIsolated = false;
}

juce::String displayName (const juce::PluginDescription& desc)
{
    return desc.name.isNotEmpty() ? desc.name : juce::String ("plug-in");
}
} // namespace

juce::String PluginProcessor::makeSuspectKey (const juce::PluginDescription& desc)
{
    return desc.createIdentifierString() + "|" + desc.name;
}

void PluginProcessor::loadPlugin (const PluginLocation& loc, const juce::PluginDescription& desc)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid())
        return;

    const ScopedEdit edit (*this);
    getUnit (loc).latFix = -1;
    loadPluginAt (loc, desc, {}, false, false);
}

void PluginProcessor::loadPluginAt (const PluginLocation& loc, const juce::PluginDescription& desc,
    const juce::MemoryBlock& state, bool keepSettings, bool replacesInstalled)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid())
        return;

    auto& u = getUnit (loc);
    const auto key = makeSuspectKey (desc);
    const auto k = (size_t) makeEditorKey (loc);

    // Only the newest load of a position may install: a load still under way here now arrives
    // with a stale epoch and is dropped, and no longer counts as in flight.
    if (loadsInFlight[k] > 0)
        ++loadEpochs[k];
    loadsInFlight[k] = 0;
    clearReplacingTarget (u);

    if (getSuspects().contains (key))
    {
        u.loading.store (false);
        if (replacesInstalled && u.hasPlugin.load())
        {
            const UnitSettings kept (u);
            removePluginAt (loc, false);
            kept.restore (u);
        }

        u.placeholder = true;
        u.placeholderAfterError = false;
        u.keptDescription = desc;
        u.keptState = state;
        setStatusMessage (desc.name + juce::String::fromUTF8 (" a interrompu un chargement précédent : il n'est pas rechargé. Menu ⋯ → Réessayer les plug-ins suspects."));
        sendChangeMessage();
        return;
    }

    loadsInFlight[k] = 1;
    u.loading.store (true);
    u.placeholderAfterError = false;

    if (! keepSettings)
    {
        u.placeholder = false;
    }
    else if (! u.hasPlugin.load())
    {
        u.placeholder = true;
        u.keptDescription = desc;
        u.keptState = state;
    }
    sendChangeMessage();

    auto* prior = replacesInstalled ? u.instance.get() : nullptr;

    // Written before the instance exists: a crash while the plug-in is constructed leaves it
    // behind for the next start to find.
    const auto marker = makeLoadingMarkerFile();
    marker.replaceWithText (key, false, false, "\r\n");
    pendingMarkers.push_back (marker);

    auto completion = std::make_shared<PluginLoadCompletion> (*this, loc, desc, state, marker, replacesInstalled,
        prior, loadEpochs[k]);

    const double sr = sampleRateValue.load();
    const int n = blockSizeValue.load();
    u.autoIsolateNoted = false;

    if (! u.isolated && getSettings() != nullptr && isAutoIsolated (desc))
    {
        u.isolated = true;
        setStatusMessage (desc.name + juce::String::fromUTF8 (" : chargé dans un processus isolé (une erreur précédente). Clic droit sur le nom pour le remettre dans l'hôte."));
    }

    // The installed plug-in keeps playing until this load completes, but the chain already
    // holds the new one: undo, A/B and host saves taken meanwhile must not bring the old back.
    if (keepSettings && u.hasPlugin.load())
    {
        u.replacing = true;
        u.replacingOver = u.instance.get();
        u.replacingDescription = desc;
        u.replacingState = state;
        u.replacingIsolated = u.isolated;
    }

    if (u.isolated)
    {
        startIsolatedLoad (completion, sr, n);
        return;
    }

    // JUCE creates the instance in a later message on this thread; the completion checks the
    // alive token itself.
    formatManager.createPluginInstanceAsync (desc, sr, n,
        [completion] (std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::String& error)
        {
            (*completion) (std::move (plugin), error);
        });
}

void PluginProcessor::finishPluginLoad (PluginLoadCompletion& request, std::unique_ptr<juce::AudioPluginInstance> plugin,
    const juce::String& error)
{
    const auto& loc = request.location;
    pendingMarkers.erase (std::remove (pendingMarkers.begin(), pendingMarkers.end(), request.marker), pendingMarkers.end());

    // The position was emptied, or a newer load started there, while this load ran: what it
    // brings belongs nowhere.
    const auto k = (size_t) makeEditorKey (loc);
    if (loadEpochs[k] != request.epoch)
    {
        request.marker.deleteFile();
        deleteInstanceGuarded (std::move (plugin));
        return;
    }

    auto& u = getUnit (loc);
    loadsInFlight[k] = 0;
    u.loading.store (false);
    clearReplacingTarget (u);

    // An outcome is not an edit: the step that started the load is already in the history,
    // and redo must survive a plug-in that fails to come back.
    const juce::ScopedValueSetter<bool> noHistory (restoringState, true);

    if (plugin != nullptr)
    {
        installPluginInstance (loc, std::move (plugin), request.description, request.state);
        request.marker.deleteFile();
        return;
    }

    request.marker.deleteFile();

    if (request.replacesInstalled && u.hasPlugin.load() && u.instance.get() == request.prior)
    {
        const UnitSettings kept (u);
        removePluginAt (loc, false);
        kept.restore (u);
        u.placeholder = true;
        u.keptDescription = request.description;
        u.keptState = request.state;
    }

    if (u.placeholder && ! u.hasPlugin.load())
        u.placeholderAfterError = true;

    auto text = juce::String::fromUTF8 ("Échec du chargement de ") + displayName (request.description) + " : " + error;
    if (u.placeholderAfterError)
        text << juce::String::fromUTF8 (" — réglages conservés dans le projet.");
    setStatusMessage (text);
    sendChangeMessage();
}

void PluginProcessor::markInstallFailure (UnitRecord& u)
{
    if (u.placeholder && ! u.hasPlugin.load())
        u.placeholderAfterError = true;
}

bool PluginProcessor::anyUnitLoading() const noexcept
{
    for (int s = 0; s < numStages; ++s)
    {
        const auto& st = stages[s];
        if (st.unit.loading.load())
            return true;
        for (const auto& branch : st.units)
            for (const auto& u : branch)
                if (u.loading.load())
                    return true;
    }
    return false;
}

juce::File PluginProcessor::makeLoadingMarkerFile()
{
    const int n = markerCounter.fetch_add (1);
    return dataFolder.getChildFile (loading::makeMarkerName ((int) ::getpid(), this, n));
}

void PluginProcessor::deletePendingMarkers()
{
    for (const auto& marker : pendingMarkers)
        marker.deleteFile();
    pendingMarkers.clear();
}
