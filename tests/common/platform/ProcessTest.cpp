/*
 * Runs real child programs to pin down how platform::Process starts, waits for, reports on and
 * ends a child, and how platform::ProcessWatcher announces that end. Both report a failed start as
 * an errno value, with 0 for success. A test starts a child, waits with a limit in milliseconds,
 * and only then reads the exit status, which stays empty while the child runs. The watcher tests
 * count callbacks in an atomic, so they can tell one call from none or two.
 */
#include "common/platform/Process.h"
#include "common/platform/ProcessWatcher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const juce::File shell ("/bin/sh");

// Gives nullopt both for a failed start and for a child still running after ten seconds, so
// callers assert has_value() before they read the code. The Process is local: a child that
// overruns is ended when it goes out of scope.
std::optional<platform::Process::ExitStatus> runToEnd (const juce::StringArray& arguments)
{
    platform::Process process;
    if (process.start (shell, arguments) != 0 || ! process.waitForExit (10000))
        return std::nullopt;
    return process.getExitStatus();
}
} // namespace

TEST (Process, ReportsTheExitCodeOrTheSignal)
{
    const auto seven = runToEnd ({"-c", "exit 7"});
    ASSERT_TRUE (seven.has_value());
    EXPECT_TRUE (seven->exited);
    EXPECT_EQ (seven->code, 7);

    // Linux keeps 8 bits.
    const auto wrapped = runToEnd ({"-c", "exit 465"});
    ASSERT_TRUE (wrapped.has_value());
    // 465 is 256 + 209, so the parent sees 209.
    EXPECT_EQ (wrapped->code, 465 & 0xff);

    platform::Process sleeper;
    ASSERT_EQ (sleeper.start (shell, {"-c", "sleep 30"}), 0);
    // 50 ms against a 30 second sleep has to time out, and the status must then be empty rather
    // than a default that looks like a clean exit.
    EXPECT_FALSE (sleeper.waitForExit (50));
    EXPECT_FALSE (sleeper.getExitStatus().has_value());
    sleeper.kill();
    ASSERT_TRUE (sleeper.waitForExit (5000));
    const auto killed = sleeper.getExitStatus();
    ASSERT_TRUE (killed.has_value());
    EXPECT_FALSE (killed->exited);
    EXPECT_EQ (killed->signalNumber(), SIGKILL);

    platform::Process missing;
    // The failure comes back from start() itself, not later as an exit code of a child that could
    // not run the program.
    EXPECT_EQ (missing.start (juce::File ("/nonexistent/program"), {}), ENOENT);
}

TEST (Process, ArgumentsReachTheChildUntouchedByAnyShell)
{
    const juce::String tricky = "a b; exit 3 $(false) 'q' \"dq\"";
    // After -c and the script, "x" becomes $0 and the two copies become $1 and $2. Had a space
    // split a copy, $# would no longer be 2; had quotes or $(false) been interpreted, the child
    // would still have to receive exactly two equal words to exit 0.
    const auto status = runToEnd ({"-c", "[ \"$1\" = \"$2\" ] && [ $# -eq 2 ]", "x", tricky, tricky});
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (status->code, 0);
}

TEST (Process, ChildInheritsNoDescriptorAndNoSignalSetup)
{
    // A descriptor the host application forgot to mark close-on-exec.
    const int leaked = open ("/dev/null", O_RDONLY);
    // The child has 0, 1 and 2 open on /dev/null, so a number below 3 would exist there anyway and
    // the first check below could not tell a leak.
    ASSERT_GE (leaked, 3);

    // A blocked and an ignored signal in the parent.
    sigset_t blocked, previousMask;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGUSR1);
    // A signal mask and ignored signals survive exec, so both are set before any child starts;
    // start() has to undo them for the child.
    pthread_sigmask (SIG_BLOCK, &blocked, &previousMask);
    const auto previousUsr2 = signal (SIGUSR2, SIG_IGN);

    // Each check is the spawned program itself looking at its own /proc entry: no shell in
    // between to change what it inherited.
    const juce::File test ("/usr/bin/test"), grep ("/bin/grep");
    // The grep patterns want the last eight hex digits of the mask to be 0 or 8, then seven zeros:
    // only bit 31 may be set. A mask of 00000200, with bit 9 set, would not match, and grep would
    // exit with 1.
    const std::pair<juce::File, juce::StringArray> checks[] = {
        {test, {"!", "-e", "/proc/self/fd/" + juce::String (leaked)}},
        {test, {"/proc/self/fd/0", "-ef", "/dev/null"}},
        {test, {"/proc/self/fd/1", "-ef", "/dev/null"}},
        {test, {"/proc/self/fd/2", "-ef", "/dev/null"}},
        {test, {"!", "-e", "/proc/self/fd/3"}},
        // Signals 1 to 31 (bits 0 to 30): the real-time ones above are the C library's own.
        {grep, {"-Eq", "^SigBlk:[[:space:]]*[0-9a-f]*[08]0{7}$", "/proc/self/status"}},
        {grep, {"-Eq", "^SigIgn:[[:space:]]*[0-9a-f]*[08]0{7}$", "/proc/self/status"}},
    };

    for (const auto& [program, arguments] : checks)
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        platform::Process child;
        ASSERT_EQ (child.start (program, arguments), 0);
        ASSERT_TRUE (child.waitForExit (10000));
        const auto status = child.getExitStatus();
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (status->code, 0);
    }

    signal (SIGUSR2, previousUsr2);
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    close (leaked);
}

TEST (Process, AnEndedChildIsSeenEndedBeforeItIsReaped)
{
    platform::Process child;
    ASSERT_EQ (child.start (shell, {"-c", "exit 0"}), 0);
    // The wait must notice the end without reaping the child. Once reaped, its pid would be free
    // and the kill() below would fail.
    ASSERT_TRUE (child.waitForExit (5000));

    // A zombie: kill (pid, 0) still finds it, the pidfd does not.
    EXPECT_EQ (kill (child.getPid(), 0), 0);
    EXPECT_TRUE (child.hasExited());
    EXPECT_TRUE (platform::hasPidFdExited (child.getPidFd()));
}

TEST (Process, OwnerGoingAwayEndsTheChild)
{
    // Kept outside the block because the Process object is gone by the time the pid is checked.
    pid_t pid = 0;
    {
        platform::Process child;
        ASSERT_EQ (child.start (shell, {"-c", "sleep 30"}), 0);
        pid = child.getPid();
    }
    // A child that was killed but not reaped would still be found here, so ESRCH shows that the
    // destructor does both.
    EXPECT_EQ (kill (pid, 0), -1);
    EXPECT_EQ (errno, ESRCH);
}

TEST (ProcessWatcher, CallsOnceWhenTheProcessEnds)
{
    // By pid, or through the child's own pidfd (which a recycled pid cannot fool).
    for (const bool byPidFd : {false, true})
    {
        SCOPED_TRACE (byPidFd ? "pidfd" : "pid");
        platform::Process child;
        ASSERT_EQ (child.start (shell, {"-c", "sleep 30"}), 0);

        // Declared before the watcher and so destroyed after it: the callback holds a reference to
        // this counter.
        std::atomic<int> calls{0};
        platform::ProcessWatcher watcher;
        const auto onExit = [&]
        { calls.fetch_add (1); };
        // A pid and a descriptor are both plain integers, so the PidFd wrapper is what selects the
        // second overload.
        ASSERT_EQ (byPidFd ? watcher.start (platform::ProcessWatcher::PidFd{child.getPidFd()}, onExit) : watcher.start (child.getPid(), onExit), 0);

        juce::Thread::sleep (50);
        EXPECT_EQ (calls.load(), 0);

        child.kill();
        // Polls for up to 500 x 10 ms, five seconds, and leaves as soon as the call arrives.
        for (int i = 0; i < 500 && calls.load() == 0; ++i)
            juce::Thread::sleep (10);
        EXPECT_EQ (calls.load(), 1);

        watcher.stop();
        EXPECT_EQ (calls.load(), 1);
        // The watcher closed its own duplicate only.
        EXPECT_TRUE (child.hasExited());
    }

    platform::ProcessWatcher none;
    // A default PidFd holds no open descriptor, and start() says so at once instead of leaving a
    // watcher that would never call.
    EXPECT_EQ (none.start (platform::ProcessWatcher::PidFd{}, [] {}), EBADF);
}

TEST (ProcessWatcher, StoppingFirstMeansNoCall)
{
    platform::Process child;
    ASSERT_EQ (child.start (shell, {"-c", "sleep 30"}), 0);

    std::atomic<int> calls{0};
    {
        // The scope ends while the child still sleeps, so the destructor alone has to stop the
        // watch before the kill below.
        platform::ProcessWatcher watcher;
        ASSERT_EQ (watcher.start (child.getPid(), [&]
                       { calls.fetch_add (1); }),
            0);
    }
    child.kill();
    child.waitForExit (5000);
    // Leaves time for a late call to show up; checking at once could miss it.
    juce::Thread::sleep (50);
    EXPECT_EQ (calls.load(), 0);

    platform::ProcessWatcher nobody;
    EXPECT_EQ (nobody.start (0x7ffffff0, [] {}), ESRCH);
}
