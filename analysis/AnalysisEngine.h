#pragma once

#include "analysis/AnalysisLevel.h"
#include "analysis/AnalysisResult.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

/** What the analysis captures of a stereo signal: (L+R)/2, (L-R)/2, left or right. */
enum AnalysisChannelMode : int
{
    analysisMid = 0,
    analysisSide = 1,
    analysisLeft = 2,
    analysisRight = 3
};

/** Measures the chain while it plays: transfer function, coherence, residual, output spectrum
    and harmonics, from what enters and leaves the chain.

    Three sides touch it. The audio thread writes both capture rings (captureInput before the
    chain, capture after it) and never waits. A stepping thread (the worker, or the panel in
    synchronous mode) calls step() with stepMutex held and publishes the working result into the
    snapshot under snapshotMutex, always in that lock order. The message thread prepares the
    engine, sets its options and pulls the snapshot with a try-lock.

    The caller on the audio thread reads `active` once per block and then calls both
    captureInput() and capture() for that block, or neither: the two rings must advance together,
    since one published position serves both. */
class AnalysisEngine
{
public:
    static constexpr int ringSize = 1 << 21;
    static constexpr uint64_t ringMask = (uint64_t) ringSize - 1;
    static constexpr int numLevels = 5;
    static constexpr int maxLatencySamples = 150000;
    static constexpr int harmonicSize = 65536;
    static constexpr int maxFramesPerLevelAndStep = 6;

    /** FFT sizes of the five resolution levels, smallest first. */
    static int levelSize (int index) noexcept;

    AnalysisEngine();
    ~AnalysisEngine();

    /** Locks stepMutex. A rate <= 0 is taken as 44100; once the rings exist every call restarts
        the averages, even with an unchanged rate. */
    void setSampleRate (double rate);

    /** Allocates the rings and levels on the first call (about 65 MB); later calls do nothing,
        so the averages survive. Locks stepMutex and allocates. [message thread] */
    void prepare();

    /** Gives back everything prepare() built (the rings, the levels and the results), for as
        long as nothing shows the analysis: clears `active`, waits for a block being captured
        to end, then frees. A later prepare() builds it afresh. Locks stepMutex and
        snapshotMutex. [message thread] */
    void release();

    /** [audio thread] Called once per block before captureInput(): true when the block is to
        be captured; then endCapture() after its capture(). While it holds, release() waits, so
        the rings cannot go in the middle of a block. No allocation, no lock, never waits. */
    bool beginCapture() noexcept;
    void endCapture() noexcept { captureWord.store (0, std::memory_order_release); }

    /** [any thread] True once prepare() has built the rings. */
    bool isPrepared() const noexcept { return outputRingData.load (std::memory_order_acquire) != nullptr; }

    /** [any thread] Clamps to 0 ... 3; a change restarts the averages. */
    void setChannelMode (int mode) noexcept;
    int getChannelMode() const noexcept { return channelMode.load (std::memory_order_relaxed); }

    /** [audio thread] Writes the chain input of one block into the input ring, at the position
        the block's capture() will write the output. Does nothing before prepare(). No
        allocation, no lock. right may be null for a mono block. */
    void captureInput (const float* left, const float* right, int count) noexcept;

    /** [audio thread] Writes the chain output of the same block into the output ring and then
        publishes the write position (release). Does nothing before prepare(). No allocation,
        no lock. right may be null for a mono block. */
    void capture (const float* left, const float* right, int count) noexcept;

    /** [stepping thread, stepMutex held] Consumes the new samples, averages them in the levels
        and rebuilds workingResult. latencySamples is the chain latency by which the input is
        delayed against the output. Returns the number of frames averaged. */
    int step (int latencySamples);

    /** [message thread] Locks stepMutex then snapshotMutex; on switching on, copies the working
        result into the snapshot and the display copy. */
    void setAsynchronous (bool on);
    bool isAsynchronous() const noexcept { return asynchronous.load(); }

    /** [worker thread] One worker pass: step under stepMutex, then copy the working result into
        the snapshot and add the frames to framesSincePull under snapshotMutex. */
    int stepAndPublish (int latencySamples);

    /** [message thread, synchronous mode] One step under stepMutex. */
    int stepSynchronously (int latencySamples);

    /** [message thread, asynchronous mode] Try-locks snapshotMutex; when free, copies the snapshot
        into displayCopy and returns (and zeroes) framesSincePull; when busy returns 0 and copies
        nothing. Never waits. */
    int pullSnapshot();

    /** [message thread] The display copy when asynchronous, else the working result. */
    const AnalysisResult& getCurrentResult() const noexcept { return isAsynchronous() ? displayCopy : workingResult; }

    /** [stepping thread, stepMutex held] Sample rate in force for the measurement. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** [stepping thread, stepMutex held] Read access to one resolution level. */
    const AnalysisLevel& getLevel (int index) const noexcept { return levels[(size_t) index]; }

    /** [audio thread] The input ring (null before prepare()), indexed with position & ringMask. */
    float* getInputRing() const noexcept { return inputRingData.load (std::memory_order_acquire); }

    /** [any thread] Published output position: total samples captured into both rings. */
    uint64_t getPublishedPosition() const noexcept { return publishedOutputPosition.load (std::memory_order_acquire); }

    /** [stepping thread] Asked after reading ring samples from position on: true when the audio
        thread cannot have overwritten any of them meanwhile (it may be writing one block, of at
        most the largest it has captured, beyond the published position). */
    bool stillHoldsSamplesFrom (uint64_t position) const noexcept;

    // Flags shared with the processor and the panel.
    std::atomic<bool> active{false};        // the audio thread captures only while set
    std::atomic<bool> rebuildPending{true}; // the next step discards every average; read and cleared in one exchange
    std::atomic<bool> fifthLevelOn{true};   // the 524288-point level runs; raise rebuildPending when it changes
    std::atomic<int> testSineStep{0};       // audio thread: sine step index while the test sine plays, else 0
    uint64_t inputWritePosition = 0;        // audio thread only

    std::mutex stepMutex;     // guards the levels, the harmonic and merge state and workingResult
    std::mutex snapshotMutex; // guards snapshot and framesSincePull
    AnalysisResult workingResult;
    AnalysisResult snapshot;
    AnalysisResult displayCopy; // message thread only
    int framesSincePull = 0;

private:
    void restart (uint64_t position, int latencySamples);
    bool processFrame (AnalysisLevel& level, uint64_t frameEnd, int latencySamples);
    double captureGain (int mode, bool leftChannel) const noexcept;

    // Merge of the levels into workingResult (AnalysisEngineMerge.cpp).
    void merge();
    void measureGrid();
    void smoothGroupDelay();
    void buildOutputSpectrum();

    /** The output spectrum's logarithmic grid from 20 Hz to its top frequency: sizes the
        result's curves and gives the step ratio c between neighbouring points. */
    struct SpectrumGrid
    {
        double ratio, c;
        double frequencyOf (int point) const noexcept { return 20.0 * std::pow (ratio, (double) point / 1399.0); }
    };
    static SpectrumGrid prepareSpectrumGrid (AnalysisResult& result, double sampleRate);
    void checkConvergence();
    void clearDriftState() noexcept;

    // Harmonic analysis (AnalysisEngineHarmonics.cpp).
    void choosePassiveHarmonicLevel();
    void analysePassiveHarmonics (int levelIndex);
    void updateTestSineSpectrum (uint64_t position, int latencySamples);
    void analyseHarmonics();
    void harmonicFft();
    void prepareHarmonicTables();
    void clearHarmonicLists();
    void forgetHarmonicSpectrum (uint64_t position) noexcept;

    double sampleRate = 44100.0; // stepMutex
    std::atomic<int> channelMode{analysisMid};
    std::atomic<bool> asynchronous{false};

    std::vector<float> inputRing, outputRing; // sized once by prepare()
    std::atomic<float*> inputRingData{nullptr}, outputRingData{nullptr};
    std::atomic<int32_t> captureWord{0}; // 1 while the audio thread captures a block or the rings are being swapped
    void holdCapture() noexcept;
    uint64_t outputWritePosition = 0; // audio thread only
    std::atomic<uint64_t> publishedOutputPosition{0};
    std::atomic<int> largestCaptureBlock{0}; // audio thread writes, stepping thread reads

    std::array<AnalysisLevel, numLevels> levels;
    std::array<bool, numLevels> coherenceStale{}; // spectra averaged since the merge last derived coherence
    std::array<double, numLevels> totalInputPower{};
    int lastLatency = -1;

    // Test-sine harmonic analysis.
    int sineStepInUse = 0;
    bool harmonicSpectrumValid = false;
    uint64_t harmonicChangePosition = 0;
    uint64_t lastTransformPosition = 0;
    double harmonicWindowSum = 1.0;
    double harmonicNoiseBandwidth = 2.0;
    double harmonicNoiseFloor = 0.0; // median amplitude of the last transform
    std::vector<double> harmonicWindow, harmonicRe, harmonicIm, harmonicAmplitude;
    std::vector<double> harmonicTwiddleCos, harmonicTwiddleSin, harmonicScratch;
    std::vector<int> harmonicBitReversal;
    std::vector<unsigned char> harmonicLineMask; // bins within 4 of a listed line

    // The passive result kept while a finer level is tried, preallocated so the step never allocates.
    struct PassiveHarmonics
    {
        float fundamentalHz = 0.0f, fundamentalDb = -200.0f, aliasTotalDb = -200.0f;
        std::vector<float> harmonicHz, harmonicDbc, lineHz, lineDb, aliasHz, aliasDb;
        std::vector<int> aliasOrder;
    };
    PassiveHarmonics passiveBackup;
    void keepPassiveHarmonics();
    void restorePassiveHarmonics();

    // Merge working state.
    std::vector<float> rawGroupDelay, bandWidthOctaves, groupDelayCopy;
    std::vector<double> log2Table; // log2 of every bin index of the largest level
    std::vector<float> driftHistory, driftScratch;
    int driftFrames = -1;
    float driftChanges[3]{};
    int driftCount = 0;
    int fastAdaptationLimit = -1;
};
