#include "processor/PluginProcessor.h"

#include "common/platform/FaultGuard.h"
#include "common/platform/Ticks.h"
#include "hosting/RemotePluginInstance.h"

void PluginProcessor::setStatusMessage (const juce::String& text)
{
    {
        const juce::SpinLock::ScopedLockType lock (statusLock);
        statusText = text;
    }
    statusTimeMs.store ((int64_t) platform::getMillisecondTick());
}

juce::String PluginProcessor::getStatusMessage() const
{
    // Unsigned 32-bit age: a message set just before the tick wraps still expires.
    const auto age = platform::tickAge (platform::getMillisecondTick(), (uint32_t) statusTimeMs.load());
    if (age >= 8000)
        return {};

    const juce::SpinLock::ScopedLockType lock (statusLock);
    return statusText;
}

void PluginProcessor::pushIncident (int kind, int value) noexcept
{
    const auto c = incidentCount.load (std::memory_order_relaxed);
    auto& slot = incidents[c & (incidentRingSize - 1)];
    slot.timeMs.store (platform::getWallClockMillis(), std::memory_order_relaxed);
    slot.kind.store (kind, std::memory_order_relaxed);
    slot.value.store (value, std::memory_order_relaxed);
    slot.reserved.store (0, std::memory_order_relaxed);
    incidentCount.store (c + 1, std::memory_order_release);
}

void PluginProcessor::countSkippedBlock() noexcept
{
    const auto n = skippedBlocks.fetch_add (1) + 1;
    const auto now = platform::getWallClockMillis();

    if (now - lastSkipReportMs >= 1000)
    {
        lastSkipReportMs = now;
        const auto r = skipsAtLastReport.exchange (n);
        pushIncident (1, (int) (n - r));
    }
}

bool PluginProcessor::readIncident (uint32_t index, IncidentCopy& out) const noexcept
{
    const auto& slot = incidents[index & (incidentRingSize - 1)];
    out.timeMs = slot.timeMs.load (std::memory_order_relaxed);
    out.kind = slot.kind.load (std::memory_order_relaxed);
    out.value = slot.value.load (std::memory_order_relaxed);

    // The writer may have lapped us while we copied: then the copy mixes two entries.
    std::atomic_thread_fence (std::memory_order_acquire);
    const auto count = incidentCount.load (std::memory_order_acquire);
    return count - index <= (uint32_t) incidentRingSize;
}

juce::String PluginProcessor::formatIncident (const IncidentCopy& incident)
{
    const auto t = juce::Time (incident.timeMs).formatted ("%H:%M:%S");

    juce::String name;
    if (incident.kind == 2 || incident.kind == 3)
    {
        PluginLocation loc;
        if (decodeUnitId (incident.value, loc))
            name = getUnit (loc).description.name;
        if (name.isEmpty())
            name = "plug-in";
    }

    switch (incident.kind)
    {
        case 1: return t + juce::String::fromUTF8 ("  blocs sautés : ") + juce::String (incident.value);
        case 2: return t + juce::String::fromUTF8 ("  « ") + name + juce::String::fromUTF8 (" » trop lent pour le temps réel : contourné automatiquement");
        case 3: return t + juce::String::fromUTF8 ("  — ") + name + juce::String::fromUTF8 (" — erreur interne du plug-in : contourné automatiquement");
        default: return {};
    }
}

void PluginProcessor::drainIncidents()
{
    const auto c = incidentCount.load (std::memory_order_acquire);

    while (incidentReadIndex != c)
    {
        if (c - incidentReadIndex > (uint32_t) incidentRingSize)
        {
            incidentReadIndex = c - incidentRingSize;
        }
        else
        {
            IncidentCopy entry;
            if (readIncident (incidentReadIndex, entry) && (entry.kind == 2 || entry.kind == 3))
                setStatusMessage (formatIncident (entry));
        }

        ++incidentReadIndex;
    }
}

void PluginProcessor::runTimerHousekeeping()
{
    checkIsolatedPlugins();

    const double sr = juce::jmax (sampleRateValue.load(), 8000.0);

    for (int i = 0; i < numStages; ++i)
    {
        auto& st = stages[i];
        const bool released = st.retiredReleased.exchange (false);

        if (st.retiredSplitter != nullptr)
        {
            // The fade needs the new crossover's latency and 40 ms of audio after the swap, and
            // the first block may come a whole (possibly very long) block later.
            uint32_t graceMs = 400 + (uint32_t) (2000.0 * blockSizeValue.load() / sr);
            if (st.splitter != nullptr)
                graceMs += (uint32_t) ((st.splitter->getCrossoverDelay() + st.splitter->getPartitionLength()) * 1000.0 / sr);
            const bool expired = platform::tickAge (platform::getMillisecondTick(), st.retiredAtMs) > graceMs;

            if (! released && ! expired)
                continue;

            std::unique_ptr<RackSplitter> doomed;
            {
                const ScopedBusyWord word (st.busy);
                doomed = std::move (st.retiredSplitter);
                st.swapFadeActive = false;
            }
        }

        // Crossover changes wait until the previous crossfade's splitter is gone: a stage
        // holds one retired splitter at most. However many setters ran, one rebuild.
        if (st.retiredSplitter == nullptr && st.splitterDirty.exchange (false))
            rebuildRackSplitter (i, true);
    }
}

void PluginProcessor::onTimerTick()
{
    runTimerHousekeeping();

    // A new audio thread took a ready alternate stack for its guarded calls: map the next one.
    platform::FaultGuard::refillStackPool();

    // The plug-ins are reset after a test signal here, not on the audio thread: an in-process
    // VST3 plug-in resets by deactivating and activating again, which it may do with locks and
    // allocations. The host hears the test-dry signal meanwhile, and a unit whose busy word
    // this holds is skipped for a block.
    if (const int resets = pluginResetCounter.load(); resets != resetsSeenByTimer)
    {
        resetsSeenByTimer = resets;
        forEachUnit (stages, [this, resets] (UnitRecord& u, PluginLocation) {
            if (u.instance == nullptr || u.seenResetCount == resets)
                return;
            u.seenResetCount = resets;
            if (u.faulted.load() || u.wedged.load())
                return;
            const ScopedBusyWord word (u.busy);
            auto* plugin = u.instance.get();
            if (! guardUnitCall (u, [plugin] { plugin->reset(); }))
            {
                u.autoBypassed.store (true);
                if (! u.faulted.exchange (true))
                    setStatusMessage (formatIncident ({ platform::getWallClockMillis(), 3, u.unitId }));
            }
        });
    }

    drainIncidents();

    if (learnOn.load() && learnConverged.load())
    {
        const auto now = platform::getMillisecondTick();
        if (settledSinceMs == 0)
            settledSinceMs = now;
        else if (platform::tickAge (now, settledSinceMs) > 1200)
        {
            settledSinceMs = 0;
            setLearnActive (false);
        }
    }
    else
    {
        settledSinceMs = 0;
    }

    ++tickCount;
    if ((tickCount & 1) == 0)
        syncChainToParameters();
    if (tickCount % 60 == 0)
        pollIsolatedLatencies();
}

void PluginProcessor::pollIsolatedLatencies()
{
    // Each poll waits at most 200 ms for its host; a change comes back through
    // audioProcessorChanged and the chain latency is recomputed there.
    forEachUnit (stages, [] (UnitRecord& u, PluginLocation) {
        if (! u.isolated || u.instance == nullptr)
            return;
        if (auto* remote = dynamic_cast<hx::RemotePluginInstance*> (u.instance.get()))
            if (remote->getState() == hx::RemotePluginInstance::State::running)
                remote->pollLatency();
    });
}
