#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** Finds a plug-in's real latency: one second of pink noise goes through an instance, and the
    lag of the earliest strong peak of the cross-correlation between what went in and what came
    out is the latency. Works on an instance of its own, never on the one the audio thread plays. */
namespace latencymeasure
{
/** How far the lag is searched: three times the larger reported latency plus 8192, within
    16384 .. 262144 samples. */
int searchLength (int reportedLatency, int currentLatency) noexcept;

/** The test signal: n samples of the economy pink-noise filter driven by a fixed generator. */
std::vector<float> makePinkNoise (int n);

/** The earliest lag 0..maxLag whose correlation is a strong local peak, or -1 when the output
    does not resemble the input enough (silence, unrelated output). */
int findLagByCrossCorrelation (const std::vector<float>& x, const std::vector<float>& y, int maxLag);

/** [any thread but the audio thread] Runs the test signal through a prepared instance in
    blocks of blockSize (every call guarded) and returns the latency in samples, or -1 on a
    fault, without channels, when shouldStop says so or when no lag is found. */
int measureLatency (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int searchLength,
    const std::function<bool()>& shouldStop);
} // namespace latencymeasure
