#pragma once

#include "processor/PluginProcessor.h"

#include <atomic>
#include <functional>
#include <memory>

/** One latency measurement on a second instance of a plug-in, on a thread of its own; the
    result reaches onResult through the message loop while the processor lives. */
class PluginProcessor::LatencyJob final : public juce::Thread
{
public:
    LatencyJob (std::unique_ptr<juce::AudioPluginInstance> instance, double sampleRate, int blockSize, int reportedLatency,
        std::function<void (int, int)> onResult, std::weak_ptr<bool> alive);
    /** Stops the measurement (it then reports -1) and waits for the thread. */
    ~LatencyJob() override;

    void run() override;

    std::atomic<bool> finished { false }; // the thread writes, the message thread reads

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    const double sampleRate;
    const int blockSize;
    const int reportedLatency;
    std::function<void (int, int)> onResult;
    std::weak_ptr<bool> alive;

    JUCE_DECLARE_NON_COPYABLE (LatencyJob)
};
