#pragma once

#include "common/IsoProtocol.h"
#include "processor/CrashGuard.h"

/** How the isolated host ends when the plug-in it runs fails: at once, with a known exit code,
    no dialog, no core file, no clean-up (whatever the fault touched is unusable anyway).
    The plug-in side only sees its host process end, and turns the instance crashed. */

/** Installs the handlers of the fault signals (exit code unhandledException) and of SIGABRT
    (exit code aborted), then the fault guard above them. Call first thing in main(). */
void installIsoHostCrashHandlers();

/** Ends the process with IsoHostExitCode::unhandledException. [any thread] Async-signal-safe. */
[[noreturn]] void terminateOnUnhandledException() noexcept;

/** Ends the process with IsoHostExitCode::aborted. [any thread] Async-signal-safe. */
[[noreturn]] void terminateOnAbort() noexcept;

/** Runs one call into the hosted plug-in inside the crash guard; a fault or an exception ends
    the host with IsoHostExitCode::unhandledException. [any thread] After the thread is
    prepared (platform::FaultGuard::prepareThread): no allocation, no lock. */
template <typename Body>
void callHosted (Body&& body)
{
    if (! callGuarded (std::forward<Body> (body)))
        terminateOnUnhandledException();
}
