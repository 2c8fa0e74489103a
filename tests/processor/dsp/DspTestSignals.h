#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <vector>

namespace dsptest
{
/** One stretch of a test programme: a sine of the given peak level (dBFS) for a duration;
    levelDb at or below -200 is silence. */
struct Segment
{
    double seconds;
    double levelDb;
};

/** Streams a phase-continuous sine through a list of segments, the same on every channel
    (a stereo test tone as the EBU loudness test cases define it). */
class SineProgramme
{
public:
    SineProgramme (double sampleRateIn, double frequencyHzIn, std::vector<Segment> segmentsIn, double phaseDegrees = 0.0)
        : sampleRate (sampleRateIn)
        , frequencyHz (frequencyHzIn)
        , segments (std::move (segmentsIn))
        , phase (phaseDegrees * juce::MathConstants<double>::pi / 180.0)
    {
        startSegment();
    }

    /** Raises the start of the programme with a raised-cosine fade over the given time, so
        that a tone starting off a zero crossing does not begin with a step. */
    void setFadeIn (double seconds) { fadeInSamples = (int64_t) std::llround (seconds * sampleRate); }

    /** Fills up to n samples of each channel; returns how many were written (0 at the end). */
    int render (float* const* channels, int numChannels, int n)
    {
        int written = 0;

        while (written < n && segmentIndex < segments.size())
        {
            if (remaining == 0)
            {
                ++segmentIndex;
                startSegment();
                continue;
            }

            const auto gain = segments[segmentIndex].levelDb <= -200.0 ? 0.0 : std::pow (10.0, segments[segmentIndex].levelDb / 20.0);
            const auto step = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate;
            const auto count = (int) std::min<int64_t> (remaining, n - written);

            for (int i = 0; i < count; ++i)
            {
                auto g = gain;

                if (sampleIndex < fadeInSamples)
                    g *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (double) sampleIndex / (double) fadeInSamples);

                const auto v = (float) (g * std::sin (phase + step * (double) sampleIndex));
                ++sampleIndex;

                for (int ch = 0; ch < numChannels; ++ch)
                    channels[ch][written + i] = v;
            }

            written += count;
            remaining -= count;
        }

        return written;
    }

    int64_t getTotalSamples() const
    {
        int64_t total = 0;

        for (auto& s : segments)
            total += toSamples (s.seconds);

        return total;
    }

private:
    int64_t toSamples (double seconds) const { return (int64_t) std::llround (seconds * sampleRate); }

    void startSegment()
    {
        remaining = segmentIndex < segments.size() ? toSamples (segments[segmentIndex].seconds) : 0;
    }

    double sampleRate, frequencyHz;
    std::vector<Segment> segments;
    double phase;
    size_t segmentIndex = 0;
    int64_t remaining = 0;
    int64_t sampleIndex = 0;
    int64_t fadeInSamples = 0;
};

/** Runs a programme through a consumer in blocks of blockSize stereo samples; the consumer
    gets the channel pointers, the block length and the index of the block's first sample. */
inline void streamBlocks (SineProgramme& programme, int blockSize, const std::function<void (float* const*, int, int64_t)>& consume)
{
    juce::AudioBuffer<float> block (2, blockSize);
    int64_t position = 0;

    for (;;)
    {
        const auto n = programme.render (block.getArrayOfWritePointers(), 2, blockSize);

        if (n == 0)
            return;

        consume (block.getArrayOfWritePointers(), n, position);
        position += n;
    }
}

/** White noise with a fixed seed, scaled to a peak level in dBFS, the same on both channels
    unless decorrelated. */
inline void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, double levelDb, bool decorrelated = true)
{
    const auto gain = (float) std::pow (10.0, levelDb / 20.0);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto shared = random.nextFloat() * 2.0f - 1.0f;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, gain * (decorrelated && ch > 0 ? random.nextFloat() * 2.0f - 1.0f : shared));
    }
}
} // namespace dsptest
