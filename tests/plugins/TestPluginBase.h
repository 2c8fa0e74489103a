#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** What every test plug-in shares: parameters in a value tree, a state made of those
    parameters plus an opaque "tag" text (so that a host can check that its bytes come back
    unchanged), no editor unless the plug-in gives one, one named program, mono or stereo with as many outputs as inputs.
    Each plug-in adds its parameters and its processBlock. */
class TestPluginBase : public juce::AudioProcessor
{
public:
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    static BusesProperties stereoBuses()
    {
        return BusesProperties()
            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
            .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    }

    static BusesProperties monoBuses()
    {
        return BusesProperties()
            .withInput ("Input", juce::AudioChannelSet::mono(), true)
            .withOutput ("Output", juce::AudioChannelSet::mono(), true);
    }

    /** The standard gain parameter: dB, -60..+24, default 0. */
    static std::unique_ptr<juce::RangedAudioParameter> makeGainParameter()
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{"gain", 1}, "gain",
            juce::NormalisableRange<float> (-60.0f, 24.0f), 0.0f);
    }

    TestPluginBase (const BusesProperties& buses, Layout layout)
        : AudioProcessor (buses)
        , parameters (*this, nullptr, "PARAMS", std::move (layout))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        const auto out = layouts.getMainOutputChannelSet();
        return in == out && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
            if (xml->hasTagName (parameters.state.getType()))
                parameters.replaceState (juce::ValueTree::fromXml (*xml));
        stateRestored();
    }

    /** The opaque text kept in the state, as the "tag" attribute of its root. [message thread] */
    juce::String getTag() const { return parameters.state.getProperty ("tag").toString(); }
    void setTag (const juce::String& tag) { parameters.state.setProperty ("tag", tag, nullptr); }

protected:
    /** Called after every setStateInformation, for plug-ins that derive something from it. */
    virtual void stateRestored() {}

    /** [any thread] The plain value of a parameter. */
    float valueOf (const char* id) const { return parameters.getRawParameterValue (id)->load(); }

    static void applyGainDb (juce::AudioBuffer<float>& buffer, int numChannels, float gainDb)
    {
        const auto gain = juce::Decibels::decibelsToGain (gainDb, -100.0f);
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.applyGain (ch, 0, buffer.getNumSamples(), gain);
    }

    /** Zeroes the output channels that have no input channel behind them. */
    void clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const
    {
        for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
            buffer.clear (ch, 0, buffer.getNumSamples());
    }

    juce::AudioProcessorValueTreeState parameters;
};
