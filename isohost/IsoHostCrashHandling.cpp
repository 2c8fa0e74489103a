#include "isohost/IsoHostCrashHandling.h"

#include "common/platform/FaultGuard.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace
{
void onFaultSignal (int)
{
    terminateOnUnhandledException();
}

void onAbortSignal (int)
{
    terminateOnAbort();
}

void install (int signalNumber, void (*handler) (int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    sigaction (signalNumber, &action, nullptr);
}
} // namespace

void terminateOnUnhandledException() noexcept
{
    _exit ((int) IsoHostExitCode::unhandledException);
}

void terminateOnAbort() noexcept
{
    _exit ((int) IsoHostExitCode::aborted);
}

void installIsoHostCrashHandlers()
{
    // Ours first: the fault guard keeps them as the handlers it passes unguarded faults to
    // (a plug-in's own thread that crashes, say).
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        install (signalNumber, onFaultSignal);

    install (SIGABRT, onAbortSignal);

    // Writing a reply to a plug-in that has gone must fail, not end the host.
    signal (SIGPIPE, SIG_IGN);

    platform::FaultGuard::installHandlers();
    platform::FaultGuard::prepareThread();
}
