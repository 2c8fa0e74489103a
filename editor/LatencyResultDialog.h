#pragma once

#include "processor/PluginProcessor.h"

#include <memory>

/** Tells the outcome of a latency measurement and, when it differs from what the plug-in
    declares, offers to use it for every place of that plug-in. Holds the processor only weakly:
    an answer given after the processor went does nothing. [message thread] */
class LatencyResultDialog
{
public:
    LatencyResultDialog (PluginProcessor& processor, juce::PluginDescription measured);

    /** Shows the box for declared d and measured m samples (m < 0: no measurement). */
    void show (int declared, int measured) const;

    /** What the question box says when the measurement differs. */
    static juce::String questionText (const juce::String& pluginName, int declared, int measured);

    /** The question box's answer: 1 uses the measured value. */
    struct LatencyFixCallback
    {
        PluginProcessor* processor;
        std::weak_ptr<bool> alive;
        juce::PluginDescription description;
        int measured;
        void operator() (int result) const;
    };

private:
    PluginProcessor* processor;
    std::weak_ptr<bool> alive;
    juce::PluginDescription description;
};
