/*
 * Builds the complete set of host parameters and the string IDs that name them.
 * createParameterLayout walks the slots, then the branches and positions inside each, and takes
 * every slot and position ID from the public ID builders, so code that looks a parameter up
 * through the same builders gets a matching string. Indices count from 0 in code and from 1 in IDs
 * and displayed names.
 */
#include "processor/Parameters.h"

namespace ParameterIds
{
const juce::String measure ("measure");
const juce::String learn ("learn");
const juce::String globalBypass ("global_bypass");
} // namespace ParameterIds

namespace
{
juce::String positionSuffix (int branch, int pos)
{
    return "_b" + juce::String (branch + 1) + "_p" + juce::String (pos + 1);
}

juce::NormalisableRange<float> gainRange()
{
    return { -24.0f, 24.0f, 0.1f, 1.0f };
}

std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, gainRange(), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB"));
}

std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
}
} // namespace

juce::String makeSlotBypassId (int slotIndex)
{
    return "slot" + juce::String (slotIndex + 1) + "_bypass";
}

juce::String makeGainParamId (int slotIndex, int branch, int pos)
{
    const auto slot = "slot" + juce::String (slotIndex + 1);
    // A negative branch ignores pos: (0, -1, 0) gives "slot1_gain", while (2, 1, 4) gives
    // "slot3_b2_p5_gain".
    return branch < 0 ? slot + "_gain" : slot + positionSuffix (branch, pos) + "_gain";
}

juce::String makeBypassParamId (int slotIndex, int branch, int pos)
{
    const auto slot = "slot" + juce::String (slotIndex + 1);
    return branch < 0 ? slot + "_bypass" : slot + positionSuffix (branch, pos) + "_bypass";
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The parameter's value is an index into this list, so reordering the entries would change
    // what a saved project selects.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParameterIds::measure, 1 }, "Mesure",
        juce::StringArray { "RMS", "LUFS", juce::String::fromUTF8 ("Crête") }, 0));

    for (int n = 0; n < numTopLevelSlots; ++n)
        layout.add (makeBoolParameter (makeSlotBypassId (n), "Slot " + juce::String (n + 1) + " Bypass"));

    layout.add (makeBoolParameter (ParameterIds::learn, "Learn"));
    layout.add (makeBoolParameter (ParameterIds::globalBypass, "Bypass"));

    // Each of the 16 slots adds its own gain plus gain and bypass for 8 + 8 + 5 + 5 + 5 = 31
    // positions, 63 in all. With the 19 parameters above that makes 1027, which numParameters must
    // match.
    for (int n = 0; n < numTopLevelSlots; ++n)
    {
        const auto slotName = "Slot " + juce::String (n + 1);
        // No bypass is added beside this gain: makeBypassParamId with a negative branch yields the
        // ID already registered through makeSlotBypassId, and IDs must be unique.
        layout.add (makeGainParameter (makeGainParamId (n, -1, 0), slotName + " Gain"));

        for (int b = 0; b < maxRackBranches; ++b)
        {
            for (int p = 0; p < parameterPositionsInBranch (b); ++p)
            {
                const auto name = slotName + " B" + juce::String (b + 1) + " P" + juce::String (p + 1);
                layout.add (makeGainParameter (makeGainParamId (n, b, p), name + " Gain"));
                layout.add (makeBoolParameter (makeBypassParamId (n, b, p), name + " Bypass"));
            }
        }
    }

    return layout;
}
