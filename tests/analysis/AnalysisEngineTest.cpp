/*
 * Drives AnalysisEngine with generated signals and compares its figures with values known in
 * advance. Most tests build a Rig, which passes a source through a system standing for the
 * processing, hands the engine the input and output of each block and, unless told not to, steps
 * it. The results are then read from workingResult, from the per-level frame counts or from the
 * published position. Other tests call the capture, step, release and snapshot functions directly,
 * some from a second thread, to check the order and locking between the audio side and the
 * stepping side.
 */
#include "AnalysisTestRig.h"

#include "analysis/TestSignalGenerator.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>

using namespace analysistest;

namespace
{
std::function<float()> silence()
{
    return []
    { return 0.0f; };
}

// Output equals input, so the right answer is known: 0 dB magnitude, no group delay and full
// coherence.
const System unity = [] (float x)
{ return x; };

// Frames averaged so far in one level. It falls back to 0 on a restart, which is how the tests
// notice one.
int framesOf (const AnalysisEngine& engine, int level)
{
    return engine.getLevel (level).frames;
}
} // namespace

TEST (AnalysisEngine, UnpreparedEngineIgnoresCaptureAndStep)
{
    AnalysisEngine engine;
    float block[64]{};
    // Without rings there is nowhere to write, so both calls must return early and leave the
    // published position at 0.
    engine.captureInput (block, block, 64);
    engine.capture (block, block, 64);
    EXPECT_FALSE (engine.isPrepared());
    EXPECT_EQ (engine.getInputRing(), nullptr);
    EXPECT_EQ (engine.stepSynchronously (0), 0);
    EXPECT_EQ (engine.getPublishedPosition(), 0u);
    EXPECT_FALSE (engine.workingResult.valid);
}

TEST (AnalysisEngine, PrepareSizesTheWorkingResultOnce)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->prepare();
    const auto& r = engine->workingResult;

    // The curves get their full length here, which lets later steps fill them without allocating.
    for (const auto* curve : {&r.freq, &r.in, &r.out, &r.res, &r.mag, &r.ph, &r.gd, &r.coh})
        EXPECT_EQ (curve->size(), (size_t) AnalysisResult::gridPoints);

    ASSERT_EQ (r.reliability.size(), (size_t) AnalysisResult::gridPoints);
    EXPECT_EQ (r.reliability.front(), 1.0f);

    for (int l = 0; l < AnalysisEngine::numLevels; ++l)
    {
        EXPECT_EQ (engine->getLevel (l).size, AnalysisEngine::levelSize (l));
        // The hop is half the frame, so neighbouring frames overlap by 50 percent.
        EXPECT_EQ (engine->getLevel (l).hop, AnalysisEngine::levelSize (l) / 2);
    }

    // Averages survive a second prepare; a repeated sample rate still restarts them.
    Rig rig (*engine, 48000.0);
    // One second holds at most 10 frames of the first level: 1 + (48000 - 8192) / 4096, rounded
    // down.
    rig.run (1.0, whiteNoise (0.1, 1), unity);
    const int frames = framesOf (*engine, 0);
    ASSERT_GT (frames, 5);
    const auto* ring = engine->getInputRing();
    // The ring must keep its address: a second prepare may not replace memory that is already in
    // use.
    engine->prepare();
    EXPECT_EQ (engine->getInputRing(), ring);
    rig.feedBlock (whiteNoise (0.1, 2), unity);
    EXPECT_GE (framesOf (*engine, 0), frames);

    // Setting the rate just raises the flag. The averages are dropped by the step inside the next
    // feedBlock, which is why the frame count is read after it.
    engine->setSampleRate (48000.0);
    EXPECT_TRUE (engine->rebuildPending.load());
    rig.feedBlock (whiteNoise (0.1, 3), unity);
    EXPECT_EQ (framesOf (*engine, 0), 0);
    EXPECT_FALSE (engine->workingResult.valid);
}

TEST (AnalysisEngine, SampleRateBelowOrAtZeroMeans44100)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->setSampleRate (-5.0);
    EXPECT_EQ (engine->getSampleRate(), 44100.0);
    engine->setSampleRate (0.0);
    EXPECT_EQ (engine->getSampleRate(), 44100.0);
    engine->setSampleRate (96000.0);
    EXPECT_EQ (engine->getSampleRate(), 96000.0);
}

TEST (AnalysisEngine, ChannelModeIsClampedAndRestartsOnlyOnChange)
{
    AnalysisEngine engine;
    // Cleared first, so that a flag seen below can come only from setChannelMode.
    engine.rebuildPending = false;
    // 7 is clamped to 3, so asking for 3 next changes nothing and must not restart. -2 becomes 0,
    // which is a change again. The exchange reads the flag and clears it for the next check.
    engine.setChannelMode (7);
    EXPECT_EQ (engine.getChannelMode(), 3);
    EXPECT_TRUE (engine.rebuildPending.exchange (false));
    engine.setChannelMode (3);
    EXPECT_FALSE (engine.rebuildPending.load());
    engine.setChannelMode (-2);
    EXPECT_EQ (engine.getChannelMode(), 0);
    EXPECT_TRUE (engine.rebuildPending.load());
}

// What each mode writes into both rings, for a stereo block with distinct channels.
TEST (AnalysisEngine, ChannelModesMixLeftAndRight)
{
    struct Case
    {
        int mode;
        float expected; // for left 1, right 0.5
    };

    auto engine = std::make_unique<AnalysisEngine>();
    engine->prepare();
    const float left[4] = {1.0f, 1.0f, 1.0f, 1.0f}, right[4] = {0.5f, 0.5f, 0.5f, 0.5f};

    // Mid is (1 + 0.5) / 2 = 0.75 and side is (1 - 0.5) / 2 = 0.25.
    for (const auto& c : {Case{analysisMid, 0.75f}, Case{analysisSide, 0.25f}, Case{analysisLeft, 1.0f}, Case{analysisRight, 0.5f}})
    {
        SCOPED_TRACE (c.mode);
        engine->setChannelMode (c.mode);
        // Positions count samples without wrapping; the mask turns them into ring indices.
        // captureInput moves the input position, and capture publishes the block.
        const auto start = engine->inputWritePosition;
        engine->captureInput (left, right, 4);
        engine->capture (left, right, 4);
        EXPECT_EQ (engine->inputWritePosition, start + 4);
        EXPECT_EQ (engine->getPublishedPosition(), start + 4);
        for (uint64_t i = start; i < start + 4; ++i)
            EXPECT_FLOAT_EQ (engine->getInputRing()[i & AnalysisEngine::ringMask], c.expected);
    }

    // A mono block (no right channel) counts as identical channels.
    engine->setChannelMode (analysisSide);
    const auto start = engine->inputWritePosition;
    // With the left channel standing in for the right one, side is (1 - 1) / 2 = 0.
    engine->captureInput (left, nullptr, 4);
    EXPECT_FLOAT_EQ (engine->getInputRing()[start & AnalysisEngine::ringMask], 0.0f);

    // A block of no samples still publishes the position.
    engine->capture (left, right, 0);
    // The 4 input samples captured just above do not count: no output followed them, so the
    // published position stays at start.
    EXPECT_EQ (engine->getPublishedPosition(), start);
}

// The stepping side re-checks after reading: samples count as held only while the audio thread,
// writing at most its largest block beyond the published position, cannot have reached them.
TEST (AnalysisEngine, SamplesReadAreHeldUntilTheWritingCanReachThem)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->prepare();
    std::vector<float> block (4096, 0.1f);
    // Enough blocks to wrap the ring: together they hold ringSize + 11776 samples, so the first
    // ones are overwritten by the end.
    const int blocks = AnalysisEngine::ringSize / 512 + 16;
    for (int k = 0; k < blocks; ++k)
    {
        // The first block sets the largest size the engine has seen. The margin stays at 4096
        // although the later blocks are shorter.
        const int n = k == 0 ? 4096 : 512;
        engine->captureInput (block.data(), block.data(), n);
        engine->capture (block.data(), block.data(), n);
    }
    const uint64_t published = engine->getPublishedPosition();
    // A block in progress may already have written 4096 samples past the published position, and
    // each of them replaces the one ringSize earlier. Here the oldest sample still held is 15872,
    // so 15871 must be reported as lost.
    const uint64_t oldestSafe = published + 4096 - (uint64_t) AnalysisEngine::ringSize;
    EXPECT_TRUE (engine->stillHoldsSamplesFrom (published - 8192));
    EXPECT_TRUE (engine->stillHoldsSamplesFrom (oldestSafe));
    EXPECT_FALSE (engine->stillHoldsSamplesFrom (oldestSafe - 1));
    EXPECT_FALSE (engine->stillHoldsSamplesFrom (0));
}

// The rings go only between blocks: release() waits for a block whose capture began, and the
// engine it leaves captures nothing until prepared again, then measures from scratch.
TEST (AnalysisEngine, ReleaseWaitsForTheBlockBeingCapturedAndPrepareStartsAfresh)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0, 512);
    rig.run (1.0, whiteNoise (0.2, 41), unity);
    ASSERT_TRUE (engine->workingResult.valid);

    std::atomic<bool> captureBegun { false }, blockEnded { false };
    std::vector<float> block (512, 0.1f);
    std::thread audio ([&]
        {
        ASSERT_TRUE (engine->beginCapture());
        captureBegun = true;
        engine->captureInput (block.data(), block.data(), 512);
        // Keeps the block open long enough for release() to be called in the middle of it.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        engine->capture (block.data(), block.data(), 512);
        blockEnded = true;
        engine->endCapture(); });

    // Without this wait release() could finish before the block had begun, and there would be
    // nothing to wait for.
    while (! captureBegun)
        std::this_thread::yield();
    engine->release();
    // The flag is set before endCapture, so a release() that returned early would find it still
    // false.
    EXPECT_TRUE (blockEnded.load());
    audio.join();

    EXPECT_FALSE (engine->isPrepared());
    EXPECT_FALSE (engine->active.load());
    EXPECT_FALSE (engine->beginCapture());
    EXPECT_EQ (engine->getInputRing(), nullptr);
    EXPECT_FALSE (engine->workingResult.valid);
    EXPECT_TRUE (engine->workingResult.freq.empty());
    EXPECT_EQ (engine->getLevel (0).size, 0);
    // Captures into the released engine are ignored, so the position must not move.
    const auto position = engine->getPublishedPosition();
    engine->captureInput (block.data(), block.data(), 512);
    engine->capture (block.data(), block.data(), 512);
    EXPECT_EQ (engine->getPublishedPosition(), position);

    Rig again (*engine, 48000.0, 512);
    again.run (1.0, whiteNoise (0.2, 42), unity);
    const auto& r = engine->workingResult;
    ASSERT_TRUE (r.valid);
    // Every 80th grid point is enough here: a unity system must read 0 dB over the whole range,
    // and leftovers of the earlier run would show as a deviation.
    for (int i = 0; i < AnalysisResult::gridPoints; i += 80)
        EXPECT_NEAR (r.mag[(size_t) i], 0.0, 0.1) << r.freq[(size_t) i];
}

// A block whose input or output capture was skipped (the rings appearing between the two calls)
// must not shift the input against the output for good.
TEST (AnalysisEngine, ASkippedCaptureCannotShiftTheRingsApart)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0, 512);
    std::vector<float> block (512, 0.1f);
    engine->captureInput (block.data(), block.data(), 512); // no capture() for this block
    engine->capture (block.data(), block.data(), 512);      // nor captureInput() for this one
    engine->stepSynchronously (0);
    // Forces a restart, so that the averages hold no frames from the two mismatched blocks.
    engine->rebuildPending = true;
    rig.run (3.0, whiteNoise (0.2, 40), unity);

    const auto& r = engine->workingResult;
    ASSERT_TRUE (r.valid);
    for (int i = 0; i < AnalysisResult::gridPoints; i += 40)
    {
        // A lasting offset of 512 samples would show up as group delay and pull the coherence
        // down.
        EXPECT_NEAR (r.gd[(size_t) i], 0.0, 0.01) << r.freq[(size_t) i];
        EXPECT_GT (r.coh[(size_t) i], 0.999f);
    }
}

TEST (AnalysisEngine, SideOfIdenticalChannelsIsSilent)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    engine->setChannelMode (analysisSide);
    Rig rig (*engine, 48000.0);
    rig.run (1.0, whiteNoise (0.3, 4), unity);
    // Left minus right is zero throughout, so the frames are counted as silent instead of being
    // averaged, and with no average there is no valid result.
    EXPECT_EQ (framesOf (*engine, 0), 0);
    EXPECT_GT (engine->getLevel (0).silentFrames, 8);
    EXPECT_FALSE (engine->workingResult.signalPresent);
    EXPECT_FALSE (engine->workingResult.valid);
}

// One non-silent frame among silence makes the signal present until 8 silent frames follow.
TEST (AnalysisEngine, SignalPresenceFollowsSilentFrames)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    // With this block size each feed completes at most one frame of the first level, so blocks and
    // frames can be counted together.
    Rig rig (*engine, 48000.0, 4096); // one hop of the 8192-point level per block
    for (int i = 0; i < 4; ++i)
        rig.feedBlock (silence(), unity);
    EXPECT_FALSE (engine->workingResult.signalPresent);

    rig.feedBlock (whiteNoise (0.1, 5), unity);
    rig.feedBlock (silence(), unity); // the frame that ends here still holds the noise
    EXPECT_TRUE (engine->workingResult.signalPresent);
    ASSERT_GE (framesOf (*engine, 0), 1);

    int blocks = 0;
    // The limit of 20 ends the loop if the signal never goes absent; the counts below then fail.
    while (engine->workingResult.signalPresent && blocks < 20)
    {
        rig.feedBlock (silence(), unity);
        ++blocks;
    }

    EXPECT_EQ (engine->getLevel (0).silentFrames, 8);
    // A frame spans two blocks. The one ending with the silent block above still holds noise, so
    // the first silent frame comes with the first block of this loop and the eighth with its
    // eighth.
    EXPECT_EQ (blocks, 8);
}

TEST (AnalysisEngine, FifthLevelOffKeepsItEmpty)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0);
    rig.run (14.0, whiteNoise (0.1, 6), unity);
    // Level 3 is the control: it shows that the run did gather frames while level 4 stayed empty.
    EXPECT_GT (framesOf (*engine, 3), 0);
    EXPECT_EQ (framesOf (*engine, 4), 0);
}

// 150000 samples of latency are analysed, 150001 are not; the averages stay as they were.
TEST (AnalysisEngine, LatencyLimit)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0);
    auto line = std::make_shared<Delay> (150000);
    const System delayed = [line] (float x)
    { return line->process (x, 150000); };
    // The rig reports the same delay that the system really has. Once the engine has lined the two
    // signals up, what is left is unity gain with no group delay.
    rig.latency = 150000;
    // The delay alone takes 150000 / 48000 = 3.125 s, so just under 3 s of the run carry delayed
    // signal.
    rig.run (6.0, whiteNoise (0.2, 8), delayed);

    // A reference, so the checks after the second feed see the updated result.
    const auto& r = engine->workingResult;
    ASSERT_TRUE (r.valid);
    EXPECT_FALSE (r.latencyTooLong);
    EXPECT_EQ (r.latencySamples, 150000);
    EXPECT_NEAR (r.mag[300], 0.0, 0.05);
    EXPECT_NEAR (r.gd[300], 0.0, 0.05);

    const int frames = framesOf (*engine, 0);
    // One sample over the limit: no frame is analysed and the result turns invalid, yet the
    // latency is still reported and the frame count is kept.
    rig.latency = 150001;
    EXPECT_EQ (rig.feedBlock (whiteNoise (0.2, 9), delayed), 0);
    EXPECT_TRUE (r.latencyTooLong);
    EXPECT_FALSE (r.valid);
    EXPECT_EQ (r.latencySamples, 150001);
    EXPECT_EQ (framesOf (*engine, 0), frames);
}

// A changed latency restarts; the first frame then needs N + latency new samples.
TEST (AnalysisEngine, LatencyChangeRestartsTheAverages)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    // Blocks of 8 samples show the moment of the first frame to within 8 samples, and 8192 + 64 is
    // a multiple of 8.
    Rig rig (*engine, 48000.0, 8);
    rig.run (0.5, whiteNoise (0.2, 10), unity);
    ASSERT_GT (framesOf (*engine, 0), 0);

    rig.latency = 64;
    EXPECT_EQ (rig.feedBlock (whiteNoise (0.2, 11), unity), 0); // the restart
    EXPECT_EQ (framesOf (*engine, 0), 0);

    // Read after the block that caused the restart, since the samples of that block do not count
    // towards the new frame.
    const auto restartedAt = engine->getPublishedPosition();
    auto noise = whiteNoise (0.2, 12);
    while (framesOf (*engine, 0) == 0)
        rig.feedBlock (noise, unity);

    // 8256 samples are 1032 blocks: a full frame of output plus the 64 samples by which the input
    // lies further back.
    EXPECT_EQ (engine->getPublishedPosition() - restartedAt, 8192u + 64u);
}

// Frames of NaN, infinity or absurd level are dropped without touching the averages.
TEST (AnalysisEngine, InvalidFramesAreDropped)
{
    // The last value is finite, so it tests the level limit and not the check for NaN and
    // infinity.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e6f})
    {
        SCOPED_TRACE (bad);
        auto engine = std::make_unique<AnalysisEngine>();
        engine->fifthLevelOn = false;
        Rig rig (*engine, 48000.0);
        rig.run (1.0, whiteNoise (0.1, 13), unity);
        const int frames = framesOf (*engine, 0);
        // A copy, to be compared after the bad samples have been fed.
        const float mag = engine->workingResult.mag[300];

        // The first of these frames still contains good noise. One bad sample is enough to drop a
        // whole frame, so the count must not grow at all.
        rig.run (
            0.5, [bad]
            { return bad; },
            unity);
        EXPECT_EQ (framesOf (*engine, 0), frames);
        // Exact equality is right here: averages that were left alone cannot differ even in the
        // last bit.
        EXPECT_EQ (engine->workingResult.mag[300], mag);
        EXPECT_TRUE (std::isfinite (mag));
    }
}

// A stepping side that fell far behind jumps to the newest samples instead of reading
// overwritten ones, and a step never averages more than six frames per level.
TEST (AnalysisEngine, FallingBehindSkipsToTheNewestSamples)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0, 4800);
    auto noise = whiteNoise (0.1, 14);

    for (int i = 0; i < 300; ++i) // 30 s without a step: the ring wraps
        rig.feedBlock (noise, unity, false);

    const int first = engine->stepSynchronously (0);
    // Four levels are running because the fifth is off, so one step may return at most 6 x 4 = 24
    // frames.
    EXPECT_LE (first, AnalysisEngine::maxFramesPerLevelAndStep * 4);
    // The last frame of the first level must end within two hops, 8192 samples, of the newest
    // sample.
    EXPECT_GE (engine->getLevel (0).lastFrameEnd + 2 * 4096, engine->getPublishedPosition());
    EXPECT_NEAR (engine->workingResult.mag[300], 0.0, 0.1);
}

TEST (AnalysisEngine, OutputSpectrumAndGridEnds)
{
    struct Case
    {
        double sr, gridEnd, spectrumEnd;
    };

    // The grid ends at 0.45 times the sample rate but no higher than 20000 Hz: 44100 gives 19845
    // and 48000 would give 21600. The spectrum ends at 0.499 times the rate, 15968 for 32000, and
    // is held to 22000 at 44100 and 48000 but not at 96000.
    for (const auto& c : {Case{96000.0, 20000.0, 47904.0}, Case{48000.0, 20000.0, 22000.0}, Case{44100.0, 19845.0, 22000.0}, Case{32000.0, 14400.0, 15968.0}})
    {
        SCOPED_TRACE (c.sr);
        auto engine = std::make_unique<AnalysisEngine>();
        engine->fifthLevelOn = false;
        Rig rig (*engine, c.sr);
        rig.run (0.5, whiteNoise (0.1, 15), unity);
        const auto& r = engine->workingResult;
        ASSERT_TRUE (r.valid);
        EXPECT_FLOAT_EQ (r.freq.front(), 20.0f);
        EXPECT_NEAR (r.freq.back(), c.gridEnd, 0.01);
        ASSERT_EQ (r.spectrumHz.size(), (size_t) AnalysisResult::spectrumPoints);
        EXPECT_FLOAT_EQ (r.spectrumHz.front(), 20.0f);
        EXPECT_NEAR (r.spectrumHz.back(), c.spectrumEnd, 0.01);
    }
}

// A chain that all but mutes its input: below -120 dB nothing is reliable, below -105 dB at most usable.
TEST (AnalysisEngine, TinyGainsAreNotReliable)
{
    // One gain for each limit: -140 dB lies below both and must give 0, while -110 dB lies between
    // them and may reach 0.5.
    for (double gainDb : {-140.0, -110.0})
    {
        SCOPED_TRACE (gainDb);
        auto engine = std::make_unique<AnalysisEngine>();
        engine->fifthLevelOn = false;
        Rig rig (*engine, 48000.0);
        const auto g = (float) std::pow (10.0, gainDb / 20.0);
        rig.run (2.0, whiteNoise (0.3, 16), [g] (float x)
            { return x * g; });
        const auto& r = engine->workingResult;
        ASSERT_TRUE (r.valid);

        for (int i = 0; i < AnalysisResult::gridPoints; ++i)
            EXPECT_LE (r.reliability[(size_t) i], gainDb < -120.0 ? 0.0f : 0.5f) << r.freq[(size_t) i] << " Hz";
    }
}

// The audio-thread side allocates nothing and takes no lock: it runs while another thread
// holds both mutexes.
TEST (AnalysisEngine, CaptureIsRealTimeSafe)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->prepare();
    std::vector<float> left (4096, 0.25f), right (4096, -0.25f);

    // Both are held by this thread until the end of the test, so a capture that locked either one
    // would block.
    std::unique_lock<std::mutex> stepLock (engine->stepMutex);
    std::unique_lock<std::mutex> snapshotLock (engine->snapshotMutex);

    // Starts at -1 so that a thread which never stored its count fails the check.
    std::atomic<int64_t> allocations{-1};
    std::thread audio ([&]
        {
        // Made inside the thread, so that starting the thread is not counted.
        testsupport::AllocationGuard guard;
        for (int block : { 1, 7, 64, 512, 4096 })
            for (int mode = 0; mode < 4; ++mode)
            {
                engine->setChannelMode (mode);
                engine->captureInput (left.data(), right.data(), block);
                engine->capture (left.data(), right.data(), block);
            }
        allocations = guard.getCount(); });

    audio.join(); // would hang here if capture waited for either mutex
    EXPECT_EQ (allocations.load(), 0);
    // Four modes times 4680 samples make 18720: no block was dropped while the mutexes were held.
    EXPECT_EQ (engine->getPublishedPosition(), 4u * (1 + 7 + 64 + 512 + 4096));
}

// After the first transform of the test sine, a step (merge and harmonic analysis included)
// allocates nothing either.
TEST (AnalysisEngine, StepDoesNotAllocateOnceRunning)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    const double sr = 48000.0;
    Rig rig (*engine, sr);
    TestSignalGenerator generator;
    generator.setSampleRate (sr);
    // Telling the engine the step of the sine selects the harmonic analysis of the test sine, the
    // part that needs its own transform.
    engine->testSineStep = TestSignalGenerator::sineStepIndex (1000.0, sr);

    auto source = [&generator]
    {
        float x;
        generator.generate (testSignalSine, &x, 1, 1000.0, -6.0, 10.0);
        return x;
    };
    auto noise = whiteNoise (0.01, 17);
    const System distort = [noise] (float x)
    { return x + 0.1f * x * x * x + noise(); };
    rig.run (3.0, source, distort);
    // Shows that the sine analysis has already run once. Without it the loop could count its
    // first-time allocations or miss that path.
    ASSERT_TRUE (engine->workingResult.sineHarmonics);

    int64_t allocations = 0;
    for (int i = 0; i < 100; ++i)
    {
        // The block is built and captured by hand, so that step() can be called on its own under
        // the guard.
        for (int k = 0; k < rig.blockSize; ++k)
        {
            rig.in[(size_t) k] = source();
            rig.out[(size_t) k] = distort (rig.in[(size_t) k]);
        }
        engine->captureInput (rig.in.data(), rig.in.data(), rig.blockSize);
        engine->capture (rig.out.data(), rig.out.data(), rig.blockSize);

        // step() is called directly, so the test takes the step mutex itself, and does so before
        // the guard starts counting.
        const std::lock_guard<std::mutex> lock (engine->stepMutex);
        testsupport::AllocationGuard guard;
        engine->step (0);
        allocations += guard.getCount();
    }

    EXPECT_EQ (allocations, 0);
}

// Switching to asynchronous mode publishes the working result; pulls hand over the frame count.
TEST (AnalysisEngine, SnapshotAndDisplayCopy)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0);
    rig.run (1.0, whiteNoise (0.1, 18), unity);
    // Addresses are compared: in synchronous mode the caller gets the working result itself, not a
    // copy.
    EXPECT_EQ (&engine->getCurrentResult(), &engine->workingResult);

    engine->setAsynchronous (true);
    EXPECT_TRUE (engine->isAsynchronous());
    EXPECT_EQ (&engine->getCurrentResult(), &engine->displayCopy);
    // Switching fills the display copy at once, before any pull, and leaves no frames waiting, so
    // the pull below returns 0.
    EXPECT_EQ (engine->displayCopy.mag, engine->workingResult.mag);
    EXPECT_EQ (engine->snapshot.frames, engine->workingResult.frames);
    EXPECT_EQ (engine->pullSnapshot(), 0);

    int stepped = 0;
    for (int i = 0; i < 20; ++i)
    {
        // Fed without a step, so that stepAndPublish does the stepping and its frame counts can be
        // added up.
        rig.feedBlock (whiteNoise (0.1, 19 + (unsigned) i), unity, false);
        stepped += engine->stepAndPublish (0);
    }

    ASSERT_GT (stepped, 0);
    {
        // A busy snapshot is skipped, not waited for.
        std::thread other ([&]
            { const std::lock_guard<std::mutex> lock (engine->snapshotMutex); std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
        other.join();
        // The pull runs in another thread because a thread may not try to lock a std::mutex it
        // already holds.
        const std::lock_guard<std::mutex> held (engine->snapshotMutex);
        int busy = -1;
        std::thread pull ([&]
            { busy = engine->pullSnapshot(); });
        pull.join();
        EXPECT_EQ (busy, 0);
    }

    // The skipped pull lost nothing: the frames of all the steps since the last successful pull
    // arrive together. Taking them resets the count, so the next pull returns 0.
    EXPECT_EQ (engine->pullSnapshot(), stepped);
    EXPECT_EQ (engine->displayCopy.frames, engine->workingResult.frames);
    EXPECT_EQ (engine->pullSnapshot(), 0);

    engine->setAsynchronous (false);
    EXPECT_EQ (&engine->getCurrentResult(), &engine->workingResult);
}
