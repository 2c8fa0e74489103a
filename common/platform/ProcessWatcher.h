#pragma once

#include <functional>
#include <sys/types.h>
#include <thread>

namespace platform
{
/** Calls a function once, on a thread of its own, when a process ends. It watches a pidfd,
    so a process that has ended counts as ended even while it is an unreaped zombie (which
    kill (pid, 0) would still report as alive).

    The function runs on the watcher's thread: keep it short and safe from any thread. It is
    not called when the watcher is stopped first. */
class ProcessWatcher
{
public:
    ProcessWatcher() = default;
    ~ProcessWatcher();

    /** Starts watching pid (any process of this user). Returns 0, or an errno when the process
        cannot be watched (ESRCH: there is no such process). */
    int start (pid_t pid, std::function<void()> onExit);

    /** A pidfd that the caller keeps (the watcher watches its own duplicate). */
    struct PidFd
    {
        int fd = -1;
    };

    /** Starts watching the process of a pidfd already held, such as a child's or one opened
        while the process was known to be the right one: unlike a bare pid, it cannot have
        been recycled for another process meanwhile. Returns 0 or an errno. */
    int start (PidFd pidFd, std::function<void()> onExit);

    /** Stops watching and joins the thread; the function is not called afterwards unless it
        is already running, in which case stop() waits for it. Never call it from onExit. */
    void stop();

    bool isWatching() const noexcept { return thread.joinable(); }

private:
    void run();
    int adopt (int fd, std::function<void()> onExit);

    std::thread thread;
    std::function<void()> callback;
    int pidFd = -1;
    int stopFd = -1;

    ProcessWatcher (const ProcessWatcher&) = delete;
    ProcessWatcher& operator= (const ProcessWatcher&) = delete;
};
} // namespace platform
