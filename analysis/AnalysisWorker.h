#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class AnalysisEngine;

/** The "Velmor Quil analyse" thread: steps the analysis engine every 25 ms while the engine is
    active (150 ms passes while idle) and publishes each result into the engine's snapshot, so
    that the FFT work runs neither on the message thread nor on the audio thread.

    It never kills itself mid-step: stopWorker() waits for the pass in progress, so neither of
    the engine's mutexes can be left locked. Create it after AnalysisEngine::setAsynchronous
    (true), start it with startThread (juce::Thread::Priority::low), stop it with stopWorker()
    (or by deleting it), then call AnalysisEngine::setAsynchronous (false). */
class AnalysisWorker : public juce::Thread
{
public:
    /** Returns the chain latency in samples; called on the worker thread once per active pass. */
    using LatencySource = std::function<int()>;

    static constexpr int activePeriodMs = 25;
    static constexpr int idlePeriodMs = 150;
    static constexpr int stopTimeoutMs = 4000;

    AnalysisWorker (AnalysisEngine& engineToStep, LatencySource chainLatency);

    /** Stops the thread (see stopWorker()) when it still runs. */
    ~AnalysisWorker() override;

    /** [message thread] Asks the thread to leave and waits for it: stopTimeoutMs, then for as long
        as the pass in progress needs. A step is bounded, so the second wait is short; the
        thread is never killed. Returns true when it left within stopTimeoutMs. */
    bool stopWorker();

    /** Number of passes that stepped the engine since the start (for tests and the benchmark). */
    int getActivePassCount() const noexcept { return activePasses.load(); }

    /** [any thread] True when VELMOR_SYNC_ANALYSIS holds a non-empty text: no worker runs then,
        and the panel steps the engine itself (AnalysisEngine::stepSynchronously). */
    static bool isSynchronousModeRequested();

private:
    void run() override;

    AnalysisEngine& engine;
    LatencySource latencySource;
    std::atomic<int> activePasses{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisWorker)
};
