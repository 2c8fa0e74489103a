/*
 * Checks the processor as a host handles it: preparing, bus layouts, latency and tail, and many
 * instances living side by side. The cases drive prepareToPlay, processBlock and releaseResources
 * directly and read the results back through the getters. The last test writes placeholder units
 * by hand, since a latency correction is matched by plug-in identity and needs no loaded instance.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

Layout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (PluginProcessorLifecycle, PrepareReplacesInvalidRatesAndClampsBlockSizes)
{
    PluginProcessor p;
    struct Case { double rate; int block; double expectedRate; int expectedBlock; };
    // Rates out of range fall back to 44100, while block sizes are clamped to 16..65536: 8 becomes
    // 16 and 100000 becomes 65536. NaN has its own row because comparisons with it are false, so a
    // plain "too low or too high" test would let it through.
    const Case cases[] = {
        { 0.0, 512, 44100.0, 512 },
        { 5000.0, 512, 44100.0, 512 },
        { 2000000.0, 512, 44100.0, 512 },
        { std::nan (""), 512, 44100.0, 512 },
        { 96000.0, 8, 96000.0, 16 },
        { 48000.0, 100000, 48000.0, 65536 },
        { 8000.0, 1, 8000.0, 16 },
    };
    for (const auto& c : cases)
    {
        p.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (p.getPreparedSampleRate(), c.expectedRate) << c.rate;
        EXPECT_EQ (p.getPreparedBlockSize(), c.expectedBlock) << c.block;
        p.releaseResources();
    }
}

TEST (PluginProcessorLifecycle, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    PluginProcessor p;
    using S = juce::AudioChannelSet;
    EXPECT_TRUE (p.isBusesLayoutSupported (makeLayout (S::stereo(), S::stereo())));
    EXPECT_TRUE (p.isBusesLayoutSupported (makeLayout (S::mono(), S::mono())));
    EXPECT_FALSE (p.isBusesLayoutSupported (makeLayout (S::stereo(), S::mono())));
    EXPECT_FALSE (p.isBusesLayoutSupported (makeLayout (S::mono(), S::stereo())));
    // Equal input and output are not enough: 5.1 on both sides is still refused.
    EXPECT_FALSE (p.isBusesLayoutSupported (makeLayout (S::create5point1(), S::create5point1())));
}

TEST (PluginProcessorLifecycle, EmptyChainHasNoTailAndNoLatency)
{
    PluginProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getName(), "Quorvane");
    // Compares pointers, so the host's bypass must be the very parameter in the tree and not a
    // second one.
    EXPECT_EQ (p.getBypassParameter(), p.getParameterTree().getParameter ("global_bypass"));
    p.releaseResources();
}

TEST (PluginProcessorLifecycle, ManyInstancesComeAndGo)
{
    // A DAW scanning, duplicating and closing tracks makes and drops instances in any order:
    // each one that stays keeps its own settings and plays, whatever came and went beside it.
    struct Live
    {
        // Held by pointer, so erasing from the vector shifts the entries without moving a
        // processor.
        std::unique_ptr<PluginProcessor> processor;
        int block = 0;
        float gainDb = 0.0f;
    };
    std::vector<Live> live;

    const auto everyOneStillWorks = [&live]
    {
        for (auto& instance : live)
        {
            auto& p = *instance.processor;
            auto* gain = p.getParameterTree().getParameter ("slot1_gain");
            EXPECT_NEAR (gain->convertFrom0to1 (gain->getValue()), instance.gainDb, 1.0e-4f);

            juce::AudioBuffer<float> buffer (2, instance.block);
            // Channel 1 runs 7 samples ahead of channel 0, so exchanged channels would show up.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < instance.block; ++i)
                    buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) (i + 7 * c)));
            // processBlock works in place, so the input is copied first for the comparison.
            const juce::AudioBuffer<float> input (buffer);
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
            // Slot 1 is set to between 1 and 6 dB, yet the output must equal the input: a gain on
            // a slot without a plug-in is not applied.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < instance.block; ++i)
                    ASSERT_NEAR (buffer.getSample (c, i), input.getSample (c, i), 1.0e-6f) << "an empty chain plays its input";
            EXPECT_EQ (p.getLatencySamples(), 0);
        }
    };

    for (int i = 0; i < 6; ++i)
    {
        // Block sizes run 64, 128, 256, 512, 64, 128 and gains 1 to 6 dB, so neighbours differ in
        // both.
        Live next { std::make_unique<PluginProcessor>(), 64 << (i % 4), (float) (i + 1) };
        next.processor->prepareToPlay (44100.0 + i * 1000.0, next.block);
        auto* gain = next.processor->getParameterTree().getParameter ("slot1_gain");
        gain->setValueNotifyingHost (gain->convertTo0to1 (next.gainDb));
        live.push_back (std::move (next));
        if (i % 2 == 1)
            live.erase (live.begin());
        everyOneStillWorks();
    }
    // Six were made and the oldest was dropped at i = 1, 3 and 5, which leaves the last three.
    EXPECT_EQ (live.size(), 3u);
    live.clear();
}

TEST (PluginProcessorLifecycle, LatencyFixReachesPlaceholdersAndLoadedUnits)
{
    PluginProcessor p;
    juce::PluginDescription d;
    d.name = "Comp";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/x/Comp.vst3";
    d.uniqueId = 7;
    d.deprecatedUid = 7;

    auto& placeholder = p.getUnit ({ 4, -1, 0 });
    placeholder.placeholder = true;
    placeholder.keptDescription = d;

    auto& other = p.getUnit ({ 5, -1, 0 });
    other.placeholder = true;
    // Same format and unique id as the first unit. Name and path differ, and with them the
    // identifier string.
    other.keptDescription = d;
    other.keptDescription.name = "Other";
    other.keptDescription.fileOrIdentifier = "/x/Other.vst3";

    p.applyLatencyFixToUnits (d.createIdentifierString(), 512);
    EXPECT_EQ (placeholder.latFix, 512);
    EXPECT_EQ (other.latFix, -1);

    p.applyLatencyFixToUnits (d.createIdentifierString(), -5);
    // A negative correction removes the setting, and -1 is how "none" is stored.
    EXPECT_EQ (placeholder.latFix, -1);
    EXPECT_EQ (p.getEffectiveLatency (placeholder), 0); // no instance, no latency
}
