#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Hands a web address or a file to the desktop's opener (xdg-open, found on PATH), started
    from an argument list, never through a shell, so nothing in the text is ever interpreted.
    The opener runs detached (it may wait for the browser it starts): nothing waits for it,
    and it leaves no zombie. Returns 0 or an errno. [message thread] */
int openWithDesktop (const juce::String& target);

/** The same for the folder that holds file (the closest thing to showing it selected). */
int revealInDesktop (const juce::File& file);
} // namespace platform
