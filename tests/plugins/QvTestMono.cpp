/*
 * Scales one channel by the "gain" parameter, on the shared test base that supplies the parameter
 * tree and the state.
 */
#include "TestPluginBase.h"

namespace
{
/** A gain that accepts nothing but mono in and mono out, for the host's layout adaptation. */
class MonoPlugin final : public TestPluginBase
{
public:
    MonoPlugin()
        : TestPluginBase (monoBuses(), createLayout())
    {
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        // Narrower than the base's rule, which takes stereo to stereo as well.
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono() && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
        // The count is 0 for a buffer without channels, so the gain loop then touches nothing.
        applyGainDb (buffer, juce::jmin (1, buffer.getNumChannels()), valueOf ("gain"));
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
    return new MonoPlugin();
}
