/*
 * Runs the built plug-in bundle through JUCE's VST3 hosting classes, so each check sees what a
 * host would see. Most tests get an instance from loadQuorvane, which scans the bundle and
 * instantiates the first description found, and they stop at once if it is null. Tests that play
 * audio call prepareToPlay, then processBlock with buffers of the prepared size, then
 * releaseResources, before the unique_ptr destroys the instance. The last test takes the same
 * steps with a bundle whose path comes from the environment.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

// Loads the built Quorvane.vst3 the way a DAW does: module, factory, buses, prepare,
// process, release, delete.
namespace
{
// Returns null without recording a failure when the scan finds nothing. A failed creation is
// recorded with its error text, but execution goes on, so callers must check the pointer before
// using it.
std::unique_ptr<juce::AudioPluginInstance> loadQuorvane (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QUORVANE_BUNDLE);
    if (found.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The loops run over the size of a, so b needs at least as many channels and samples. An empty a
// gives 0.
float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}
} // namespace

TEST (QuorvaneBundle, DescribesItselfAsAStereoEffect)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QUORVANE_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Quorvane");
    EXPECT_EQ (found[0]->manufacturerName, "Dravik");
    EXPECT_FALSE (found[0]->isInstrument);
    EXPECT_TRUE (found[0]->category.contains ("Fx"));

    auto plugin = loadQuorvane (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);

    // Starting from the current layout keeps the bus count and any further buses as they are. The
    // query asks about mono without applying it.
    auto mono = plugin->getBusesLayout();
    mono.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    mono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (mono));
}

TEST (QuorvaneBundle, PublishesEveryChainParameter)
{
    auto plugin = loadQuorvane (44100.0, 256);
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    // Must stay fatal: the lookups below index up to 1026. They also pin positions, so moving one
    // of these parameters fails even when the count is unchanged.
    ASSERT_EQ (params.size(), 1027);
    EXPECT_EQ (params[0]->getName (64), "Mesure");
    EXPECT_EQ (params[17]->getName (64), "Learn");
    EXPECT_EQ (params[19]->getName (64), "Slot 1 Gain");
    EXPECT_EQ (params[1026]->getName (64), "Slot 16 B5 P5 Bypass");

    // A gain parameter spans -24..+24 dB, 0 dB by default.
    auto* gain = params[19];
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_TRUE (gain->getText (0.0f, 16).startsWith ("-24"));
    EXPECT_TRUE (gain->getText (1.0f, 16).startsWith ("24"));
    // Normalised value: -24 + 0.5 * 48 = 0 dB.
    EXPECT_NEAR (gain->getDefaultValue(), 0.5f, 1e-6f);
}

TEST (QuorvaneBundle, EmptyChainPassesAudioUnchangedAtEveryBlockSize)
{
    juce::Random random (1234);

    for (double rate : { 44100.0, 48000.0 })
    {
        for (int blockSize : { 1, 7, 16, 64, 511, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (blockSize));
            auto plugin = loadQuorvane (rate, blockSize);
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (rate, blockSize);

            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, blockSize);
            for (int block = 0; block < 8; ++block)
            {
                // From the second pass on, this silent block follows noise, so anything the
                // plug-in held back from that noise would show up here.
                buffer.clear();
                plugin->processBlock (buffer, midi);
                EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
                // processBlock overwrites its buffer, so the comparison needs its own copy.
                juce::AudioBuffer<float> input (buffer);
                plugin->processBlock (buffer, midi);
                // A limit of zero leaves no room for rounding.
                EXPECT_LE (maxAbsDifference (buffer, input), 0.0f);
            }

            EXPECT_EQ (plugin->getLatencySamples(), 0);
            plugin->releaseResources();
        }
    }
}

TEST (QuorvaneBundle, LoadsAndUnloadsRepeatedly)
{
    for (int round = 0; round < 5; ++round)
    {
        auto plugin = loadQuorvane (48000.0, 128);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 128);
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        buffer.clear();
        plugin->processBlock (buffer, midi);
        plugin->releaseResources();
    }
}

TEST (QuorvaneBundle, InstalledLayoutLoads)
{
    const char* installed = std::getenv ("QUORVANE_INSTALLED_BUNDLE");
    if (installed == nullptr)
        GTEST_SKIP() << "QUORVANE_INSTALLED_BUNDLE is set by scripts/run-tests.sh";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, installed);
    ASSERT_EQ (found.size(), 1);

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // Sample 10 must come back at index 10 with its exact value, so added delay or gain would both
    // fail.
    buffer.setSample (0, 10, 0.5f);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 10), 0.5f);
    plugin->releaseResources();
}
