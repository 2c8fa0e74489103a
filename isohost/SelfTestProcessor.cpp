/*
 * A built-in stereo processor that halves its input and can crash, stall or mark a block on
 * request. Each request is taken with exchange, so it acts once.
 */
#include "isohost/SelfTestProcessor.h"

#include <cstdlib>

SelfTestProcessor::SelfTestProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("in", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("out", juce::AudioChannelSet::stereo(), true))
{
    setLatencySamples (64);
}

void SelfTestProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (crashRequested.exchange (false))
        std::abort();

    if (const int ms = stallMilliseconds.exchange (0); ms != 0)
        juce::Thread::sleep (ms);

    buffer.applyGain (0.5f);

    // Added after the gain, so the mark is not halved: a first sample of 1.0 leaves as 0.75.
    if (resetPending.exchange (false) && buffer.getNumSamples() > 0 && buffer.getNumChannels() > 0)
        buffer.addSample (0, 0, 0.25f);
}

void SelfTestProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    const juce::ScopedLock sl (stateLock);
    destination = state;
}

void SelfTestProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock sl (stateLock);
    // A negative size counts as 0 and empties the state.
    state.replaceAll (data, (size_t) juce::jmax (0, sizeInBytes));
}
