#pragma once

#include "common/IsoProtocol.h"
#include "common/platform/AutoResetEvent.h"
#include "common/platform/PrivateFifo.h"
#include "common/platform/Process.h"
#include "common/platform/ProcessWatcher.h"
#include "common/platform/SharedMemory.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>

namespace hx
{
class CreateCancellation;

/** The plug-in's end of one isolated host process: the shared region with its events, the
    two command FIFOs and the process itself, made and started in the order the host expects.

    Once the host has said it is ready, the names of the shared region and of the FIFOs are
    removed (both sides hold them open), so a crash on either side leaves nothing behind.
    A watcher thread notices the end of the host process at once: it raises an atomic flag and
    sets "done" and "ready", so that a side waiting for either wakes up and sees the flag.

    Destroying the link kills a host that still runs. Sending commands and exchanging chunks
    is the owner's business; this class only holds the channel. */
class IsoClientLink
{
public:
    IsoClientLink();
    ~IsoClientLink();

    /** Creates the objects, starts the host program (exe, instance id, our process id, the
        pipe folder) and waits up to readyTimeoutMs for it; a cancellation given here can end
        the host from another thread and so the wait. Fails with the protocol's short French
        texts. [any thread but the audio thread] Blocks. */
    juce::Result start (const juce::File& exe, int readyTimeoutMs, CreateCancellation* cancellation = nullptr);

    const std::string& getInstanceId() const noexcept { return instanceId; }

    /** The private folder of the command FIFOs; empty once their names are removed. */
    const juce::File& getPipeFolder() const noexcept { return pipeFolder; }

    /** Tests only: called with every instance id that start() is about to make names for, so
        that a test can take one first. Not thread-safe; install it before any start(). */
    static void setCandidateIdHookForTesting (std::function<void (const std::string&)> hook);

    /** The mapped block; valid after a successful start(). */
    IsoSharedBlock& getBlock() noexcept { return region->block; }

    /** The mapped region around the block; valid after a successful start(). */
    IsoSharedRegion& getRegion() noexcept { return *region; }

    platform::AutoResetEvent& getRequestEvent() noexcept { return requestEvent; }
    platform::AutoResetEvent& getDoneEvent() noexcept { return doneEvent; }

    /** Requests go out here, replies come back on the other. */
    platform::PrivateFifo& getRequestPipe() noexcept { return requestPipe; }
    platform::PrivateFifo& getReplyPipe() noexcept { return replyPipe; }

    platform::Process& getProcess() noexcept { return host; }

    /** [any thread] True once the host process has ended: one atomic load, no system call. */
    bool hasHostEnded() const noexcept { return hostEnded.load (std::memory_order_acquire); }

    /** Closes both pipe ends; the host then sees the end of its command stream. */
    void closePipes() noexcept;

private:
    void removeNames();

    std::string instanceId;
    platform::SharedMemory memory;
    IsoSharedRegion* region = nullptr;
    platform::AutoResetEvent::Word unusedWord{0}; // the events' word until the region exists
    platform::AutoResetEvent requestEvent{unusedWord}, doneEvent{unusedWord}, readyEvent{unusedWord};
    juce::File pipeFolder;
    platform::PrivateFifo requestPipe, replyPipe;
    platform::Process host;
    platform::ProcessWatcher hostWatcher;
    std::atomic<bool> hostEnded{false};

    JUCE_DECLARE_NON_COPYABLE (IsoClientLink)
};
} // namespace hx
