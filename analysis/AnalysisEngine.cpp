/*
 * Records mono mixes of the chain's input and output in two rings and turns them into running
 * averages of input, output and cross spectra at five FFT sizes. captureInput() and capture()
 * write both rings at one shared position; step() reads up to that position, walks each level hop
 * by hop through processFrame(), then merges the levels and adds the test sine's harmonics to
 * workingResult. A changed rate, channel mode or latency leads to a restart, after which only
 * samples captured later count. Until prepare() has published the rings, capturing and stepping do
 * nothing.
 */
#include "analysis/AnalysisEngine.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
// Each size must be a power of two, because processFrame() wraps its mirror index with n - 1, and
// none may exceed the last one, which sizes log2Table.
constexpr int levelSizes[AnalysisEngine::numLevels] = {8192, 32768, 65536, 262144, 524288};
// Weight of a new frame in each level's running average: at 0.1, the older frames together keep
// 0.9.
constexpr double levelAlphas[AnalysisEngine::numLevels] = {0.1, 0.2, 0.3, 0.2, 0.2};

// Keeps the oldest input sample a frame needs 4096 samples away from the audio thread's writing.
constexpr uint64_t ringReadLimit = 0x1ff000;

void writeMono (float* ring, uint64_t position, const float* left, const float* right, int count, float cl, float cr) noexcept
{
    // A mono block counts as two equal channels, so mid yields the sample itself (0.5 + 0.5) and
    // side cancels to 0.
    if (right == nullptr)
        right = left;

    for (int i = 0; i < count; ++i)
        ring[(position + (uint64_t) i) & AnalysisEngine::ringMask] = cl * left[i] + cr * right[i];
}

// The passive analysis clears and refills these lists; clear() keeps the capacity, and it adds at
// most 400 lines and 200 aliases, so its push_back calls do not reallocate.
void reserveLists (AnalysisResult& r)
{
    r.harmonicHz.reserve (32768);
    r.harmonicDbc.reserve (32768);
    r.lineHz.reserve (512);
    r.lineDb.reserve (512);
    r.aliasHz.reserve (1024);
    r.aliasDb.reserve (1024);
    r.aliasOrder.reserve (1024);
    r.spectrumHz.reserve (AnalysisResult::spectrumPoints);
    r.spectrumDb.reserve (AnalysisResult::spectrumPoints);
}
} // namespace

int AnalysisEngine::levelSize (int index) noexcept
{
    return levelSizes[std::clamp (index, 0, numLevels - 1)];
}

AnalysisEngine::AnalysisEngine() = default;

AnalysisEngine::~AnalysisEngine() = default;

void AnalysisEngine::setSampleRate (double rate)
{
    const std::lock_guard<std::mutex> lock (stepMutex);
    // The comparison fails for NaN as well, which therefore also becomes 44100.
    sampleRate = rate > 0.0 ? rate : 44100.0;

    if (isPrepared())
        rebuildPending.store (true);
}

void AnalysisEngine::prepare()
{
    const std::lock_guard<std::mutex> lock (stepMutex);

    if (inputRingData.load() != nullptr)
        return;

    inputRing.assign ((size_t) ringSize, 0.0f);
    outputRing.assign ((size_t) ringSize, 0.0f);

    for (int i = 0; i < numLevels; ++i)
        levels[(size_t) i].prepare (levelSizes[i], levelAlphas[i]);

    for (auto* curve : {&workingResult.freq, &workingResult.in, &workingResult.out, &workingResult.res,
             &workingResult.mag, &workingResult.ph, &workingResult.gd, &workingResult.coh})
        curve->assign ((size_t) AnalysisResult::gridPoints, 0.0f);

    workingResult.reliability.assign ((size_t) AnalysisResult::gridPoints, 1.0f);
    reserveLists (workingResult);

    for (auto* list : {&passiveBackup.harmonicHz, &passiveBackup.harmonicDbc, &passiveBackup.lineHz, &passiveBackup.lineDb,
             &passiveBackup.aliasHz, &passiveBackup.aliasDb})
        list->reserve (512);
    passiveBackup.aliasOrder.reserve (512);

    rawGroupDelay.assign ((size_t) AnalysisResult::gridPoints, 0.0f);
    bandWidthOctaves.assign ((size_t) AnalysisResult::gridPoints, 0.0f);
    groupDelayCopy.assign ((size_t) AnalysisResult::gridPoints, 0.0f);
    driftHistory.reserve ((size_t) AnalysisResult::gridPoints);

    log2Table.resize ((size_t) (levelSizes[numLevels - 1] / 2 + 1));
    // log2 (0) is minus infinity, so bin 0 gets a finite 0 instead.
    log2Table[0] = 0.0;
    for (size_t k = 1; k < log2Table.size(); ++k)
        log2Table[k] = std::log2 ((double) k);
    driftScratch.reserve ((size_t) AnalysisResult::gridPoints);

    // The audio thread sees the rings only once they are fully built, and both within one block.
    holdCapture();
    inputRingData.store (inputRing.data(), std::memory_order_release);
    outputRingData.store (outputRing.data(), std::memory_order_release);
    endCapture();
    // The rings start zeroed, so the averages must begin at the current write position, not before
    // it.
    rebuildPending.store (true);
}

bool AnalysisEngine::beginCapture() noexcept
{
    if (! active.load())
        return false;
    int32_t expected = 0;
    // One attempt only: while the word is held elsewhere, the block is left out of both rings,
    // which keeps them aligned.
    return captureWord.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void AnalysisEngine::holdCapture() noexcept
{
    // A failed exchange writes the value it found into expected, so it is set back to 0 before
    // each retry. Left at 1, the next attempt would succeed against a word somebody else holds.
    for (int32_t expected = 0; ! captureWord.compare_exchange_weak (expected, 1, std::memory_order_acquire, std::memory_order_relaxed); expected = 0)
        std::this_thread::yield();
}

void AnalysisEngine::release()
{
    // Cleared before waiting, so that beginCapture() turns new blocks away and they do not compete
    // with holdCapture() for the word.
    active.store (false);

    // Everything goes into these and is freed once both locks are given back.
    std::vector<float> oldInputRing, oldOutputRing;
    std::array<AnalysisLevel, numLevels> oldLevels;
    AnalysisResult oldWorking, oldSnapshot, oldDisplay;
    PassiveHarmonics oldPassive;
    std::vector<double> oldDoubles[8];
    std::vector<float> oldFloats[5];
    std::vector<int> oldBitReversal;
    std::vector<unsigned char> oldLineMask;
    {
        const std::lock_guard<std::mutex> stepLock (stepMutex);
        if (inputRingData.load() == nullptr)
            return;

        holdCapture(); // a block that began capturing ends first
        // A block that read active before it was cleared can still take captureWord after
        // endCapture(); it then finds null pointers and writes nothing.
        inputRingData.store (nullptr, std::memory_order_release);
        outputRingData.store (nullptr, std::memory_order_release);
        endCapture();

        oldInputRing.swap (inputRing);
        oldOutputRing.swap (outputRing);
        std::swap (oldLevels, levels);
        std::swap (oldWorking, workingResult);
        std::swap (oldPassive, passiveBackup);
        std::swap (oldDisplay, displayCopy);

        int d = 0;
        for (auto* v : { &harmonicWindow, &harmonicRe, &harmonicIm, &harmonicAmplitude, &harmonicTwiddleCos, &harmonicTwiddleSin,
                 &harmonicScratch, &log2Table })
            oldDoubles[d++].swap (*v);
        int f = 0;
        for (auto* v : { &rawGroupDelay, &bandWidthOctaves, &groupDelayCopy, &driftHistory, &driftScratch })
            oldFloats[f++].swap (*v);
        oldBitReversal.swap (harmonicBitReversal);
        oldLineMask.swap (harmonicLineMask);
        harmonicSpectrumValid = false;
        sineStepInUse = 0;
        rebuildPending.store (true);

        const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
        std::swap (oldSnapshot, snapshot);
        framesSincePull = 0;
    }
}

void AnalysisEngine::setChannelMode (int mode) noexcept
{
    mode = std::clamp (mode, 0, 3);

    // exchange() returns the previous mode, so setting the same mode again keeps the averages.
    if (channelMode.exchange (mode) != mode)
        rebuildPending.store (true);
}

double AnalysisEngine::captureGain (int mode, bool leftChannel) const noexcept
{
    switch (mode)
    {
        case analysisSide:
            return leftChannel ? 0.5 : -0.5;
        case analysisLeft:
            return leftChannel ? 1.0 : 0.0;
        case analysisRight:
            return leftChannel ? 0.0 : 1.0;
        default:
            return 0.5;
    }
}

void AnalysisEngine::captureInput (const float* left, const float* right, int count) noexcept
{
    auto* ring = inputRingData.load (std::memory_order_acquire);
    if (ring == nullptr || left == nullptr || count <= 0)
        return;

    // Written where the block's capture() writes the output, so that a skipped call (the rings
    // appearing between the two, a flag read twice) can never shift one ring against the other.
    const int mode = channelMode.load (std::memory_order_relaxed);
    writeMono (ring, outputWritePosition, left, right, count, (float) captureGain (mode, true), (float) captureGain (mode, false));
    // Derived from the output position rather than counted up by itself, so a skipped block cannot
    // make the two drift apart.
    inputWritePosition = outputWritePosition + (uint64_t) count;
}

void AnalysisEngine::capture (const float* left, const float* right, int count) noexcept
{
    auto* ring = outputRingData.load (std::memory_order_acquire);
    if (ring == nullptr)
        return;

    if (count > 0 && left != nullptr)
    {
        // Raised before the samples are written and never lowered, so the overwrite check in
        // stillHoldsSamplesFrom() errs towards dropping a frame.
        if (count > largestCaptureBlock.load (std::memory_order_relaxed))
            largestCaptureBlock.store (count, std::memory_order_relaxed);
        const int mode = channelMode.load (std::memory_order_relaxed);
        writeMono (ring, outputWritePosition, left, right, count, (float) captureGain (mode, true), (float) captureGain (mode, false));
        outputWritePosition += (uint64_t) count;
    }

    // Published after the samples of both rings: the stepping side loads it before reading them.
    publishedOutputPosition.store (outputWritePosition, std::memory_order_release);
}

bool AnalysisEngine::stillHoldsSamplesFrom (uint64_t position) const noexcept
{
    // The samples were read before this: no later load may be answered before them.
    std::atomic_thread_fence (std::memory_order_acquire);
    // A sample is overwritten when the writer reaches its position plus ringSize. With position 0
    // and a largest block of 512, a published position of 2096640 gives a reach of exactly 2097152
    // and still passes; one sample more fails.
    const uint64_t reach = publishedOutputPosition.load (std::memory_order_relaxed) + (uint64_t) largestCaptureBlock.load (std::memory_order_relaxed);
    return reach <= position + (uint64_t) ringSize;
}

void AnalysisEngine::restart (uint64_t position, int latencySamples)
{
    lastLatency = latencySamples;
    forgetHarmonicSpectrum (position);
    sineStepInUse = testSineStep.load();

    coherenceStale.fill (true);

    for (auto& level : levels)
    {
        level.clearAverages();
        // Places the first frame's end, one hop later, at position + latency + size, so its input
        // part begins exactly at position. For position 1000, latency 100 and size 8192 the frame
        // ends at 9292, with input read from 1000 and output from 1100: nothing older than the
        // restart enters the averages.
        level.lastFrameEnd = position + (uint64_t) latencySamples + (uint64_t) level.size - (uint64_t) level.hop;
    }

    workingResult.valid = false;
    workingResult.signalPresent = false;
    workingResult.frames = 0;
    workingResult.drifting = false;
    workingResult.settleSeconds = 0.0f;
    workingResult.driftDb = 0.0f;
    clearDriftState();
}

int AnalysisEngine::step (int latencySamples)
{
    if (outputRingData.load (std::memory_order_acquire) == nullptr)
        return 0;

    auto& result = workingResult;
    result.sampleRate = sampleRate;
    result.latencySamples = latencySamples;
    result.latencyTooLong = latencySamples > maxLatencySamples;

    // Returns before rebuildPending is read, so a requested restart stays pending until the
    // latency is usable again.
    if (latencySamples > maxLatencySamples)
    {
        result.valid = false;
        return 0;
    }

    latencySamples = std::max (0, latencySamples);

    // One position serves the whole step. The acquire pairs with the release store in capture(),
    // which makes the samples of both rings before it visible here.
    const uint64_t b = publishedOutputPosition.load (std::memory_order_acquire);

    // The exchange stands first so that it runs even when the latency changed too; otherwise the
    // flag would survive and restart the averages again in the next step.
    if (rebuildPending.exchange (false) || latencySamples != lastLatency)
    {
        restart (b, latencySamples);
        return 0;
    }

    // A new sine step voids only the harmonic spectrum; the level averages carry on.
    const int publishedStep = testSineStep.load();
    if (publishedStep != sineStepInUse)
    {
        sineStepInUse = publishedStep;
        forgetHarmonicSpectrum (b);
    }

    int processed = 0;
    const bool fifth = fifthLevelOn.load();

    for (int index = 0; index < numLevels; ++index)
    {
        if (index == numLevels - 1 && ! fifth)
            break;

        auto& level = levels[(size_t) index];
        const auto hop = (uint64_t) level.hop;
        // A frame ending lag samples before b reaches back lag + size + latency samples, which
        // must stay within ringReadLimit. For the largest level at the longest latency that leaves
        // 2093056 - 524288 - 150000 = 1418768 samples of lag, further capped at 8 hops.
        const int64_t room = (int64_t) ringReadLimit - level.size - latencySamples;
        const uint64_t lagLimit = (uint64_t) std::max<int64_t> (0, std::min<int64_t> (room, 8 * (int64_t) hop));

        for (int frame = 0; frame < maxFramesPerLevelAndStep; ++frame)
        {
            uint64_t e = level.lastFrameEnd + hop;
            if (b < e)
                break;

            // Since b is fixed and e only grows, this can happen on the first pass alone. The
            // frame at b - 2 * hop is not read itself; the next two passes take those ending at b
            // - hop and b.
            if (b - e > lagLimit)
                e = b - 2 * hop; // fallen behind: jump to the newest samples rather than read overwritten ones
            else if (processFrame (level, e, latencySamples))
                ++processed;

            // Advances past rejected frames too, so a silent or overwritten frame is not tried
            // again.
            level.lastFrameEnd = e;
        }
    }

    if (processed > 0 && levels[0].frames >= 1)
        merge();

    if (sineStepInUse > 0)
    {
        updateTestSineSpectrum (b, latencySamples);
        if (harmonicSpectrumValid)
            analyseHarmonics();
    }
    else
    {
        result.sineHarmonics = false;
    }

    // Seven silent frames in a row are tolerated as a pause; the eighth reports the signal as
    // gone.
    result.signalPresent = levels[0].frames >= 1 && levels[0].silentFrames <= 7;
    return processed;
}

// Transforms input and output together, as the real and imaginary parts of one complex FFT, and
// separates them afterwards by symmetry. Returns false, leaving the averages untouched, for frames
// that are overwritten, out of range or silent.
bool AnalysisEngine::processFrame (AnalysisLevel& level, uint64_t frameEnd, int latencySamples)
{
    const int n = level.size;
    const float* in = inputRing.data();
    const float* out = outputRing.data();
    float* buffer = level.frame.data();
    const double* window = level.window.data();
    // The input is read latencySamples further back, so that index i means the same moment of the
    // signal in both rings.
    const uint64_t inputStart = frameEnd - (uint64_t) n - (uint64_t) latencySamples;
    const uint64_t outputStart = frameEnd - (uint64_t) n;
    double sumX = 0.0, sumY = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double x = in[(inputStart + (uint64_t) i) & ringMask];
        const double y = out[(outputStart + (uint64_t) i) & ringMask];
        buffer[2 * i] = (float) (window[i] * x);
        buffer[2 * i + 1] = (float) (window[i] * y);
        sumX += x * x;
        sumY += y * y;
    }

    // A step that ran long (an offline render, host blocks beyond the ring's margin) may have
    // had the audio thread write over the oldest samples while they were read: drop the frame.
    if (! stillHoldsSamplesFrom (inputStart))
        return false;

    // One NaN or infinity would stay in a running average until the next restart, so such a frame
    // is dropped before it is transformed. The limit corresponds to a mean square of 1e12.
    const double limit = (double) n * 1.0e12;
    if (! std::isfinite (sumX) || ! std::isfinite (sumY) || sumX > limit || sumY > limit)
        return false;

    const double inputPower = sumX / n;

    // Both sides must be below -90 dB: an output that rings on after its input has stopped is
    // still averaged.
    if (inputPower < 1.0e-9 && sumY / n < 1.0e-9)
    {
        level.silentFrames = std::min (level.silentFrames + 1, 1000);
        return false;
    }

    level.silentFrames = 0;
    level.fft.perform (buffer, false);

    double c;
    if (level.frames == 0)
    {
        // The first frame replaces whatever the averages hold, so they need no warm-up from zero.
        c = 1.0;
        level.meanInputPower = inputPower;
        level.weightSquareSum = 1.0;
        level.meanSquareInputPower = inputPower * inputPower;
    }
    else
    {
        c = level.alpha;
        // While the largest level has few frames, the big levels give a new frame at least half
        // the weight. With fastAdaptationLimit at its initial -1 this never applies.
        const bool fastAdaptation = level.size >= 65536 && levels[(size_t) numLevels - 1].frames < fastAdaptationLimit;
        if (fastAdaptation)
            c = std::max (0.5, c);

        // Sum of the squared frame weights, whose inverse is the effective number of averaged
        // frames. At alpha 0.1 it goes from 1 to 0.81 + 0.01 = 0.82 and settles near 0.053, about
        // 19 frames.
        level.weightSquareSum = (1.0 - c) * (1.0 - c) * level.weightSquareSum + c * c;
        level.meanInputPower += c * (inputPower - level.meanInputPower);
        level.meanSquareInputPower = c * c * inputPower * inputPower + (1.0 - c) * (1.0 - c) * level.meanSquareInputPower;
    }

    double* sxx = level.sxx.data();
    double* syy = level.syy.data();
    double* cre = level.sxyRe.data();
    double* cim = level.sxyIm.data();
    const int half = n / 2;
    const int mask = n - 1;

    for (int k = 0; k <= half; ++k)
    {
        // The mask sends bin 0 to itself instead of to n, which lies outside the transform; bin n
        // / 2 is its own mirror as well.
        const int mirror = (n - k) & mask;
        const double zr = buffer[2 * k], zi = buffer[2 * k + 1];
        const double mr = buffer[2 * mirror], mi = buffer[2 * mirror + 1];

        // X = (Z[k] + conj Z[N-k]) / 2, Y = (Z[k] - conj Z[N-k]) / 2i
        const double xr = 0.5 * (zr + mr), xi = 0.5 * (zi - mi);
        const double yr = 0.5 * (zi + mi), yi = -0.5 * (zr - mr);

        sxx[k] += c * (xr * xr + xi * xi - sxx[k]);
        syy[k] += c * (yr * yr + yi * yi - syy[k]);
        // The cross spectrum is Y times conj X, so its phase is that of the output relative to the
        // input; swapping the factors would flip the sign.
        cre[k] += c * (yr * xr + yi * xi - cre[k]);
        cim[k] += c * (yi * xr - yr * xi - cim[k]);
    }

    ++level.frames;
    // The index comes from pointer arithmetic, so level must be an element of levels.
    coherenceStale[(size_t) (&level - levels.data())] = true;
    return true;
}

void AnalysisEngine::setAsynchronous (bool on)
{
    if (on)
    {
        const std::lock_guard<std::mutex> stepLock (stepMutex);
        const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
        // Copied before the flag is set, so getCurrentResult() does not switch to an outdated
        // display copy.
        snapshot = workingResult;
        displayCopy = workingResult;
        framesSincePull = 0;
    }

    asynchronous.store (on);
}

int AnalysisEngine::stepAndPublish (int latencySamples)
{
    const std::lock_guard<std::mutex> stepLock (stepMutex);
    const int frames = step (latencySamples);

    // stepMutex is still held here, so no other step can change workingResult during the copy.
    const std::lock_guard<std::mutex> snapshotLock (snapshotMutex);
    snapshot = workingResult;
    framesSincePull += frames;
    return frames;
}

int AnalysisEngine::stepSynchronously (int latencySamples)
{
    const std::lock_guard<std::mutex> stepLock (stepMutex);
    return step (latencySamples);
}

int AnalysisEngine::pullSnapshot()
{
    std::unique_lock<std::mutex> lock (snapshotMutex, std::try_to_lock);
    // Frames missed here stay counted in framesSincePull and are returned by the next successful
    // pull.
    if (! lock.owns_lock())
        return 0;

    displayCopy = snapshot;
    const int frames = framesSincePull;
    framesSincePull = 0;
    return frames;
}
