#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** An exclusive advisory lock (flock) on a file of the user's own, for processes of that user
    that share a file beside it. The lock file is created with mode 0600 in a folder the user
    owns, so no other user can hold it, block it or replace it.

    The lock belongs to this object's open file: two FileLocks on the same path exclude each
    other even inside one process. Not reentrant; not thread-safe (one owner thread). */
class FileLock
{
public:
    explicit FileLock (const juce::File& lockFile);
    /** Releases the lock if held and closes the file. */
    ~FileLock();

    /** Takes the lock, waiting at most timeoutMs (0: one try). Returns 0, ETIMEDOUT when
        another holder kept it that long, or the errno of opening the file. Blocks. */
    int acquire (int timeoutMs);

    /** Gives the lock back; the file stays open for the next acquire(). */
    void release() noexcept;

    bool isHeld() const noexcept { return held; }
    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;
    int fd = -1;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
} // namespace platform
