#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "processor/dsp/KWeightingFilter.h"
#include "processor/dsp/LoudnessHistogram.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

/** The programme loudness of the chain output: momentary (400 ms), short-term (3 s) and
    gated integrated loudness, loudness range and 4x oversampled true peak, measured on the
    audio thread and published as atomics for the editor.

    About 30 kB with its two histograms: own it through a pointer. Everything is sized at
    construction, so process() and reset() never allocate.
*/
class ProgramLoudnessMeter
{
public:
    static constexpr float notMeasured = -120.0f;

    ProgramLoudnessMeter() = default;

    /** Designs the filters for the rate (48000 when not positive) and resets. [message thread, audio stopped] */
    void prepare (double sampleRate) noexcept;

    /** [audio thread] Clears everything: M, S, I and TP read -120, LRA 0. No allocation. */
    void reset() noexcept;

    /** [audio thread] Measures channels 0 and 1 (at most) of one block. No allocation, no lock. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Published values, written by the audio thread, read by the editor; a reader may see
    // values of different blocks side by side.
    std::atomic<float> momentaryLufs{notMeasured};
    std::atomic<float> shortTermLufs{notMeasured};
    std::atomic<float> integratedLufs{notMeasured};
    std::atomic<float> truePeakDb{notMeasured};
    std::atomic<float> loudnessRangeLu{0.0f};

private:
    static constexpr int maxChannels = KWeightingFilter::maxChannels;
    static constexpr int ringSize = 300;     // 3 s of 10 ms sub-blocks
    static constexpr int momentarySize = 40; // 400 ms
    static constexpr int numPhases = 4;
    static constexpr int tapsPerPhase = 12;

    void closeSubBlock() noexcept;
    void designTruePeakFilter() noexcept;

    inline void trackTruePeak (int channel, double x) noexcept
    {
        // Each sample is written twice so that the newest 12 are always contiguous.
        auto& history = peakHistory[(size_t) channel];
        auto& pos = peakHistoryPos[(size_t) channel];
        pos = (pos == 0 ? tapsPerPhase : pos) - 1;
        history[(size_t) pos] = x;
        history[(size_t) pos + tapsPerPhase] = x;
        const auto* newestFirst = history.data() + pos;

        for (int phase = 0; phase < numPhases; ++phase)
        {
            const auto* taps = truePeakTaps[(size_t) phase].data();
            double y = 0.0;

            for (int j = 0; j < tapsPerPhase; ++j)
                y += taps[j] * newestFirst[j];

            truePeakMax = std::max (truePeakMax, std::abs (y));
        }
    }

    double sampleRate = 48000.0;
    int subBlockLength = 480;
    int subBlockCount = 0;

    KWeightingFilter kWeighting;
    double channelSum[maxChannels]{};

    std::array<double, ringSize> ring{};
    int ringIndex = 0;
    int ringFill = 0;
    int64_t subBlocksClosed = 0;

    LoudnessHistogram integratedHistogram;
    LoudnessHistogram rangeHistogram;

    std::array<std::array<double, tapsPerPhase>, numPhases> truePeakTaps{};
    std::array<std::array<double, 2 * tapsPerPhase>, maxChannels> peakHistory{};
    std::array<int, maxChannels> peakHistoryPos{};
    double truePeakMax = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramLoudnessMeter)
};
