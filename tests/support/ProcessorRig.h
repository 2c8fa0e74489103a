#pragma once

#include "processor/PluginProcessor.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

namespace testsupport
{
/** A processor prepared at 48 kHz in blocks of 256, with test plug-ins put straight into its
    units and signals run through it block by block, as a host would. */
class ProcessorRig : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 256;

    void SetUp() override { processor.prepareToPlay (rate, block); }
    void TearDown() override { processor.releaseResources(); }

    juce::AudioPluginInstance* install (const char* bundle, PluginLocation loc)
    {
        juce::String error;
        auto plugin = PluginHost::load (bundle, error, rate, block, false);
        EXPECT_NE (plugin, nullptr) << error;
        auto* raw = plugin.get();
        EXPECT_TRUE (processor.installPluginInstance (loc, std::move (plugin)));
        return raw;
    }

    /** Runs the signal through the processor in place, in blocks of at most `block`. */
    void run (juce::AudioBuffer<float>& signal)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < signal.getNumSamples(); start += block)
        {
            const int n = juce::jmin (block, signal.getNumSamples() - start);
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
            processor.processBlock (view, midi);
        }
    }

    PluginProcessor processor;
};
} // namespace testsupport
