#include "support/MessagePump.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

// The host's view of Quorvane's state: the built Quorvane.vst3 is loaded the way a DAW
// loads it, given a chain of test plug-ins, saved, destroyed and restored into a new
// instance, which must hand back the same document and play the same output.
using testsupport::PluginHost;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

std::unique_ptr<juce::AudioPluginInstance> loadQuorvane()
{
    juce::String error;
    auto plugin = PluginHost::load (QUORVANE_BUNDLE, error, rate, block, true);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

juce::PluginDescription describe (const char* bundle)
{
    juce::String error;
    const auto d = PluginHost::describe (bundle, error);
    EXPECT_TRUE (d.has_value()) << error;
    return d ? *d : juce::PluginDescription();
}

/** A test plug-in's state with non-default parameters and a tag, as a host stores it. */
juce::MemoryBlock stateOf (const char* bundle, const juce::String& parameter, float normalised, const juce::String& tag)
{
    juce::String error;
    auto plugin = PluginHost::load (bundle, error, rate, block, false);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin == nullptr)
        return {};
    EXPECT_TRUE (PluginHost::setParameter (*plugin, parameter, normalised));
    auto xml = PluginHost::getStateXml (*plugin);
    EXPECT_NE (xml, nullptr);
    xml->setAttribute ("tag", tag);
    PluginHost::setStateXml (*plugin, *xml);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

void addUnit (juce::XmlElement& stage, int branch, int pos, const juce::PluginDescription& d, const juce::MemoryBlock& state,
    double gainDb, bool bypass)
{
    auto* unit = stage.createNewChildElement ("Unit");
    unit->setAttribute ("branch", branch);
    unit->setAttribute ("pos", pos);
    unit->setAttribute ("gainDb", gainDb);
    unit->setAttribute ("bypass", bypass ? 1 : 0);
    unit->addChildElement (d.createXml().release());
    unit->setAttribute ("state", state.toBase64Encoding());
}

juce::XmlElement makeChainDocument()
{
    const auto gain = describe (QVTESTGAIN_BUNDLE);
    const auto latency = describe (QVTESTLATENCY_BUNDLE);
    const auto mono = describe (QVTESTMONO_BUNDLE);

    juce::XmlElement root ("VELMORQUIL");
    root.setAttribute ("fmt", 1);
    root.setAttribute ("uiW", 1400);
    root.setAttribute ("viewMode", 2);
    root.setAttribute ("cols2", 1);
    auto* tree = root.createNewChildElement ("STATE");
    auto* bypassed = tree->createNewChildElement ("PARAM");
    bypassed->setAttribute ("id", "slot4_bypass");
    bypassed->setAttribute ("value", 1.0);

    auto* chain = root.createNewChildElement ("Chain");
    const auto stage = [chain] (int index, int type)
    {
        auto* s = chain->createNewChildElement ("Stage");
        s->setAttribute ("index", index);
        s->setAttribute ("type", type);
        return s;
    };
    addUnit (*stage (0, 0), -1, 0, gain, stateOf (QVTESTGAIN_BUNDLE, "gain", 0.6f, "gain"), -2.5, false);
    addUnit (*stage (1, 0), -1, 0, latency, stateOf (QVTESTLATENCY_BUNDLE, "latency", 37.0f / 65536.0f, "latency"), 1.0, false);
    addUnit (*stage (2, 0), -1, 0, mono, stateOf (QVTESTMONO_BUNDLE, "gain", 0.75f, "mono"), 0.0, false);
    addUnit (*stage (3, 0), -1, 0, gain, stateOf (QVTESTGAIN_BUNDLE, "gain", 0.2f, "bypassed"), 0.0, false);
    auto* rack = stage (4, 3);
    addUnit (*rack, 0, 0, gain, stateOf (QVTESTGAIN_BUNDLE, "gain", 0.5f, "rack"), -1.0, true);
    return root;
}

juce::AudioBuffer<float> testSignal()
{
    juce::AudioBuffer<float> signal (2, block * 40);
    juce::Random random (99);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f) + 0.2f * (float) std::sin (0.01 * i * (c + 1)));
    return signal;
}

/** What the instance plays for the test signal, from a freshly prepared state. */
juce::AudioBuffer<float> play (juce::AudioPluginInstance& quorvane)
{
    quorvane.releaseResources();
    quorvane.prepareToPlay (rate, block);
    auto signal = testSignal();
    PluginHost::process (quorvane, signal, block);
    return signal;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float d = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            d = std::max (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return d;
}

juce::MemoryBlock hostBytes (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock bytes;
    plugin.getStateInformation (bytes);
    return bytes;
}
} // namespace

TEST (StateRoundTrip, ANewInstanceRestoresTheSavedChainAndPlaysTheSame)
{
    const auto input = testSignal();
    juce::MemoryBlock saved;
    std::unique_ptr<juce::XmlElement> savedDocument;
    juce::AudioBuffer<float> firstOutput;

    {
        auto first = loadQuorvane();
        ASSERT_NE (first, nullptr);
        const auto given = makeChainDocument();
        PluginHost::setStateXml (*first, given);

        // Until the chain is live Quorvane hands back what it was given; then its own document,
        // which names every parameter.
        const auto live = [&]
        {
            auto doc = PluginHost::getStateXml (*first);
            return doc != nullptr && doc->getChildByName ("STATE") != nullptr && doc->getChildByName ("STATE")->getNumChildElements() > 1000;
        };
        ASSERT_TRUE (testsupport::pumpUntil (live, 30000));

        const auto latencyReported = [&]
        { return first->getLatencySamples() == 37; };
        EXPECT_TRUE (testsupport::pumpUntil (latencyReported, 5000));
        saved = hostBytes (*first);
        savedDocument = PluginHost::getStateXml (*first);
        ASSERT_NE (savedDocument, nullptr);
        EXPECT_EQ (savedDocument->getIntAttribute ("uiW"), 1400);
        firstOutput = play (*first);
        EXPECT_GT (maxDifference (firstOutput, input), 0.01f); // the chain does something
    }

    auto second = loadQuorvane();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    // Its loads complete on Quorvane's own message thread; it plays like the first once they have.
    juce::AudioBuffer<float> secondOutput;
    const auto playsTheSame = [&]
    {
        secondOutput = play (*second);
        return maxDifference (secondOutput, firstOutput) < 1.0e-6f;
    };
    EXPECT_TRUE (testsupport::pumpUntil (playsTheSame, 30000))
        << "largest difference " << maxDifference (secondOutput, firstOutput);

    // The latency reaches the host through its own message thread.
    const auto latencyReported = [&]
    { return second->getLatencySamples() == 37; };
    EXPECT_TRUE (testsupport::pumpUntil (latencyReported, 5000));
    const auto restored = PluginHost::getStateXml (*second);
    ASSERT_NE (restored, nullptr);
    EXPECT_TRUE (restored->isEquivalentTo (savedDocument.get(), false))
        << savedDocument->toString().substring (0, 3000) << "\n----\n"
        << restored->toString().substring (0, 3000);

    // Saving the restored instance again gives the host the same bytes.
    EXPECT_EQ (hostBytes (*second), saved);
}
