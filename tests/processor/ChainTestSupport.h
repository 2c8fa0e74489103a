#pragma once

#include "common/DataFolder.h"
#include "processor/ChainDocument.h"
#include "processor/PluginProcessor.h"
#include "support/MessagePump.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

/** What the chain-state, loading and marker tests share: descriptions and states of the
    test plug-ins, waiting for loads, and the documents a processor writes. */
namespace chaintest
{
inline juce::PluginDescription describe (const char* bundle)
{
    juce::String error;
    const auto found = testsupport::PluginHost::describe (bundle, error);
    EXPECT_TRUE (found.has_value()) << bundle << ": " << error;
    return found ? *found : juce::PluginDescription();
}

/** The description of a test plug-in, found once per test program. */
inline const juce::PluginDescription& describeOnce (const char* bundle)
{
    static std::map<std::string, juce::PluginDescription> found;
    auto [entry, isNew] = found.try_emplace (bundle);
    if (isNew)
        entry->second = describe (bundle);
    return entry->second;
}

/** The state a host gets from a test plug-in whose parameters were set (plain values) and
    whose opaque tag was given. */
inline juce::MemoryBlock makePluginState (const char* bundle, const std::map<juce::String, float>& normalisedValues, const juce::String& tag)
{
    juce::String error;
    auto plugin = testsupport::PluginHost::load (bundle, error, 48000.0, 256, false);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin == nullptr)
        return {};

    for (const auto& [name, value] : normalisedValues)
        EXPECT_TRUE (testsupport::PluginHost::setParameter (*plugin, name, value)) << name;

    if (tag.isNotEmpty())
        if (auto xml = testsupport::PluginHost::getStateXml (*plugin))
        {
            xml->setAttribute ("tag", tag);
            testsupport::PluginHost::setStateXml (*plugin, *xml);
        }

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

/** The tag kept in a hosted test plug-in's state. */
inline juce::String tagOf (juce::AudioPluginInstance& plugin)
{
    auto xml = testsupport::PluginHost::getStateXml (plugin);
    return xml != nullptr ? xml->getStringAttribute ("tag") : juce::String();
}

inline bool anyLoading (PluginProcessor& p)
{
    bool loading = false;
    auto* stages = p.getStages();
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation)
        { loading = loading || u.loading.load(); });
    return loading;
}

/** Runs the message loop until no unit of the processor is loading. */
inline bool waitForLoads (PluginProcessor& p, int timeoutMs = 20000)
{
    testsupport::pumpMessages (1);
    return testsupport::pumpUntil ([&]
        { return ! anyLoading (p); },
        timeoutMs);
}

/** The document the processor writes now. */
inline std::unique_ptr<juce::XmlElement> documentOf (PluginProcessor& p, bool full = true)
{
    juce::MemoryBlock bytes;
    p.writeChainState (bytes, full);
    return chaindoc::parseBinary (bytes.getData(), bytes.getSize());
}

inline juce::MemoryBlock toBinary (const juce::XmlElement& xml)
{
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (xml, bytes);
    return bytes;
}

/** A "Unit" element holding a plug-in. */
inline juce::XmlElement* addPluginUnit (juce::XmlElement& stage, int branch, int pos, const juce::PluginDescription& desc,
    const juce::MemoryBlock& state, float gainDb = 0.0f)
{
    auto* unit = stage.createNewChildElement ("Unit");
    unit->setAttribute ("branch", branch);
    unit->setAttribute ("pos", pos);
    unit->setAttribute ("gainDb", (double) gainDb);
    unit->setAttribute ("bypass", 0);
    unit->addChildElement (desc.createXml().release());
    unit->setAttribute ("state", state.toBase64Encoding());
    return unit;
}

/** A top-level "Stage" under "Chain". */
inline juce::XmlElement* addStage (juce::XmlElement& chain, int index, int type)
{
    auto* stage = chain.createNewChildElement ("Stage");
    stage->setAttribute ("index", index);
    stage->setAttribute ("type", type);
    return stage;
}

/** Deletes the files the marker and suspect tests leave in the shared data folder. */
inline void clearDataFolder()
{
    const auto folder = getAppDataFolder();
    folder.getChildFile ("Quorvane.settings").deleteFile();
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "loading_*.pedal"))
        f.deleteFile();
}

inline int countMarkers()
{
    return getAppDataFolder().getNumberOfChildFiles (juce::File::findFiles, "loading_*.pedal");
}

/** A description of a plug-in that does not exist. */
inline juce::PluginDescription missingPlugin (const juce::String& name = "Absent")
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/nonexistent/" + name + ".vst3";
    d.uniqueId = d.deprecatedUid = name.hashCode();
    return d;
}
/** A fresh processor prepared at 48 kHz in blocks of 256, over a data folder emptied before
    and after, so markers, suspects and settings never leak from one test into the next. */
class FreshProcessor : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 256;

    void SetUp() override
    {
        clearDataFolder();
        processor = std::make_unique<PluginProcessor>();
        processor->prepareToPlay (rate, block);
    }

    void TearDown() override
    {
        processor.reset();
        clearDataFolder();
    }

    UnitRecord& unit (PluginLocation loc) { return processor->getUnit (loc); }
    StageRecord& stage (int index) { return processor->getStages()[index]; }

    std::unique_ptr<PluginProcessor> processor;
};

} // namespace chaintest
