/*
 * Finds and creates VST3 plug-ins from bundle paths, then feeds them audio, parameter values and
 * saved state for the tests. Loading goes through describe, which cleans the path and picks the
 * first type, before an instance is made. State passes through two layers: the plug-in's own bytes
 * are base64 text inside an XML envelope, which is itself stored as binary XML. The setters build
 * these layers and the getters undo them. No state is kept between calls.
 */
#include "support/PluginHost.h"

#include <filesystem>

namespace testsupport
{
namespace
{
// The bundle paths come as ".../Contents/x86_64-linux/../..": hand JUCE a clean one.
juce::String cleanPath (const juce::String& path)
{
    // With an error code the call does not throw; a failure gives an empty path, and the caller's
    // path is then used unchanged. An existing "/p/A.vst3/Contents/x86_64-linux/../.." becomes
    // "/p/A.vst3".
    std::error_code ignored;
    const auto clean = std::filesystem::weakly_canonical (std::filesystem::path (path.toStdString()), ignored);
    return clean.empty() ? path : juce::String (clean.string());
}

// What JUCE's VST3 hosting wraps a plug-in's component (and controller) state in.
const char* const vst3Envelope = "VST3PluginState";
const char* const componentState = "IComponent";
} // namespace

std::optional<juce::PluginDescription> PluginHost::describe (const juce::String& bundlePath, juce::String& error)
{
    const auto path = cleanPath (bundlePath);
    if (! juce::File (path).exists())
    {
        error = "no bundle at " + path;
        return std::nullopt;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);

    if (types.isEmpty())
    {
        error = "no plug-in type found in " + path;
        return std::nullopt;
    }

    // Returned as a copy, because types owns the descriptions and deletes them on return.
    return *types.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (const juce::String& bundlePath, juce::String& error,
    double sampleRate, int blockSize, bool prepare)
{
    const auto description = describe (bundlePath, error);
    if (! description)
        return nullptr;

    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        // Keeps a more exact reason from JUCE when there is one, and makes sure a null result
        // never comes with an empty error.
        if (error.isEmpty())
            error = "the plug-in could not be created";
        return nullptr;
    }

    if (prepare)
    {
        // The buses are enabled first, since the layout has to be settled before the plug-in
        // prepares for it.
        instance->enableAllBuses();
        instance->prepareToPlay (sampleRate, blockSize);
    }

    return instance;
}

void PluginHost::process (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& signal, int blockSize)
{
    // The loop advances by blockSize, so it ends only for a positive one.
    jassert (blockSize > 0);
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, signal.getNumSamples() - start);
        // Refers to the signal's own samples from start on, so the plug-in's output lands in
        // place. 1000 samples in blocks of 512 give one block of 512 and one of 488.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        // A plug-in may leave events of its own in the buffer, which would otherwise be its input
        // in the next block.
        midi.clear();
        plugin.processBlock (block, midi);
    }
}

juce::AudioProcessorParameter* PluginHost::findParameter (juce::AudioProcessor& plugin, const juce::String& name)
{
    // The first match wins. Names are asked for with at most 64 characters, so a longer name is
    // compared in its shortened form.
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (64) == name)
            return parameter;

    return nullptr;
}

bool PluginHost::setParameter (juce::AudioProcessor& plugin, const juce::String& name, float normalisedValue)
{
    auto* parameter = findParameter (plugin, name);
    if (parameter == nullptr)
        return false;

    parameter->setValueNotifyingHost (normalisedValue);
    return true;
}

std::unique_ptr<juce::XmlElement> PluginHost::getStateXml (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);

    const auto envelope = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    // Bytes that are not binary XML give a null envelope, and XML with another root tag is turned
    // down as well.
    if (envelope == nullptr || ! envelope->hasTagName (vst3Envelope))
        return nullptr;

    // The component's bytes are the plug-in's own state, then JUCE's private data, which the
    // binary XML header's length leaves out.
    juce::MemoryBlock own;
    if (auto* component = envelope->getChildByName (componentState))
        own.fromBase64Encoding (component->getAllSubText());

    // Without a component element own is still empty, which parses to null like any state that is
    // not binary XML.
    return juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
}

void PluginHost::setStateXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& state)
{
    // Builds from the inside out: the state as binary XML, then base64 text in the component
    // element, then the envelope as binary XML again.
    juce::MemoryBlock own;
    juce::AudioProcessor::copyXmlToBinary (state, own);

    juce::XmlElement envelope (vst3Envelope);
    envelope.createNewChildElement (componentState)->addTextElement (own.toBase64Encoding());

    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (envelope, bytes);
    plugin.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

// Wraps as setStateXml does, but takes the bytes as they are, so they need not be XML, and returns
// the result instead of handing it to a plug-in.
juce::MemoryBlock PluginHost::envelopeFor (const juce::MemoryBlock& ownBytes)
{
    juce::XmlElement envelope (vst3Envelope);
    envelope.createNewChildElement (componentState)->addTextElement (ownBytes.toBase64Encoding());

    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (envelope, bytes);
    return bytes;
}

juce::MemoryBlock PluginHost::componentBytesOf (const juce::MemoryBlock& state)
{
    juce::MemoryBlock own;
    // The root tag is not checked here, unlike in getStateXml: any binary XML with a component
    // child yields its bytes.
    if (const auto envelope = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (auto* component = envelope->getChildByName (componentState))
            own.fromBase64Encoding (component->getAllSubText());
    return own;
}

juce::MemoryBlock PluginHost::makeOpaqueBytes (size_t size)
{
    juce::MemoryBlock bytes (size);
    auto* data = static_cast<uint8_t*> (bytes.getData());
    // A fixed start value makes the sequence repeat from call to call. It must not be zero, since
    // the shifts and XORs below would then give only zeros.
    uint32_t x = 0x9e3779b9u;
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = (uint8_t) x;
    }
    return bytes;
}

juce::AudioBuffer<float> PluginHost::makeImpulse (int numChannels, int numSamples, int position, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // A new AudioBuffer's samples are not initialised, so the silence around the impulse has to be
    // written.
    buffer.clear();
    // A position outside the buffer leaves it silent.
    if (position >= 0 && position < numSamples)
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, position, amplitude);
    return buffer;
}

juce::AudioBuffer<float> PluginHost::makeSine (int numChannels, int numSamples, double frequencyHz,
    double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The phase advance per sample in radians: 1000 Hz at 48000 Hz gives a period of 48 samples.
    // Each channel starts at phase 0, so they are all identical.
    const double step = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (step * i));
    return buffer;
}
} // namespace testsupport
