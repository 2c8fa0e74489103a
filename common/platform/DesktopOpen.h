#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** True when a desktop session is reachable (DISPLAY or WAYLAND_DISPLAY set). */
bool hasDesktopSession();

/** Opens a folder or file with the desktop's default application: xdg-open, found on PATH and
    started from an argument list (never through a shell), detached so that nothing of ours
    waits for it or kills it. Without a desktop session nothing is started. Returns 0 or an
    errno (ENXIO: no session, ENOENT: no xdg-open). */
int openWithDesktop (const juce::File& target);

/** The same for a web address, handed over exactly as given: callers pass only addresses
    they have checked. */
int openUrlWithDesktop (const juce::String& url);

/** The program a name resolves to on PATH, as execvp would find it; invalid when none. */
juce::File findOnPath (const juce::String& program);
} // namespace platform
