#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace platform
{
/** A child process started directly from an argument list (no shell), watched through a
    pidfd so that an ended child is seen as ended even before anyone reaps it, and signalled
    through that pidfd so that a recycled process id is never hit.

    The child gets /dev/null as its standard input, output and error, no other descriptor of
    ours (whatever the host application left without close-on-exec included), an empty signal
    mask and the default action for every signal, whatever the parent had set up.

    Destroying a Process whose child still runs kills the child and reaps it: a child never
    outlives its owner by accident. Not thread-safe, except hasExited(). */
class Process
{
public:
    /** How the child ended. */
    struct ExitStatus
    {
        bool exited = false; // ended through exit(): code holds its 8-bit status
        int code = 0;        // the exit status, or the signal that ended it
        int signalNumber() const noexcept { return exited ? 0 : code; }
    };

    Process() = default;
    /** Kills a child still running and reaps it; waits at most 5 s for it to end. */
    ~Process();

    /** Starts executable with the given arguments (argv[1] onwards). Returns 0 or an errno. */
    int start (const juce::File& executable, const juce::StringArray& arguments);

    bool isStarted() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }

    /** The pidfd: readable once the child has ended. */
    int getPidFd() const noexcept { return pidFd; }

    /** [any thread] True once the child has ended (one poll() of the pidfd). */
    bool hasExited() const noexcept;

    /** Waits up to timeoutMs for the child to end (negative: for ever); true when it has. */
    bool waitForExit (int timeoutMs) const noexcept;

    /** Ends the child at once (SIGKILL). A killed child has no exit code: its status reports
        the signal instead. */
    void kill() noexcept;

    /** How the child ended, once it has; nullopt while it runs, or when someone else (a host
        application that reaps every child) took the status first. Reaps the child. */
    std::optional<ExitStatus> getExitStatus();

private:
    void reap() noexcept;

    pid_t pid = -1;
    int pidFd = -1;
    bool reaped = false;
    std::optional<ExitStatus> status;

    JUCE_DECLARE_NON_COPYABLE (Process)
};

/** [any thread] A pidfd for any process of this user (-1 with errno on failure). */
int openPidFd (pid_t pid) noexcept;

/** [any thread] True when the pidfd's process has ended; no waiting. */
bool hasPidFdExited (int pidFd) noexcept;
} // namespace platform
