/*
 * Starts a child with posix_spawn(), watches and signals it through a pidfd, and collects how it
 * ended. start() fills a SpawnSetup, spawns, and stores pid and pidFd; hasExited() polls that
 * pidfd, and killing and reaping check it first. getExitStatus() relies on reap(), which waits for
 * the child at most once and keeps the result in status. After a successful start() the pid stays
 * set, so one object runs one child.
 */
#include "common/platform/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform
{
namespace
{
// Owns the two posix_spawn objects for the length of start(). ready is set once both are
// initialised and before the steps that fill them, so the destructor also frees a setup that
// failed halfway.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;

    int prepare()
    {
        if (posix_spawn_file_actions_init (&actions) != 0)
            return ENOMEM;

        if (const int error = posix_spawnattr_init (&attributes); error != 0)
        {
            posix_spawn_file_actions_destroy (&actions);
            return error;
        }

        ready = true;

        // The child carries out these actions in the order they are added: 0 and 1 are opened, 2
        // becomes a copy of 1, and everything from 3 up is closed. After a failure the later steps
        // are skipped, so the first error is the one returned.
        int error = posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        if (error == 0)
            error = posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        if (error == 0)
            error = posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (error == 0)
            error = posix_spawn_file_actions_addclosefrom_np (&actions, 3);

        // A host application may block or ignore signals (SIGPIPE, SIGCHLD); ignored
        // dispositions survive exec, so the child starts from the defaults.
        sigset_t none, everything;
        sigemptyset (&none);
        sigfillset (&everything);
        // The action of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
        // reset.
        sigdelset (&everything, SIGKILL);
        sigdelset (&everything, SIGSTOP);

        if (error == 0)
            error = posix_spawnattr_setsigmask (&attributes, &none);
        if (error == 0)
            error = posix_spawnattr_setsigdefault (&attributes, &everything);
        // Without these flags posix_spawn() ignores the mask and the set of defaults stored above.
        if (error == 0)
            error = posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        return error;
    }

    ~SpawnSetup()
    {
        if (ready)
        {
            posix_spawn_file_actions_destroy (&actions);
            posix_spawnattr_destroy (&attributes);
        }
    }
};
} // namespace

int openPidFd (pid_t pid) noexcept
{
    return (int) syscall (SYS_pidfd_open, pid, 0);
}

bool hasPidFdExited (int pidFd) noexcept
{
    // No descriptor counts as ended, which is why Process::hasExited() tests pid first: a Process
    // that was never started has not exited.
    if (pidFd < 0)
        return true;

    pollfd entry{pidFd, POLLIN, 0};
    for (;;)
    {
        const int ready = poll (&entry, 1, 0);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return false;
    }
}

Process::~Process()
{
    // A child stuck in an uninterruptible call does not end even on SIGKILL: after a bounded
    // wait it is left behind (unreaped) rather than hanging the thread that lets it go.
    if (pid > 0 && ! hasExited())
    {
        kill();
        waitForExit (5000);
    }

    // Does nothing while the child still runs, so it cannot block when the wait above ran out.
    reap();

    if (pidFd >= 0)
        ::close (pidFd);
}

int Process::start (const juce::File& executable, const juce::StringArray& arguments)
{
    if (pid > 0)
        return EBUSY;

    SpawnSetup setup;
    if (const int error = setup.prepare(); error != 0)
        return error;

    const auto path = executable.getFullPathName().toStdString();
    std::vector<std::string> texts{path};
    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    // The pointers are taken only once texts is complete: adding to it may move the strings and
    // leave earlier pointers dangling. texts must also outlive the spawn.
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    pid_t child = -1;
    if (const int error = posix_spawn (&child, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ); error != 0)
        return error;

    pid = child;
    pidFd = openPidFd (child);

    if (pidFd < 0)
    {
        // Unwatchable: the child must not run unsupervised.
        const int error = errno;
        ::kill (child, SIGKILL);
        // Reaped on the spot, as no pidfd is left through which a later call could do it.
        waitpid (child, nullptr, 0);
        pid = -1;
        reaped = true;
        return error;
    }

    fcntl (pidFd, F_SETFD, FD_CLOEXEC);
    return 0;
}

bool Process::hasExited() const noexcept
{
    return pid > 0 && hasPidFdExited (pidFd);
}

bool Process::waitForExit (int timeoutMs) const noexcept
{
    if (pid <= 0)
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        const int left = timeoutMs < 0 ? -1 : (int) (deadline - juce::Time::getMillisecondCounter());
        // With a time-out of 100 from tick 1000 the deadline is 1100: at 1040 there are 60 left,
        // at 1105 the difference is -5 and one last look decides. The unsigned arithmetic holds
        // when the counter wraps.
        if (timeoutMs >= 0 && (left <= 0 || left > timeoutMs))
            return hasExited();

        pollfd entry{pidFd, POLLIN, 0};
        const int ready = poll (&entry, 1, left);

        if (ready > 0)
            return true;
        if (ready == 0 && timeoutMs >= 0)
            return hasExited();
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void Process::kill() noexcept
{
    if (pid > 0 && ! hasExited())
        syscall (SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
}

std::optional<Process::ExitStatus> Process::getExitStatus()
{
    if (! hasExited())
        return std::nullopt;

    reap();
    return status;
}

void Process::reap() noexcept
{
    // The check for an ended child keeps waitid() from blocking, since it is called without
    // WNOHANG.
    if (reaped || pid <= 0 || ! hasExited())
        return;

    // Set before the wait, so a failed one is not repeated; status then stays empty.
    reaped = true;
    siginfo_t info{};

    // Only our own, ended child is waited for, so the id cannot have been recycled yet.
    if (waitid (P_PIDFD, (id_t) pidFd, &info, WEXITED) != 0)
        return;

    ExitStatus result;
    // si_status depends on si_code: exit (3) gives exited true and code 3, a SIGKILL gives exited
    // false and code 9.
    result.exited = info.si_code == CLD_EXITED;
    result.code = info.si_status;
    status = result;
}
} // namespace platform
