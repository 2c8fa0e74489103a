#include "isohost/IsoHostContext.h"

#include "common/platform/Process.h"
#include "isohost/SelfTestProcessor.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

std::atomic<int> isoParentProcessId{0};
std::atomic<bool> isoSpaceToHost{true};
std::atomic<uint64_t> isoTargetMonitor{0};

IsoHostContext::IsoHostContext() = default;

IsoHostContext::~IsoHostContext()
{
    if (parentPidFd >= 0)
        ::close (parentPidFd);
}

IsoHostExitCode IsoHostContext::open (const std::string& instanceId, const char* parentPidText, const char* pipeFolderPath)
{
    id = instanceId;

    // The id goes into object and file names: anything but digits and underscores is refused.
    if (! isValidIsoInstanceId (id))
        return IsoHostExitCode::sharedObjectsMissing;

    char* end = nullptr;
    errno = 0;
    const auto parent = std::strtoul (parentPidText, &end, 10);
    if (errno != 0 || end == parentPidText || *end != 0 || parent == 0 || parent > 0x7fffffff)
        return IsoHostExitCode::sharedObjectsMissing;

    parentProcessId = (int) parent;
    isoParentProcessId = parentProcessId;

    // Watched through a pidfd opened before the parent check: a parent that ends after the
    // check is then still seen ending. A process that is not our parent is not the plug-in's
    // (its id may already have been reused).
    parentPidFd = platform::openPidFd ((pid_t) parentProcessId);
    if (parentPidFd < 0 || getppid() != (pid_t) parentProcessId || platform::hasPidFdExited (parentPidFd))
        return IsoHostExitCode::sharedObjectsMissing;

    if (const int error = memory.open (buildIsoObjectName (id, "mem"), sizeof (IsoSharedRegion)); error != 0)
        return error == ENOENT || error == EACCES || error == EINVAL ? IsoHostExitCode::sharedObjectsMissing
                                                                     : IsoHostExitCode::connectFailed;

    region = static_cast<IsoSharedRegion*> (memory.getData());
    block = &region->block;
    reqEvent = platform::AutoResetEvent (region->reqEvent);
    doneEvent = platform::AutoResetEvent (region->doneEvent);
    readyEvent = platform::AutoResetEvent (region->readyEvent);

    if (pipeFolderPath == nullptr || ! juce::File::isAbsolutePath (juce::String::fromUTF8 (pipeFolderPath)))
        return IsoHostExitCode::connectFailed;

    const juce::File folder (juce::String::fromUTF8 (pipeFolderPath));
    if (! platform::PrivateFifo::isPrivateFolder (folder) || commandPipe.openForReading (folder.getChildFile (buildIsoPipeName (id, "cmd"))) != 0 || replyPipe.openForWriting (folder.getChildFile (buildIsoPipeName (id, "reply"))) != 0)
        return IsoHostExitCode::connectFailed;

    // Connected, and the block mapped on both sides: should the plug-in's process die before it
    // removes the name (it does once the host is ready), nothing stays behind in /dev/shm.
    platform::SharedMemory::removeName (buildIsoObjectName (id, "mem"));
    return IsoHostExitCode::normal;
}

void IsoHostContext::requestQuit() noexcept
{
    if (! quitRequested.exchange (true))
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->stopDispatchLoop();
}
