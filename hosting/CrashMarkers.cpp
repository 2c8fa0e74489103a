#include "hosting/LoadingSupport.h"
#include "processor/PluginProcessor.h"
#include "processor/SharedSettings.h"

#include <unistd.h>

namespace
{
const char* const suspectsKey = "suspects";
const char* const autoIsolateKey = "autoIsolate";

/** A list as it stands now: another process may have changed the file since this one read
    it, so the file on disk wins when it holds the key. */
juce::StringArray readList (juce::PropertiesFile& settings, const juce::String& key)
{
    const auto file = settings.getFile();
    if (file.existsAsFile() && file.getSize() < (1 << 24))
    {
        if (auto xml = juce::parseXMLIfTagMatches (file.loadFileAsString(), "PROPERTIES"))
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == key)
                    return loading::splitList (value->getStringAttribute ("val"));
    }
    return loading::splitList (settings.getValue (key));
}

/** Appends the entries that are missing; true when any was. */
bool addMissing (juce::StringArray& entries, const juce::StringArray& wanted)
{
    bool changed = false;
    for (const auto& entry : wanted)
    {
        if (! entries.contains (entry))
        {
            entries.add (entry);
            changed = true;
        }
    }
    return changed;
}

/** Removes every copy of the entry; true when there was one. */
bool removeAll (juce::StringArray& entries, const juce::String& entry)
{
    const int before = entries.size();
    entries.removeString (entry);
    return entries.size() != before;
}

/** Lets change edit the list as the file holds it now, and saves at once when it changed. */
template <typename Change>
void updateList (SharedSettings& shared, const juce::String& key, Change&& change)
{
    shared.update ([&] (juce::PropertiesFile& settings)
        {
            auto entries = loading::splitList (settings.getValue (key));
            if (! change (entries))
                return false;
            settings.setValue (key, entries.joinIntoString ("\n"));
            return true;
        });
}
} // namespace

juce::StringArray PluginProcessor::getSuspects() const
{
    if (auto* file = getSettings())
        return readList (*file, suspectsKey);
    return {};
}

void PluginProcessor::setSuspects (const juce::StringArray& entries)
{
    if (sharedSettings == nullptr)
        return;
    sharedSettings->setAndSave (suspectsKey, entries.joinIntoString ("\n"));
}

juce::StringArray PluginProcessor::getSuspectNames() const
{
    juce::StringArray names;
    for (const auto& entry : getSuspects())
        names.add (entry.contains ("|") ? entry.fromFirstOccurrenceOf ("|", false, false) : juce::String());
    return names;
}

int PluginProcessor::getNumSuspects() const
{
    return getSuspects().size();
}

bool PluginProcessor::isAutoIsolated (const juce::PluginDescription& desc) const
{
    if (auto* file = getSettings())
        return readList (*file, autoIsolateKey).contains (desc.createIdentifierString());
    return false;
}

void PluginProcessor::addToAutoIsolate (const juce::PluginDescription& desc)
{
    if (sharedSettings == nullptr)
        return;
    const auto id = desc.createIdentifierString();
    updateList (*sharedSettings, autoIsolateKey, [&] (juce::StringArray& entries)
        { return addMissing (entries, {id}); });
}

void PluginProcessor::removeFromAutoIsolate (const juce::PluginDescription& desc)
{
    if (sharedSettings == nullptr)
        return;
    const auto id = desc.createIdentifierString();
    updateList (*sharedSettings, autoIsolateKey, [&] (juce::StringArray& entries)
        { return removeAll (entries, id); });
}

void PluginProcessor::scanCrashMarkers()
{
    juce::StringArray found;
    const int ownProcess = (int) ::getpid();

    for (const auto& marker : dataFolder.findChildFiles (juce::File::findFiles, false, "loading_*.pedal"))
    {
        const int pid = loading::parseMarkerProcessId (marker.getFileName());

        // A load under way in this process (another instance) or in a process still running.
        if (pid == ownProcess || loading::isProcessRunning (pid))
            continue;

        // A marker holds one short key; anything larger is not one of ours.
        if (marker.getSize() <= 65536)
        {
            const auto entry = marker.loadFileAsString().trim();
            if (entry.isNotEmpty())
                found.addIfNotAlreadyThere (entry);
        }
        marker.deleteFile();
    }

    if (sharedSettings != nullptr && ! found.isEmpty())
    {
        juce::StringArray identifiers;
        for (const auto& entry : found)
            identifiers.add (entry.upToFirstOccurrenceOf ("|", false, false));

        updateList (*sharedSettings, autoIsolateKey, [&] (juce::StringArray& entries)
            { return addMissing (entries, identifiers); });
        updateList (*sharedSettings, suspectsKey, [&] (juce::StringArray& entries)
            { return addMissing (entries, found); });
    }

    if (getNumSuspects() > 0)
        setStatusMessage (juce::String::fromUTF8 ("Plug-in suspect (a interrompu un chargement) : ") + getSuspectNames().joinIntoString (", ") + juce::String::fromUTF8 (" — non rechargé. Menu ⋯ → Réessayer les plug-ins suspects."));
}

void PluginProcessor::retryPlaceholderAt (const PluginLocation& loc)
{
    if (! loc.isValid())
        return;

    auto& u = getUnit (loc);
    // Out of play, a loaded plug-in could not be installed: it would only be thrown away.
    if (! u.placeholder || u.loading.load() || u.hasPlugin.load() || ! isInPlay (loc))
        return;

    const auto desc = u.keptDescription;
    const auto state = u.keptState;
    u.placeholder = false;
    loadPluginAt (loc, desc, state, true, false);
    sendChangeMessage();
}

void PluginProcessor::retryAllPlaceholders()
{
    forEachUnit (stages, [this] (UnitRecord& u, PluginLocation loc) {
        if (u.placeholder)
            retryPlaceholderAt (loc);
    });
}

void PluginProcessor::retrySuspects()
{
    setSuspects ({});
    retryAllPlaceholders();
    setStatusMessage ("Plug-ins suspects : nouvelle tentative de chargement.");
    sendChangeMessage();
}
