#include "common/platform/DesktopOpen.h"

#include "common/platform/Environment.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform
{
bool hasDesktopSession()
{
    return isEnvironmentVariableSet ("DISPLAY") || isEnvironmentVariableSet ("WAYLAND_DISPLAY");
}

juce::File findOnPath (const juce::String& program)
{
    for (const auto& folder : juce::StringArray::fromTokens (getEnvironmentVariable ("PATH"), ":", ""))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile (program);
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace
{
int startOpener (const juce::String& target)
{
    if (! hasDesktopSession())
        return ENXIO;

    const auto program = findOnPath ("xdg-open");
    if (program == juce::File())
        return ENOENT;

    // Everything the children need is prepared before forking: between fork and exec only
    // async-signal-safe calls are made, since the host application runs other threads.
    const std::string path = program.getFullPathName().toStdString();
    const std::string argument = target.toStdString();
    char* const argv[] = {const_cast<char*> (path.c_str()), const_cast<char*> (argument.c_str()), nullptr};

    // Two forks: the grandchild runs xdg-open and is adopted by init, so it never lingers as
    // our zombie and never depends on our lifetime.
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0)
    {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            const int null = ::open ("/dev/null", O_RDWR);
            if (null >= 0)
            {
                ::dup2 (null, 0);
                ::dup2 (null, 1);
                ::dup2 (null, 2);
            }
            ::syscall (SYS_close_range, 3U, ~0U, 0U);
            sigset_t none;
            ::sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::signal (SIGPIPE, SIG_DFL);
            ::execv (path.c_str(), argv);
            ::_exit (127);
        }
        ::_exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return errno;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : ECHILD;
}
} // namespace

int openWithDesktop (const juce::File& target)
{
    return startOpener (target.getFullPathName());
}

int openUrlWithDesktop (const juce::String& url)
{
    return url.isEmpty() ? EINVAL : startOpener (url);
}
} // namespace platform
