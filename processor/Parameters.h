#pragma once

#include "processor/ChainModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>

/** The host parameters: gain and bypass of every hosted plug-in position, the meter mode,
    the Learn switch and the global bypass. IDs are part of every saved DAW project: never
    change them. */
namespace ParameterIds
{
extern const juce::String measure;
extern const juce::String learn;
extern const juce::String globalBypass;
} // namespace ParameterIds

constexpr int numParameters = 1027;

/** "slot" + (i + 1) + "_bypass". */
juce::String makeSlotBypassId (int slotIndex);

/** "slot" + n + "_gain" for the slot's own unit (branch < 0), else
    "slot" + n + "_b" + (branch + 1) + "_p" + (pos + 1) + "_gain". */
juce::String makeGainParamId (int slotIndex, int branch, int pos);

/** The "_bypass" twin of makeGainParamId. */
juce::String makeBypassParamId (int slotIndex, int branch, int pos);

/** Rack positions that carry parameters: 8 in branches 0 and 1, 5 in branches 2 to 4. */
constexpr int parameterPositionsInBranch (int branch) noexcept { return branch <= 1 ? maxRackPositions : multibandPositions; }

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Hashes a parameter ID for the processor's ID table. */
struct ParameterIdHash
{
    size_t operator() (const juce::String& id) const noexcept { return id.hash(); }
};

/** One chain-bound parameter: the value last exchanged between it and its unit. */
struct ParameterBinding
{
    PluginLocation location;
    bool isGain = true;
    std::atomic<float>* rawValue = nullptr;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<float> lastValue { 0.0f };
    // What the message thread last compared, so that an unchanged binding costs two loads
    // on each tick and not a trip through its range. [message thread]
    float comparedUnitValue = std::numeric_limits<float>::quiet_NaN();
    float comparedLastValue = std::numeric_limits<float>::quiet_NaN();
};
