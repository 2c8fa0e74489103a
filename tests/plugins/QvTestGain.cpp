#include "TestPluginBase.h"

namespace
{
/** A plain gain: the simplest well-behaved plug-in, stereo or mono. A state that is not its
    own parameter document is kept as an opaque blob and given back unchanged, as a sampler
    keeps its samples: a host can move a state of any size through it. */
class GainPlugin final : public TestPluginBase
{
public:
    GainPlugin()
        : TestPluginBase (stereoBuses(), createLayout())
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
        clearUnusedOutputs (buffer);
        applyGainDb (buffer, getTotalNumOutputChannels(), valueOf ("gain"));
    }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        {
            const juce::ScopedLock sl (blobLock);
            if (blob.getSize() > 0)
            {
                destData = blob;
                return;
            }
        }
        TestPluginBase::getStateInformation (destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        const bool ownDocument = getXmlFromBinary (data, sizeInBytes) != nullptr;
        {
            const juce::ScopedLock sl (blobLock);
            if (! ownDocument && sizeInBytes > 0)
            {
                blob.replaceAll (data, (size_t) sizeInBytes);
                return;
            }
            blob.reset();
        }
        TestPluginBase::setStateInformation (data, sizeInBytes);
    }

private:
    static Layout createLayout()
    {
        Layout layout;
        layout.add (makeGainParameter());
        return layout;
    }

    juce::CriticalSection blobLock;
    juce::MemoryBlock blob;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GainPlugin();
}
