/*
 * Measures a plug-in's real latency on a second instance, so the one in the chain keeps running.
 * measureLatencyAt copies the unit's state, creates the second instance asynchronously, restores
 * and prepares it, then hands it to a LatencyJob. The job measures on its own thread and posts the
 * instance back to the message thread, which releases it, reports the result and destroys it. A
 * measured value of -1 means there is no measurement.
 */
#include "processor/PluginProcessorLatencyJob.h"

#include "common/platform/FaultGuard.h"
#include "processor/CrashGuard.h"
#include "processor/LatencyMeasurement.h"

PluginProcessor::LatencyJob::LatencyJob (std::unique_ptr<juce::AudioPluginInstance> i, double rate, int block, int reported,
    std::function<void (int, int)> result, std::weak_ptr<bool> a)
    : juce::Thread ("Velmor Quil latence")
    , instance (std::move (i))
    , sampleRate (rate)
    , blockSize (block)
    , reportedLatency (reported)
    , onResult (std::move (result))
    , alive (std::move (a))
{
}

PluginProcessor::LatencyJob::~LatencyJob()
{
    // run uses the members of this object, so the thread has to end before they are destroyed. The
    // measurement polls threadShouldExit, which is how it learns of the stop.
    stopThread (20000);
}

void PluginProcessor::LatencyJob::run()
{
    platform::FaultGuard::prepareThread();
    const int n = latencymeasure::searchLength (reportedLatency, instance->getLatencySamples());
    const int measured = latencymeasure::measureLatency (*instance, sampleRate, blockSize, n, [this] { return threadShouldExit(); });
    // From here the message thread may replace this job; the destructor still waits for the rest
    // of run.
    finished = true;

    // The instance goes back to the message thread, which prepared it, to be released there.
    auto holder = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
    // The callback captures copies and never the job, which may be gone when it runs. The shared
    // holder is there because callAsync needs a copyable callable and a unique_ptr is not.
    juce::MessageManager::callAsync ([holder, result = onResult, alive = alive, reported = reportedLatency, measured]
    {
        auto release = [&] { (*holder)->releaseResources(); };
        callGuarded (release);
        // Only the report depends on the processor being alive; the instance is released and
        // destroyed either way.
        if (! alive.expired() && result != nullptr)
            result (reported, measured);
        auto destroy = [&] { holder->reset(); };
        callGuarded (destroy);
    });
}

void PluginProcessor::measureLatencyAt (const PluginLocation& loc, std::function<void (int, int)> onResult)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! loc.isValid() || getUnit (loc).instance == nullptr || getUnit (loc).isolated)
    {
        if (onResult != nullptr)
            onResult (0, -1);
        return;
    }

    if (latencyJob != nullptr && ! latencyJob->finished.load())
        return; // one measurement at a time: this request is dropped

    // This job has finished, so its thread has at most the hand-back left to do and the wait is
    // short.
    latencyJob.reset();

    auto& u = getUnit (loc);
    const auto description = u.description;
    const int reported = u.instance->getLatencySamples();

    juce::MemoryBlock state;
    auto* plugin = u.instance.get();
    if (! guardUnitCall (u, [&] { plugin->getStateInformation (state); }))
        bypassFaultyPlugin (u);

    const double rate = getPreparedSampleRate() > 0.0 ? getPreparedSampleRate() : 44100.0;
    static constexpr int block = 512;
    formatManager.createPluginInstanceAsync (description, rate, block,
        [this, alive = getAliveToken(), onResult = std::move (onResult), state, reported, rate] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String&) mutable
        {
            // Checked before anything touches this, since the processor may have been deleted
            // while the instance was being created.
            if (alive.expired())
                return;
            if (instance == nullptr)
            {
                if (onResult != nullptr)
                    onResult (reported, -1);
                return;
            }

            auto* second = instance.get();
            const auto abandon = [&]
            {
                // A fault left it in an unknown state: nothing calls into it again.
                instance.release();
                if (onResult != nullptr)
                    onResult (reported, -1);
            };
            if (! state.isEmpty())
            {
                auto restore = [&] { second->setStateInformation (state.getData(), (int) state.getSize()); };
                if (! callGuarded (restore))
                    return abandon();
            }
            // Buses are set up before prepareToPlay, because a layout must not change once the
            // plug-in is prepared.
            second->enableAllBuses();
            auto prepare = [&] { second->prepareToPlay (rate, block); };
            if (! callGuarded (prepare))
                return abandon();

            auto job = std::make_unique<LatencyJob> (std::move (instance), rate, block, reported, std::move (onResult), alive);
            // Two requests can both be waiting for their instance, as no job exists yet. The later
            // one then swaps out a running job, and the reset stops it before the new thread
            // starts.
            std::swap (job, latencyJob);
            job.reset();
            latencyJob->startThread();
        });
}

// Stays false while the second instance is being created, and is false again before onResult is
// called.
bool PluginProcessor::isMeasuringLatency() const noexcept
{
    return latencyJob != nullptr && ! latencyJob->finished.load();
}
