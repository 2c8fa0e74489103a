/*
 * Takes and gives back an exclusive flock() on a file that is opened lazily. The first acquire()
 * creates and opens the file, later calls reuse the same descriptor, and release() drops only the
 * lock. The destructor unlocks before it closes.
 */
#include "common/platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform
{
FileLock::FileLock (const juce::File& lockFile)
    : file (lockFile)
{
}

FileLock::~FileLock()
{
    release();
    if (fd >= 0)
        ::close (fd);
}

int FileLock::acquire (int timeoutMs)
{
    if (held)
        return 0;

    if (fd < 0)
    {
        // The folder may not exist yet before the first save; a symbolic link planted in
        // its place is not followed.
        file.getParentDirectory().createDirectory();
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return errno;
    }

    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            held = true;
            return 0;
        }

        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno;

        // Tested after a try, so a time-out of 0 still makes one attempt. The unsigned subtraction
        // gives the right age even when the millisecond counter wraps.
        if ((int) (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
            return ETIMEDOUT;

        juce::Thread::sleep (2);
    }
}

void FileLock::release() noexcept
{
    if (held && fd >= 0)
        ::flock (fd, LOCK_UN);
    held = false;
}
} // namespace platform
