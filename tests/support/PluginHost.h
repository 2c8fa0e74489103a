#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace testsupport
{
/** Loads built VST3 bundles and drives them the way a host does, for the tests. Everything
    here runs on the test's main thread, which is JUCE's message thread. */
class PluginHost
{
public:
    /** The first plug-in type of a bundle; nullopt with the reason in error. */
    static std::optional<juce::PluginDescription> describe (const juce::String& bundlePath, juce::String& error);

    /** A new instance at the given rate and block size, prepared unless told otherwise;
        null with the reason in error. */
    static std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& bundlePath, juce::String& error,
        double sampleRate = 44100.0, int blockSize = 512, bool prepare = true);

    /** Runs signal through the plug-in in place, in blocks of at most blockSize samples.
        The buffer needs as many channels as the plug-in's larger side. */
    static void process (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& signal, int blockSize);

    /** The plug-in's parameter whose name is name, or null. */
    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& name);

    /** Sets a parameter by name to a normalised value (0..1), notifying the plug-in as a host
        does; false when there is no such parameter. */
    static bool setParameter (juce::AudioProcessor& plugin, const juce::String& name, float normalisedValue);

    /** The state the plug-in itself wrote, as XML (the test plug-ins write binary XML), taken
        out of the envelope that JUCE's VST3 hosting puts around it; null when it is not that. */
    static std::unique_ptr<juce::XmlElement> getStateXml (juce::AudioPluginInstance& plugin);

    /** Hands the plug-in an XML state of its own, in binary XML inside JUCE's VST3 envelope. */
    static void setStateXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& state);

    /** The state a host keeps for a plug-in that saved these bytes: them in JUCE's VST3 envelope. */
    static juce::MemoryBlock envelopeFor (const juce::MemoryBlock& ownBytes);

    /** The bytes inside a state's VST3 envelope: what the plug-in saved, then JUCE's private
        data. Empty when the state has no envelope. */
    static juce::MemoryBlock componentBytesOf (const juce::MemoryBlock& state);

    /** size bytes that no plug-in would take for a document of its own, the same every time. */
    static juce::MemoryBlock makeOpaqueBytes (size_t size);

    static juce::AudioBuffer<float> makeImpulse (int numChannels, int numSamples, int position = 0, float amplitude = 1.0f);
    static juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequencyHz,
        double sampleRate, float amplitude = 0.5f);

    PluginHost() = delete;
};
} // namespace testsupport
