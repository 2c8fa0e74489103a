/*
 * Waits on a background thread for one of two descriptors: a process's pidfd, or an eventfd that
 * stop() writes to. Both start() overloads end any earlier watch, get a pidfd of their own and
 * pass it to adopt(), which stores the callback and launches run(). The thread reads these members
 * without a lock, so they are set before it starts and changed only after it is joined.
 */
#include "common/platform/ProcessWatcher.h"

#include "common/platform/Process.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform
{
ProcessWatcher::~ProcessWatcher()
{
    stop();
}

int ProcessWatcher::start (pid_t pid, std::function<void()> onExit)
{
    stop();

    if (pid <= 0)
        return ESRCH;

    const int fd = openPidFd (pid);
    if (fd < 0)
        return errno;
    return adopt (fd, std::move (onExit));
}

int ProcessWatcher::start (PidFd existing, std::function<void()> onExit)
{
    stop();

    if (existing.fd < 0)
        return EBADF;

    const int fd = fcntl (existing.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    return adopt (fd, std::move (onExit));
}

int ProcessWatcher::adopt (int fd, std::function<void()> onExit)
{
    pidFd = fd;

    stopFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0)
    {
        const int error = errno;
        ::close (pidFd);
        pidFd = -1;
        return error;
    }

    callback = std::move (onExit);

    try
    {
        thread = std::thread ([this]
            { run(); });
    }
    catch (...)
    {
        ::close (pidFd);
        ::close (stopFd);
        pidFd = stopFd = -1;
        return EAGAIN;
    }

    return 0;
}

void ProcessWatcher::stop()
{
    // A thread whose run() has returned is still joinable and needs the join too; destroying a
    // joinable std::thread would terminate the program.
    if (thread.joinable())
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (stopFd, &one, sizeof (one));
        thread.join();
    }

    if (pidFd >= 0)
        ::close (pidFd);
    if (stopFd >= 0)
        ::close (stopFd);

    pidFd = stopFd = -1;
    callback = nullptr;
}

void ProcessWatcher::run()
{
    for (;;)
    {
        pollfd entries[2]{{pidFd, POLLIN, 0}, {stopFd, POLLIN, 0}};

        if (poll (entries, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }

        // Tested before the pidfd, so when both are ready the stop wins and the callback is not
        // called.
        if (entries[1].revents != 0)
            return;

        if (entries[0].revents != 0)
        {
            if (callback)
                callback();
            return;
        }
    }
}
} // namespace platform
