#include "common/IsoProtocol.h"
#include "common/platform/ProcessWatcher.h"
#include "common/platform/ThreadPriority.h"
#include "common/platform/XErrorHandling.h"
#include "isohost/AudioLoop.h"
#include "isohost/ControlLoop.h"
#include "isohost/IsoHostContext.h"
#include "isohost/IsoHostCrashHandling.h"
#include "isohost/ScanMode.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

// VelmorQuil_isohost runs one hosted plug-in for a Quorvane instance, in a process of its
// own, or scans one plug-in file:
//     VelmorQuil_isohost <instance id> <plug-in process id> <pipe folder>
//     VelmorQuil_isohost --scan <request file> <result file>
// It exits with an IsoHostExitCode, and writes one line to stderr when that is not normal.

namespace juce
{
// One round of the message loop: what runDispatchLoop repeats (JUCE's Linux event loop).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Once the plug-in's process has gone, the host has this long to shut down in order before
    it leaves regardless: a hung message thread (a plug-in stuck in its editor, say) must not
    keep an orphan alive. */
constexpr int orphanExitDeadlineMs = 3000;

int leave (IsoHostExitCode code, const char* why)
{
    if (code != IsoHostExitCode::normal)
        std::fprintf (stderr, "VelmorQuil_isohost: %s (exit code %d)\n", why, (int) code);

    return (int) code;
}

void onParentGone (IsoHostContext& context)
{
    context.requestQuit();
    context.reqEvent.set();

    const auto leaveAfterTheDeadline = []
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (orphanExitDeadlineMs));
        removeIsoNamesIfPluginGone();
        _exit ((int) IsoHostExitCode::normal);
    };

    try
    {
        std::thread (leaveAfterTheDeadline).detach();
    }
    catch (...)
    {
        // No thread for the deadline: the orderly shutdown is all there is.
    }
}

/** The framework's message loop, one round at a time, with the replaced plug-ins deleted
    between two rounds: a round may still call into what a message of that round deleted. */
void runMessageLoop (IsoHostContext& context)
{
    while (! context.quitRequested.load())
    {
        juce::dispatchNextMessageOnSystemQueue (false);
        context.deleteRetiredPlugins();
    }
}

int hostMain (int argc, char** argv)
{
    if (argc < 3)
        return leave (IsoHostExitCode::missingArguments, "missing arguments");

    installIsoHostCrashHandlers();
    // The hosted plug-in's editor window may meet a bare display server.
    platform::prepareXlibForConsoleProgram();

    if (argc > 3 && std::strcmp (argv[1], "--scan") == 0)
    {
        const int code = runScan (argc, argv);
        return leave ((IsoHostExitCode) code, "scan failed");
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    IsoHostContext context;
    if (const auto opened = context.open (argv[1], argv[2], argc > 3 ? argv[3] : nullptr); opened != IsoHostExitCode::normal)
        return leave (opened, opened == IsoHostExitCode::sharedObjectsMissing ? "plug-in objects not found" : "cannot connect to the plug-in");

    // As high in the normal class as this user may go; the threads started below inherit it,
    // and the audio thread then takes on the plug-in's audio thread's class.
    platform::raiseCallingThread ({});

    auto audio = std::make_unique<AudioLoop> (context);
    auto control = std::make_unique<ControlLoop> (context);
    audio->startThread (juce::Thread::Priority::highest);
    control->startThread();

    const auto parentGone = [&context]
    { onParentGone (context); };

    platform::ProcessWatcher parentWatcher;
    if (parentWatcher.start (platform::ProcessWatcher::PidFd{context.parentPidFd}, parentGone) != 0)
        parentGone();

    context.readyEvent.set();

    runMessageLoop (context);

    context.quitRequested = true;
    context.reqEvent.set();

    // A worker stuck inside the hosted plug-in cannot be stopped safely (killing a thread
    // would leave the plug-in half-way): the process leaves as it is instead.
    audio->signalThreadShouldExit();
    control->signalThreadShouldExit();
    if (! audio->waitForThreadToExit (2000) || ! control->waitForThreadToExit (2000))
    {
        removeIsoNamesIfPluginGone();
        _exit ((int) IsoHostExitCode::normal);
    }

    parentWatcher.stop();

    context.deletePlugin();

    audio.reset();
    control.reset();
    context.commandPipe.close();
    context.replyPipe.close();
    return (int) IsoHostExitCode::normal;
}
} // namespace

int main (int argc, char** argv)
{
    return hostMain (argc, argv);
}
