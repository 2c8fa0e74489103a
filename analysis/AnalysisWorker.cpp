/*
 * Steps the engine from a loop on its own thread while the active flag is set, and otherwise just
 * polls that flag at the longer period.
 */
#include "analysis/AnalysisWorker.h"

#include "analysis/AnalysisEngine.h"
#include "common/platform/Environment.h"

AnalysisWorker::AnalysisWorker (AnalysisEngine& engineToStep, LatencySource chainLatency)
    : juce::Thread ("Velmor Quil analyse")
    , engine (engineToStep)
    , latencySource (std::move (chainLatency))
{
}

AnalysisWorker::~AnalysisWorker()
{
    // run() uses latencySource and activePasses, so the thread must end before these members are
    // destroyed.
    stopWorker();
}

bool AnalysisWorker::stopWorker()
{
    signalThreadShouldExit();
    // Ends a wait() in run() at once; otherwise an idle thread could sleep on for up to
    // idlePeriodMs.
    notify();

    if (waitForThreadToExit (stopTimeoutMs))
        return true;

    // Killing the thread could leave stepMutex or snapshotMutex locked for good.
    waitForThreadToExit (-1);
    return false;
}

bool AnalysisWorker::isSynchronousModeRequested()
{
    return platform::isEnvironmentVariableSet ("VELMOR_SYNC_ANALYSIS");
}

void AnalysisWorker::run()
{
    while (! threadShouldExit())
    {
        const bool isActive = engine.active.load();

        if (isActive)
        {
            const int latency = latencySource != nullptr ? latencySource() : 0;
            engine.stepAndPublish (latency);
            ++activePasses;
        }

        if (threadShouldExit())
            break;

        wait (isActive ? activePeriodMs : idlePeriodMs);
    }
}
