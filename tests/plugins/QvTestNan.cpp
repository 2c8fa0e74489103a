#include "TestPluginBase.h"

#include <limits>

namespace
{
/** While "nan" is on (the default), writes NaN, +infinity and -infinity into three of every
    16 samples of each output channel (positions 0, 5 and 10 of each group, counted from the
    block's start); every other sample passes through unchanged. */
class NanPlugin final : public TestPluginBase
{
public:
    NanPlugin()
        : TestPluginBase (stereoBuses(), createLayout())
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        clearUnusedOutputs (buffer);
        if (valueOf ("nan") < 0.5f)
            return;

        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        for (int ch = 0; ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        {
            auto* data = buffer.getWritePointer (ch);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                switch (i % 16)
                {
                    case 0:
                        data[i] = nan;
                        break;
                    case 5:
                        data[i] = inf;
                        break;
                    case 10:
                        data[i] = -inf;
                        break;
                    default:
                        break;
                }
            }
        }
    }

private:
    static Layout createLayout()
    {
        Layout layout;
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{"nan", 1}, "nan", true));
        return layout;
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NanPlugin();
}
