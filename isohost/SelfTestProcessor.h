#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The built-in plug-in that the path "selftest" loads: a known, simple effect (half gain,
    and 0.25 added to the first sample after a reset) that can be told to crash, stall or
    change its latency, so that isolation can be exercised without a real plug-in. */
class SelfTestProcessor final : public juce::AudioProcessor
{
public:
    SelfTestProcessor();

    const juce::String getName() const override { return "SelfTest"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    /** [audio thread] Aborts when a crash was asked for, sleeps once when a stall was. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    /** [any thread] The next block starts with 0.25 added to sample 0 of channel 0. */
    void reset() override { resetPending = true; }

    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** [any thread] The next processed block aborts the process. */
    void requestCrash() noexcept { crashRequested = true; }

    /** [any thread] The next processed block sleeps this long, once. */
    void requestStall (int milliseconds) noexcept { stallMilliseconds = milliseconds; }

private:
    juce::CriticalSection stateLock;
    juce::MemoryBlock state;
    std::atomic<bool> crashRequested{false};
    std::atomic<bool> resetPending{false};
    std::atomic<int> stallMilliseconds{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelfTestProcessor)
};
