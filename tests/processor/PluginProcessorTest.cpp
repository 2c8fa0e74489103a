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
    EXPECT_FALSE (p.isBusesLayoutSupported (makeLayout (S::create5point1(), S::create5point1())));
}

TEST (PluginProcessorLifecycle, EmptyChainHasNoTailAndNoLatency)
{
    PluginProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getName(), "Quorvane");
    EXPECT_EQ (p.getBypassParameter(), p.getParameterTree().getParameter ("global_bypass"));
    p.releaseResources();
}

TEST (PluginProcessorLifecycle, ManyInstancesComeAndGo)
{
    // A DAW scanning, duplicating and closing tracks makes and drops instances in any order.
    std::vector<std::unique_ptr<PluginProcessor>> live;
    for (int i = 0; i < 6; ++i)
    {
        live.push_back (std::make_unique<PluginProcessor>());
        live.back()->prepareToPlay (44100.0 + i * 1000.0, 64 << (i % 4));
        if (i % 2 == 1)
            live.erase (live.begin());
    }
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
    other.keptDescription = d;
    other.keptDescription.name = "Other";
    other.keptDescription.fileOrIdentifier = "/x/Other.vst3";

    p.applyLatencyFixToUnits (d.createIdentifierString(), 512);
    EXPECT_EQ (placeholder.latFix, 512);
    EXPECT_EQ (other.latFix, -1);

    p.applyLatencyFixToUnits (d.createIdentifierString(), -5);
    EXPECT_EQ (placeholder.latFix, -1);
    EXPECT_EQ (p.getEffectiveLatency (placeholder), 0); // no instance, no latency
}
