#include "TestPluginBase.h"

namespace
{
constexpr int maxLatency = 65536;
constexpr int ringSize = 131072; // a power of two above maxLatency plus one sample

/** Delays its input by exactly "latency" samples and declares that latency. A change of the
    parameter (by the host or by a restored state) declares the new latency at once, which
    sends the host a latency-change notification. A state whose tag is "declare=<n>" makes it
    declare n samples (any int) while it still delays by the parameter: a plug-in that reports
    nonsense. */
class LatencyPlugin final : public TestPluginBase,
                            private juce::AudioProcessorValueTreeState::Listener
{
public:
    LatencyPlugin()
        : TestPluginBase (stereoBuses(), createLayout())
    {
        setLatencySamples (declaredLatency());
        parameters.addParameterListener ("latency", this);
    }

    ~LatencyPlugin() override { parameters.removeParameterListener ("latency", this); }

    void prepareToPlay (double, int) override
    {
        ring.setSize (2, ringSize);
        ring.clear();
        writePos = 0;
        setLatencySamples (declaredLatency());
    }

    void reset() override
    {
        ring.clear();
        writePos = 0;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        clearUnusedOutputs (buffer);
        const int delay = currentLatency();
        if (declaredLatency() != getLatencySamples())
            setLatencySamples (declaredLatency());

        const int channels = juce::jmin (buffer.getNumChannels(), ring.getNumChannels(), getTotalNumOutputChannels());
        const int n = buffer.getNumSamples();

        for (int ch = 0; ch < channels; ++ch)
        {
            auto* data = buffer.getWritePointer (ch);
            auto* store = ring.getWritePointer (ch);
            int w = writePos;
            for (int i = 0; i < n; ++i)
            {
                store[w] = data[i];
                data[i] = store[(w - delay) & (ringSize - 1)];
                w = (w + 1) & (ringSize - 1);
            }
        }

        writePos = (writePos + n) & (ringSize - 1);
    }

private:
    static Layout createLayout()
    {
        Layout layout;
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID{"latency", 1}, "latency", 0, maxLatency, 256));
        return layout;
    }

    int currentLatency() const { return juce::jlimit (0, maxLatency, juce::roundToInt (valueOf ("latency"))); }

    int declaredLatency() const
    {
        const int declared = declaredOverride.load();
        return declared != noOverride ? declared : currentLatency();
    }

    void parameterChanged (const juce::String&, float newValue) override
    {
        if (declaredOverride.load() == noOverride)
            setLatencySamples (juce::jlimit (0, maxLatency, juce::roundToInt (newValue)));
    }

    void stateRestored() override
    {
        const auto tag = getTag();
        declaredOverride = tag.startsWith ("declare=")
                               ? (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min() + 1, (juce::int64) std::numeric_limits<int>::max(), tag.substring (8).getLargeIntValue())
                               : noOverride;
        setLatencySamples (declaredLatency());
    }

    static constexpr int noOverride = std::numeric_limits<int>::min();
    std::atomic<int> declaredOverride{noOverride};

    juce::AudioBuffer<float> ring; // sized in prepareToPlay only
    int writePos = 0;              // audio thread only
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LatencyPlugin();
}
