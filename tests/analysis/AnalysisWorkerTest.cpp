/*
 * Runs the thread that steps an analysis engine in the background and checks its start, its idle
 * state, its stop and the results it publishes. The test thread captures audio into the engine,
 * the worker steps it and publishes under the engine's two mutexes, and the test polls through
 * waitFor, mostly by calling pullSnapshot, until the expected state appears. Tests that probe the
 * locks do so after the worker has ended, because only then does a free mutex show that no pass
 * was cut off while holding it. The last test feeds one signal to two engines and compares a
 * threaded run with a direct one.
 */
#include "AnalysisTestRig.h"

#include "analysis/AnalysisWorker.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace analysistest;
using testsupport::ScopedEnvironment;

namespace
{
// Polls on the calling thread about every 2 ms, so a condition may have side effects and must
// allow for repeated calls. It is tested at least once even with a timeout of 0, and once more at
// the deadline, so a late success still counts.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        // The signed difference keeps the deadline right when the 32-bit counter wraps. With a
        // start at 0xFFFFFFF0 and a timeout of 100, end is 0x54; at 0xFFFFFFF8 the difference is
        // -92, so the wait goes on, where a plain comparison would end it at once.
        if ((juce::int32) (juce::Time::getMillisecondCounter() - end) >= 0)
            return condition();
        juce::Thread::sleep (2);
    }
    return true;
}
} // namespace

TEST (AnalysisWorker, SynchronousModeFollowsTheEnvironment)
{
    {
        ScopedEnvironment env ("VELMOR_SYNC_ANALYSIS", nullptr);
        EXPECT_FALSE (AnalysisWorker::isSynchronousModeRequested());
    }
    {
        ScopedEnvironment env ("VELMOR_SYNC_ANALYSIS", "");
        EXPECT_FALSE (AnalysisWorker::isSynchronousModeRequested());
    }
    {
        ScopedEnvironment env ("VELMOR_SYNC_ANALYSIS", "1");
        EXPECT_TRUE (AnalysisWorker::isSynchronousModeRequested());
    }
}

// The worker's whole life: named thread, idle without touching the mutexes, steps and publishes
// once active, stops well within its limit, and the engine is synchronous again afterwards.
TEST (AnalysisWorker, StartsStepsPublishesAndStops)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->fifthLevelOn = false;
    Rig rig (*engine, 48000.0);
    // The rig's constructor prepared the engine, took one synchronous step and set it active.
    // Clearing the flag before the thread starts lets the idle state be tested first.
    engine->active = false;

    engine->setAsynchronous (true);
    // Atomic because the callback that counts runs on the worker's thread while this one reads it.
    // A count of 0 also shows that idle passes do not ask for the latency.
    std::atomic<int> latencyReads{0};
    auto worker = std::make_unique<AnalysisWorker> (*engine, [&latencyReads]
        { ++latencyReads; return 0; });
    EXPECT_EQ (worker->getThreadName(), juce::String ("Velmor Quil analyse"));
    ASSERT_TRUE (worker->startThread (juce::Thread::Priority::low));
    EXPECT_TRUE (worker->isThreadRunning());

    {
        // Inactive: the worker only waits, so holding both locks does not block it.
        const std::lock_guard<std::mutex> stepLock (engine->stepMutex);
        const std::lock_guard<std::mutex> snapshotLock (engine->snapshotMutex);
        // Longer than two idle waits of 150 ms, so the worker wakes while both locks are held.
        juce::Thread::sleep (400);
        EXPECT_EQ (worker->getActivePassCount(), 0);
        EXPECT_EQ (latencyReads.load(), 0);
    }

    engine->active = true;
    auto noise = whiteNoise (0.2, 21);
    // 40 blocks of 1200 samples are one second at 48 kHz. The last argument is false, so feedBlock
    // only captures and the stepping is left to the worker.
    for (int i = 0; i < 40; ++i)
        rig.feedBlock (
            noise, [] (float x)
            { return 0.5f * x; },
            false);

    // About one pass per 25 ms; the idle wait of up to 150 ms comes first.
    ASSERT_TRUE (waitFor ([&]
        { return engine->pullSnapshot() > 0 || engine->displayCopy.valid; },
        3000));
    // The first wait may end on averaged frames alone, before the display copy is valid, so this
    // one keeps pulling until it is.
    ASSERT_TRUE (waitFor ([&]
        { engine->pullSnapshot(); return engine->displayCopy.valid; },
        3000));
    EXPECT_GT (worker->getActivePassCount(), 0);
    EXPECT_GT (latencyReads.load(), 0);
    // A gain of 0.5 is 20 log10 (0.5) = -6.02 dB at any frequency, so any grid point with signal
    // would serve.
    EXPECT_NEAR (engine->getCurrentResult().mag[300], -6.02, 0.1);

    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (worker->stopWorker());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) AnalysisWorker::stopTimeoutMs);
    EXPECT_FALSE (worker->isThreadRunning());
    worker.reset();
    engine->setAsynchronous (false);
    EXPECT_FALSE (engine->isAsynchronous());

    // Both locks are free again.
    EXPECT_TRUE (engine->stepMutex.try_lock());
    engine->stepMutex.unlock();
    EXPECT_TRUE (engine->snapshotMutex.try_lock());
    engine->snapshotMutex.unlock();
}

TEST (AnalysisWorker, DeletingAStartedWorkerStopsIt)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->prepare();
    engine->active = true;
    // Without a latency callback the worker must still complete passes, which the wait below
    // relies on.
    auto worker = std::make_unique<AnalysisWorker> (*engine, nullptr);
    worker->startThread (juce::Thread::Priority::low);
    ASSERT_TRUE (waitFor ([&]
        { return worker->getActivePassCount() > 2; },
        3000));
    worker.reset(); // joins the thread; no kill
    EXPECT_TRUE (engine->stepMutex.try_lock());
    engine->stepMutex.unlock();
}

// A second thread holds the snapshot lock for 600 ms more than the stop's timeout, so the pass in
// progress cannot publish in time. The stop has to report the overrun with false, yet return only
// once the thread has left by itself.
TEST (AnalysisWorker, StoppingWaitsForAStepLongerThanTheTimeoutInsteadOfKillingIt)
{
    auto engine = std::make_unique<AnalysisEngine>();
    engine->prepare();
    engine->active = true;
    engine->setAsynchronous (true);
    AnalysisWorker worker (*engine, nullptr);
    worker.startThread (juce::Thread::Priority::low);

    // The next pass steps, then cannot publish until well past the stop's timeout.
    std::atomic<bool> held{false};
    // Stays 0 until the blocker is about to let go, which makes 0 mean that the lock is still
    // held.
    std::atomic<juce::uint32> releasedAt{0};
    std::thread blocker ([&]
        {
        const std::lock_guard<std::mutex> lock (engine->snapshotMutex);
        held = true;
        juce::Thread::sleep (AnalysisWorker::stopTimeoutMs + 600);
        // Stored while the lock is still held, so a pass that gets the lock afterwards cannot end
        // before the time is set.
        releasedAt = juce::Time::getMillisecondCounter(); });
    ASSERT_TRUE (waitFor ([&]
        { return held.load(); },
        2000));
    ASSERT_TRUE (waitFor ([&]
        {
            // A failed try_lock means the worker holds the step lock, as nothing else here
            // competes for it. A successful one is undone at once so that the worker can enter its
            // pass.
            if (! engine->stepMutex.try_lock())
                return true; // the worker is mid-pass
            engine->stepMutex.unlock();
            return false; },
        2000));

    EXPECT_FALSE (worker.stopWorker()) << "it left only after the timeout";
    const auto stoppedAt = juce::Time::getMillisecondCounter();
    // Read before the join. After it the blocker has always finished, and the value would no
    // longer tell whether the stop came back too early.
    const auto released = releasedAt.load();
    blocker.join();
    EXPECT_NE (released, 0u) << "the stop returned while the step still ran";
    EXPECT_GE (stoppedAt, released);
    EXPECT_FALSE (worker.isThreadRunning());
    engine->setAsynchronous (false);

    // The pass ended in order: both locks are free and the engine steps on.
    ASSERT_TRUE (engine->stepMutex.try_lock());
    engine->stepMutex.unlock();
    ASSERT_TRUE (engine->snapshotMutex.try_lock());
    engine->snapshotMutex.unlock();
    EXPECT_GE (engine->stepSynchronously (0), 0);
}

// The same capture stepped by the worker and stepped synchronously gives the same result.
TEST (AnalysisWorker, SynchronousSteppingGivesTheSameResults)
{
    const double sr = 48000.0;
    auto threaded = std::make_unique<AnalysisEngine>();
    auto direct = std::make_unique<AnalysisEngine>();

    for (auto* e : {threaded.get(), direct.get()})
    {
        e->fifthLevelOn = false;
        e->setSampleRate (sr);
        e->prepare();
        e->active = true;
    }

    direct->stepSynchronously (0); // the restart at position 0
    threaded->setAsynchronous (true);
    AnalysisWorker worker (*threaded, []
        { return 0; });
    worker.startThread (juce::Thread::Priority::low);
    ASSERT_TRUE (waitFor ([&]
        { return ! threaded->rebuildPending.load(); },
        3000)); // its restart, also at 0

    // No audio is captured until both engines have restarted at position 0, so their frames cover
    // the same samples.
    auto source = whiteNoise (0.2, 31);
    // Two copies, because a biquad carries its own state. Equal input then gives bit-identical
    // outputs.
    Biquad a = Biquad::peak (1500.0, 1.0, 6.0, sr), b = a;
    std::vector<float> in (4096), outA (4096), outB (4096);
    int expectedFrames = 0, seenFrames = 0;

    for (int block = 0; block < 60; ++block)
    {
        for (size_t i = 0; i < in.size(); ++i)
        {
            in[i] = source();
            outA[i] = a.process (in[i]);
            outB[i] = b.process (in[i]);
        }

        threaded->captureInput (in.data(), in.data(), (int) in.size());
        threaded->capture (outA.data(), outA.data(), (int) in.size());
        direct->captureInput (in.data(), in.data(), (int) in.size());
        direct->capture (outB.data(), outB.data(), (int) in.size());

        expectedFrames += direct->stepSynchronously (0);
        // Each poll adds the frames it pulled, so the sum must not be reset between polls. Waiting
        // after each block keeps the worker from falling behind the captured audio.
        ASSERT_TRUE (waitFor ([&]
            { seenFrames += threaded->pullSnapshot(); return seenFrames >= expectedFrames; },
            3000));
    }

    // The wait accepts too many frames as well; this rejects them.
    ASSERT_EQ (seenFrames, expectedFrames);
    ASSERT_TRUE (worker.stopWorker());
    threaded->pullSnapshot();

    const auto& x = threaded->getCurrentResult();
    const auto& y = direct->getCurrentResult();
    ASSERT_TRUE (x.valid);
    EXPECT_EQ (x.frames, y.frames);
    // Compared without a tolerance: the worker must do the same arithmetic in the same order as
    // the direct steps.
    EXPECT_EQ (x.mag, y.mag);
    EXPECT_EQ (x.ph, y.ph);
    EXPECT_EQ (x.gd, y.gd);
    EXPECT_EQ (x.coh, y.coh);
    EXPECT_EQ (x.reliability, y.reliability);
    EXPECT_EQ (x.spectrumDb, y.spectrumDb);
}
