#include "TestPluginBase.h"

namespace
{
/** A plain gain: the simplest well-behaved plug-in, stereo or mono. */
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

private:
    static Layout createLayout()
    {
        Layout layout;
        layout.add (makeGainParameter());
        return layout;
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GainPlugin();
}
