#pragma once

#include "analysis/ComplexFft.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** A bank of 2 to 5 complementary FIR band filters, run as a uniformly partitioned
    overlap-save FFT convolution on up to two channels.

    The bands always add up to the input delayed by getLatency() samples: band 0 is the first
    low-pass, each middle band the difference of two neighbouring low-passes, the last band a
    centred unit impulse minus the last low-pass. A freshly configured crossover starts from
    silence, so its bands are silent for its latency: crossfade from the previous one rather
    than cutting over.

    Configured once on the message thread (allocates); process() then runs on the audio thread. */
class FirCrossover
{
public:
    enum PhaseMode
    {
        linearPhase = 0,  // symmetric filters, latency (taps - 1) / 2 plus one partition, pre-echo
        naturalPhase = 1, // minimum phase, partitions of 256 samples
        dynamicPhase = 2  // minimum phase, partitions of 64 samples, at most 2047 taps
    };

    /** What a crossover is built from; configure() clamps every field. */
    struct Configuration
    {
        int bandCount = 3;
        std::array<float, 4> crossoverHz{200.0f, 2000.0f, 8000.0f, 14000.0f};
        int taps = 2047;
        float slopeDbPerOctave = 48.0f;
        int phaseMode = linearPhase;
    };

    static constexpr int minBands = 2;
    static constexpr int maxBands = 5;
    static constexpr int maxDynamicTaps = 2047;
    static constexpr int numCurvePoints = 301;
    static constexpr int numChannels = 2;

    /** One band's destination: two channel pointers of at least n samples each. */
    using ChannelPair = std::array<float*, 2>;

    FirCrossover();

    /** Clamps the configuration, designs the filters and allocates every buffer for blocks of
        up to capacity samples (larger blocks work too). [message thread; allocates] */
    void configure (double sampleRate, const Configuration& config, int capacity);

    /** [audio thread] Splits n samples of up to two input channels (missing channels count as
        silence) into getBandCount() outputs of two channels each. An output may be the input
        itself. No allocation, no lock. */
    void process (const float* const* input, int numInputChannels, int numSamples, const ChannelPair* bandOutputs) noexcept;

    /** Clears the filter state: the bands restart from silence. [audio stopped or audio thread] */
    void reset() noexcept;

    /** The configuration after clamping. */
    const Configuration& getConfiguration() const noexcept { return config; }
    int getBandCount() const noexcept { return config.bandCount; }
    int getTaps() const noexcept { return config.taps; }
    int getPhaseMode() const noexcept { return config.phaseMode; }

    /** Delay of the filters' centre: (taps - 1) / 2 in linear phase, else 0. */
    int getCentreDelay() const noexcept { return centreDelay; }
    int getPartitionLength() const noexcept { return partitionLength; }
    int getNumPartitions() const noexcept { return numPartitions; }

    /** Delay of the summed bands against the input: partition length + centre delay. */
    int getLatency() const noexcept { return partitionLength + centreDelay; }

    /** The 301 magnitudes of a band's filter in dB, at getCurveFrequency (k, sampleRate). */
    const float* getBandCurve (int band) const noexcept;

    /** Frequency of curve point k: 20 Hz to 20 kHz on a logarithmic grid, kept below 0.499 x sample rate. */
    static double getCurveFrequency (int point, double sampleRate) noexcept;

    /** The configuration configure() would use at this sample rate. */
    static Configuration clampConfiguration (const Configuration& config, double sampleRate) noexcept;

    /** Partition length for a phase mode: 64 in dynamic phase, else 256. */
    static int partitionLengthFor (int phaseMode) noexcept;

private:
    void processPartition() noexcept;

    Configuration config;
    double sampleRate = 44100.0;

    std::vector<float> curves; // bandCount x numCurvePoints, dB

    int partitionLength = 256;
    int numPartitions = 1;
    int fftLength = 512;
    ComplexFft fft;

    // Spectra are kept split (real and imaginary planes of fftLength floats each) so that the
    // partition sums run over contiguous arrays.
    std::vector<float> lowPassSpectra; // (bandCount - 1) x numPartitions x 2 planes
    int centreDelay = 0;
    int centrePartitions = 0;
    std::vector<float> impulseSpectrum; // 2 planes

    std::vector<float> history;     // numPartitions x 2 planes: the input's spectra, newest at historyIndex
    std::vector<float> results;     // (bandCount - 1) x 2 planes
    std::vector<float> transform;   // fftLength interleaved complex values
    std::vector<float> inputWindow; // numChannels x fftLength

    std::vector<float> rings; // bandCount x numChannels x ringLength
    int ringLength = 0;
    int ringMask = 0;

    int historyIndex = 0;
    int writePos = 0;
    int readPos = 0;
    int partitionFill = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirCrossover)
};

/** Designs a low-pass FIR of taps taps (odd) at the normalised cut-off c = Hz / sample rate,
    at -6 dB at c and falling by slopeDbPerOctave far above it, with unity gain at 0 Hz:
    linear phase (Blackman-windowed, centred) or minimum phase (cepstral). [message thread; allocates] */
std::vector<double> designCrossoverFir (double normalisedCutoff, int taps, double slopeDbPerOctave, bool minimumPhase);
