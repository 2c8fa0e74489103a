#pragma once

#include "common/platform/Process.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

namespace testsupport
{
inline juce::File findProgram (const char* name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        if (juce::File::isAbsolutePath (folder) && juce::File (folder).getChildFile (name).existsAsFile())
            return juce::File (folder).getChildFile (name);
    return {};
}

/** Polls without the message loop; true when the condition held in time. */
inline bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; ! condition(); waited += 20)
    {
        if (waited >= timeoutMs)
            return false;
        usleep (20 * 1000);
    }
    return true;
}

/** A display server of the test's own. The tests run in parallel on one shared display,
    where the keyboard focus, the pointer and a window manager are everybody's: a test that
    drives them goes here, and changes nothing for the others. name stays empty when no
    server could be started. Its clients must be gone before it. */
struct PrivateDisplay
{
    PrivateDisplay()
    {
        const auto server = findProgram ("Xvfb");
        if (! server.existsAsFile())
            return;
        for (int n = 300 + (int) (getpid() % 300), tries = 0; tries < 20 && name.isEmpty(); ++n, ++tries)
        {
            if (isTaken (n))
                continue;
            const auto candidate = ":" + juce::String (n);
            // Without -noreset the server starts over when its last client leaves (the probe
            // below is one), and refuses connections meanwhile.
            auto p = std::make_unique<platform::Process>();
            if (p->start (server, { candidate, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset" }) != 0)
                return;
            // Tests started together pick nearby numbers: the server is ours only once the
            // number's lock file names our process, else another test's server would answer.
            const auto lock = juce::File ("/tmp/.X" + juce::String (n) + "-lock");
            const bool up = waitFor ([&] {
                if (p->hasExited())
                    return true;
                if (lock.loadFileAsString().trim().getIntValue() != (int) p->getPid())
                    return false;
                Display* d = XOpenDisplay (candidate.toRawUTF8());
                if (d != nullptr)
                    XCloseDisplay (d);
                return d != nullptr;
            }, 5000);
            if (up && ! p->hasExited())
            {
                name = candidate;
                process = std::move (p);
            }
        }
    }

    ~PrivateDisplay()
    {
        // Ended as a server expects, it removes its lock file and socket; killed, it would
        // leave them behind, and such numbers would add up until none were free.
        if (process != nullptr && ! process->hasExited())
        {
            ::kill (process->getPid(), SIGTERM);
            process->waitForExit (3000);
        }
    }

    /** Taken while its lock file names a live process; the server takes over a stale lock. */
    static bool isTaken (int n)
    {
        const auto lock = juce::File ("/tmp/.X" + juce::String (n) + "-lock");
        if (! lock.exists())
            return false;
        const int owner = lock.loadFileAsString().trim().getIntValue();
        return owner <= 0 || ::kill (owner, 0) == 0 || errno == EPERM;
    }

    std::unique_ptr<platform::Process> process;
    juce::String name;
};
} // namespace testsupport
