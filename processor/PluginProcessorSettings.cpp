/*
 * Keeps the learning, latency and keyboard options in members that the processor reads while
 * running, and mirrors changes into a settings file. readSettings has to run first: it sets
 * dataFolder, which readKnownPlugins needs, and sharedSettings, without which the setters change
 * the running values alone. Latency fixes are kept per plug-in identifier and applied to the units
 * as well, where getEffectiveLatency prefers them to the latency the plug-in reports.
 */
#include "hosting/ProxyEditor.h"
#include "processor/PluginProcessor.h"

#include "common/DataFolder.h"
#include "common/LatencyBounds.h"
#include "processor/SharedSettings.h"

namespace
{
// Does not round to the nearest step: 13 already gives 24 and 35 still does, while 12 and 36 take
// the values at or beyond them.
int snapLearnRange (int db) noexcept
{
    if (db <= 12)
        return 12;
    if (db >= 36)
        return 36;
    return 24;
}
} // namespace


void PluginProcessor::readSettings()
{
    dataFolder = getAppDataFolder();
    dataFolder.createDirectory();

    sharedSettings = SharedSettings::getFor (dataFolder);
    auto& file = sharedSettings->getFile();

    spaceToHostFlag.store (file.getBoolValue ("spaceToHost", true));
    learnRangeDb.store ((float) snapLearnRange (file.getIntValue ("learnRangeDb", 24)));
    quickLearn.store (file.getBoolValue ("quickLearn", false));
    seqLearn.store (file.getBoolValue ("seqLearn", false));

    // The key is "latfix:" followed by the plug-in's identifier string; the identifier alone
    // indexes the map, which is how getLatencyFix looks it up.
    for (const auto& key : file.getAllProperties().getAllKeys())
        if (key.startsWith ("latfix:"))
            latFixes[key.fromFirstOccurrenceOf ("latfix:", false, false)] = file.getIntValue (key, -1);
}

void PluginProcessor::readKnownPlugins()
{
    const auto file = dataFolder.getChildFile ("KnownPlugins.xml");
    if (! file.existsAsFile())
        return;

    if (auto xml = juce::parseXML (file))
        knownPlugins.recreateFromXml (*xml);
}

juce::PropertiesFile* PluginProcessor::getSettings() const noexcept
{
    return sharedSettings != nullptr ? &sharedSettings->getFile() : nullptr;
}

bool PluginProcessor::getSpaceToHost() const
{
    // The flag the forwarding reads is the truth: the file may lag behind it or be missing.
    return spaceToHostFlag.load();
}

void PluginProcessor::setSpaceToHost (bool shouldSend)
{
    if (sharedSettings != nullptr)
        sharedSettings->setAndSave ("spaceToHost", shouldSend);
    spaceToHostFlag.store (shouldSend);
}

void PluginProcessor::setLearnRangeDb (int db)
{
    const int snapped = snapLearnRange (db);
    learnRangeDb.store ((float) snapped);
    if (sharedSettings != nullptr)
        sharedSettings->setAndSave ("learnRangeDb", snapped);
}

void PluginProcessor::setQuickLearn (bool on)
{
    if (sharedSettings != nullptr)
        sharedSettings->setAndSave ("quickLearn", on);
    quickLearn.store (on);
}

void PluginProcessor::setSeqLearn (bool on)
{
    if (sharedSettings != nullptr)
        sharedSettings->setAndSave ("seqLearn", on);
    seqLearn.store (on);
}

// -1 means that no fix is set. 0 is a fix like any other and overrides the reported latency.
int PluginProcessor::getLatencyFix (const juce::PluginDescription& desc) const
{
    const auto it = latFixes.find (desc.createIdentifierString());
    return it != latFixes.end() ? it->second : -1;
}

int PluginProcessor::getEffectiveLatency (const UnitRecord& unit) const
{
    if (unit.instance == nullptr)
        return 0;
    if (unit.latFix >= 0)
        return clampHostedLatency (unit.latFix);
    return clampHostedLatency (unit.instance->getLatencySamples());
}

void PluginProcessor::setLatencyFix (const juce::PluginDescription& desc, int samples)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto id = desc.createIdentifierString();
    if (samples < 0)
        latFixes.erase (id);
    else
        latFixes[id] = samples;

    applyLatencyFixToUnits (id, samples);

    if (sharedSettings != nullptr)
        sharedSettings->update ([&] (juce::PropertiesFile& file)
        {
            if (samples < 0)
                file.removeValue ("latfix:" + id);
            else
                file.setValue ("latfix:" + id, samples);
            return true;
        });

    // The units have to hold the new value by now: getEffectiveLatency reads the fix from the
    // unit, not from the map.
    updateLatency();
    sendChangeMessage();
}
