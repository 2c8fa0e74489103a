#pragma once

#include "common/platform/Process.h"

#include <atomic>
#include <mutex>

namespace hx
{
/** Lets another thread call off an isolated creation under way
    (`hx::RemotePluginInstance::create`). Cancelling kills the isolated host that the creation
    started, so that every wait of it (the host's start, the load command) ends at once, and
    makes every later step fail. The creation registers its host process here for exactly as
    long as that process object lives. */
class CreateCancellation
{
public:
    CreateCancellation() = default;

    /** [any thread] Idempotent; never blocks for longer than a registration takes. */
    void cancel() noexcept;

    /** [any thread] */
    bool isCancelled() const noexcept { return cancelled.load (std::memory_order_acquire); }

    /** [creating thread] Registers the started host; false (and the host killed) when the
        creation was already called off. */
    bool watch (platform::Process& host) noexcept;

    /** [creating thread] Before the registered process object goes. */
    void unwatch() noexcept;

private:
    std::mutex lock;
    std::atomic<bool> cancelled{false};
    platform::Process* watched = nullptr; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (CreateCancellation)
};
} // namespace hx
