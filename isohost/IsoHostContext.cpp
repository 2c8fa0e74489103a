#include "isohost/IsoHostContext.h"

#include "common/platform/Process.h"
#include "isohost/SelfTestProcessor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int> isoParentProcessId{0};
std::atomic<bool> isoSpaceToHost{true};
std::atomic<uint64_t> isoTargetMonitor{0};

namespace
{
/** What removeIsoNamesIfPluginGone() may remove. Plain storage that no destructor touches:
    a thread may use it while the process is ending. Written by open() alone, before any
    worker thread starts. */
struct PluginNames
{
    char memoryName[128] = {};
    char fifoPaths[2][PATH_MAX] = {};
    char folderPath[PATH_MAX] = {};
    int parentPidFd = -1;       // a duplicate of the context's, never closed
    bool parentMissing = false; // the plug-in's process had gone before the host looked
    std::atomic<bool> known{false};
};

PluginNames pluginNames;

bool copyName (char* destination, size_t capacity, const std::string& text) noexcept
{
    if (text.size() >= capacity)
        return false;

    std::memcpy (destination, text.c_str(), text.size() + 1);
    return true;
}

/** The id the plug-in made begins with its own process id. */
bool idBelongsTo (const std::string& instanceId, unsigned long processId)
{
    return instanceId.rfind (std::to_string (processId) + "_", 0) == 0;
}

void notePluginNames (const std::string& instanceId, const char* pipeFolderPath)
{
    if (! copyName (pluginNames.memoryName, sizeof (pluginNames.memoryName), buildIsoObjectName (instanceId, "mem")))
        return;

    // The FIFOs only inside a folder that is ours and private, as the plug-in makes it.
    const auto folderText = pipeFolderPath != nullptr ? juce::String::fromUTF8 (pipeFolderPath) : juce::String();
    if (juce::File::isAbsolutePath (folderText) && platform::PrivateFifo::isPrivateFolder (juce::File (folderText)))
    {
        const auto folderPath = juce::File (folderText).getFullPathName().toStdString();
        const bool noted = copyName (pluginNames.folderPath, sizeof (pluginNames.folderPath), folderPath) && copyName (pluginNames.fifoPaths[0], PATH_MAX, folderPath + "/" + buildIsoPipeName (instanceId, "cmd")) && copyName (pluginNames.fifoPaths[1], PATH_MAX, folderPath + "/" + buildIsoPipeName (instanceId, "reply"));
        if (! noted)
            pluginNames.folderPath[0] = 0;
    }

    pluginNames.known.store (true, std::memory_order_release);
}
} // namespace

void removeIsoNamesIfPluginGone() noexcept
{
    if (! pluginNames.known.load (std::memory_order_acquire))
        return;

    const bool gone = pluginNames.parentMissing || (pluginNames.parentPidFd >= 0 && platform::hasPidFdExited (pluginNames.parentPidFd));
    if (! gone)
        return;

    platform::SharedMemory::removeName (pluginNames.memoryName);

    if (pluginNames.folderPath[0] == 0)
        return;

    for (const auto* path : pluginNames.fifoPaths)
    {
        struct stat info
        {
        };
        if (lstat (path, &info) == 0 && S_ISFIFO (info.st_mode) && info.st_uid == geteuid())
            ::unlink (path);
    }

    ::rmdir (pluginNames.folderPath); // only once empty: nothing else of the folder goes
}

IsoHostContext::IsoHostContext() = default;

IsoHostContext::~IsoHostContext()
{
    removeIsoNamesIfPluginGone();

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
    const int pidFdError = parentPidFd < 0 ? errno : 0;

    // From here on every way out may leave the plug-in's names to us: a plug-in that died
    // while we started cannot remove them any more.
    if (idBelongsTo (id, parent))
    {
        pluginNames.parentMissing = pidFdError == ESRCH;
        pluginNames.parentPidFd = parentPidFd >= 0 ? fcntl (parentPidFd, F_DUPFD_CLOEXEC, 0) : -1;
        notePluginNames (id, pipeFolderPath);
    }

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
