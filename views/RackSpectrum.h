#pragma once

#include "analysis/ComplexFft.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct StageRecord;

/** The input spectrum of a multiband rack, drawn behind its crossover graph: the newest 8192
    samples that entered the rack, as 240 smoothed levels on a logarithmic axis.

    The audio thread only copies samples into the stage's ring while the feed is on; every
    transform and all smoothing run here, on the message thread, at most once per page refresh.
    [message thread only] */
class RackSpectrum
{
public:
    static constexpr int ringSize = 16384;
    static constexpr int frameSize = 8192;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int numPoints = 240;

    /** Rebuilds the analyser for that rate and restarts the smoothing. Allocates. */
    void prepare (double sampleRate);

    /** Analyses the newest frame of the stage's ring when at least 2048 samples have arrived
        since the previous one; true when a frame was analysed (silent or not), which is when
        the graph needs a repaint. Allocates only when it has to prepare. */
    bool update (const StageRecord& stage, double sampleRate);

    /** The same on a bare ring (ringSize samples) and its count of samples ever written. */
    bool update (const float* ring, uint64_t samplesWritten, double sampleRate);

    /** Switches the audio thread's feed into the stage's ring; the ring is sized, zeroed, the
        first time the feed goes on, before the flag is raised. */
    static void setFeed (StageRecord& stage, bool on);

    /** The curve may be drawn: a sound frame has been analysed and the last one was not silent. */
    bool isDrawable() const noexcept { return valid && ! silent && frequencies.size() == levels.size() && levels.size() > 2; }

    bool isValid() const noexcept { return valid; }
    bool isSilent() const noexcept { return silent; }
    const std::vector<float>& getFrequencies() const noexcept { return frequencies; }
    const std::vector<float>& getLevels() const noexcept { return levels; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    uint64_t samplesAnalysed = 0;
    double sampleRate = 0.0;
    ComplexFft fft;
    std::vector<float> fftBuffer, window, splitTwiddles, frequencies, levels, rawLevels;
    std::vector<double> binPowers, binLevels;
    /** How a point reads the bins: the mean and the largest of first..last where it spans two
        bins or more, else a cubic through the levels of bins first - 1 .. first + 2 at t. */
    struct Reading
    {
        bool spread = false;
        int first = 0, last = 0;
        double t = 0.0;
    };
    std::vector<Reading> readings;
    int interpolatedBins = 0; // the bins whose levels the cubics read
    bool valid = false, silent = true;
    int silentFrames = 0;
};
