#pragma once

#include <vector>

/** Outcome of fitting a pure delay to a measured phase curve. All zero when not found. */
struct PureDelayFit
{
    bool found = false;
    double delaySeconds = 0.0;
    double delaySamples = 0.0;
    double slopeDegreesPerHz = 0.0;
    double offsetDegrees = 0.0; // a multiple of 360
};

/** One measurement of the chain: transfer function on the 480-point display grid, output
    spectrum on the 1400-point grid, harmonic and alias analysis, status flags.

    A plain value: every copy is deep. Sentinels (-200, -400, +400) mean "not measured";
    readers compare against them rather than against a separate flag. */
class AnalysisResult
{
public:
    static constexpr int gridPoints = 480;
    static constexpr int spectrumPoints = 1400;

    bool valid = false;
    bool signalPresent = false;
    bool latencyTooLong = false;
    double sampleRate = 44100.0;
    int latencySamples = 0;
    int frames = 0;

    std::vector<float> freq; // Hz
    std::vector<float> in;   // dBFS
    std::vector<float> out;  // dBFS
    std::vector<float> res;  // dBFS, output power not coherent with the input
    std::vector<float> mag;  // dB
    std::vector<float> ph;   // degrees, unwrapped along the grid
    std::vector<float> gd;   // ms
    std::vector<float> coh;  // 0 ... 1

    bool drifting = false;
    float settleSeconds = 0.0f;
    float driftDb = 0.0f;

    std::vector<float> reliability; // 1 reliable, 0.5 usable, 0 not reliable

    float fundamentalHz = 0.0f;
    std::vector<float> harmonicHz;
    std::vector<float> harmonicDbc;

    std::vector<float> spectrumHz;
    std::vector<float> spectrumDb;

    std::vector<float> lineHz;
    std::vector<float> lineDb;
    float fundamentalDb = -200.0f;

    std::vector<float> aliasHz;
    std::vector<float> aliasDb;
    std::vector<int> aliasOrder;
    float aliasTotalDb = -200.0f;

    bool sineHarmonics = false;
    float thdDb = -400.0f;
    float thdAliasDb = -400.0f;
    float thdnDb = -400.0f;
    float sinadDb = 400.0f;
    float noiseDb = -400.0f;

    /** Mean coherence of the grid points where the output spectrum is audible; -1 when it
        cannot be computed. */
    float meanCoherence() const;

    /** Weighted straight-line fit of phase against frequency over the points whose coherence
        reaches the threshold. */
    PureDelayFit fitPureDelay (double threshold) const;

    /** A copy with the fitted pure delay removed from ph and gd (the excess phase and group
        delay); fitOut, when given, receives the fit used. */
    AnalysisResult withoutPureDelay (PureDelayFit* fitOut = nullptr) const;
};
