#include "TestPluginBase.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
/** Passes its input through after sleeping "hangMs" milliseconds and then spinning "burnUs"
    microseconds in every block: a plug-in that blows the real-time budget, by a whole hang
    or by a fine-grained cost per call. Its constructor sleeps QVTEST_HANG_IN_CONSTRUCTOR_MS
    milliseconds when that variable is set: a plug-in that takes long to load. */
class HangPlugin final : public TestPluginBase
{
public:
    HangPlugin()
        : TestPluginBase (stereoBuses(), createLayout())
    {
        if (const char* ms = std::getenv ("QVTEST_HANG_IN_CONSTRUCTOR_MS"); ms != nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (std::atoi (ms)));
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        clearUnusedOutputs (buffer);
        const auto ms = juce::roundToInt (valueOf ("hangMs"));
        if (ms > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (ms));

        // Spun, not slept: a sleep overshoots by more than the finest costs asked for.
        if (const auto us = juce::roundToInt (valueOf ("burnUs")); us > 0)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds (us);
            while (std::chrono::steady_clock::now() < end)
            {
            }
        }
    }

private:
    static Layout createLayout()
    {
        Layout layout;
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID{"hangMs", 1}, "hangMs", 0, 2000, 0));
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID{"burnUs", 1}, "burnUs", 0, 20000, 0));
        return layout;
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HangPlugin();
}
