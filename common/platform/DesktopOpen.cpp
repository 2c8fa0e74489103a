#include "common/platform/DesktopOpen.h"

#include "common/platform/Environment.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform
{
namespace
{
juce::File findOnPath (const char* program)
{
    juce::StringArray folders;
    folders.addTokens (getEnvironmentVariable ("PATH"), ":", {});
    for (const auto& folder : folders)
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile (program);
        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

/** Runs in the grandchild, between fork and exec: async-signal-safe calls only. */
[[noreturn]] void execDetached (const char* path, char* const* argv)
{
    const int devNull = ::open ("/dev/null", O_RDWR);
    if (devNull >= 0)
    {
        ::dup2 (devNull, 0);
        ::dup2 (devNull, 1);
        ::dup2 (devNull, 2);
    }
    // Whatever the host left open (without close-on-exec) stays with the host.
    ::syscall (SYS_close_range, 3u, ~0u, 0u);

    struct sigaction defaults
    {
    };
    defaults.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction (s, &defaults, nullptr);
    sigset_t none;
    sigemptyset (&none);
    ::sigprocmask (SIG_SETMASK, &none, nullptr);

    ::execve (path, argv, environ);
    ::_exit (127);
}
} // namespace

int openWithDesktop (const juce::String& target)
{
    if (target.isEmpty())
        return EINVAL;

    const auto opener = findOnPath ("xdg-open");
    if (opener == juce::File())
        return ENOENT;

    // Everything the children need is built before fork: after it only async-signal-safe
    // calls are allowed, the host being multi-threaded.
    const std::string path = opener.getFullPathName().toStdString();
    const std::string argument = target.toStdString();
    char* argv[] = {const_cast<char*> (path.c_str()), const_cast<char*> (argument.c_str()), nullptr};

    const pid_t middle = ::fork();
    if (middle < 0)
        return errno;

    if (middle == 0)
    {
        // The middle child leaves at once; the opener becomes init's child and is reaped there.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            execDetached (argv[0], argv);
        ::_exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    while (::waitpid (middle, &status, 0) < 0)
        if (errno != EINTR)
            return errno == ECHILD ? 0 : errno; // a host that reaps every child took it
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : ECHILD;
}

int revealInDesktop (const juce::File& file)
{
    return openWithDesktop (file.getParentDirectory().getFullPathName());
}
} // namespace platform
