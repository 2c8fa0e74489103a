#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Keeps the already-loaded shared libraries of a plug-in file (a ".vst3" bundle or a
    library) mapped until the process ends. An instance that is abandoned, never deleted,
    may still have threads running in its code: unloading its module would crash them.
    Returns the number of libraries pinned. [message thread] */
int pinLoadedModules (const juce::File& pluginFile);

/** Keeps the shared library that holds this address mapped until the process ends: for a
    thread of our own that must be left running in our code. True when pinned. [any thread] */
bool pinModuleContaining (const void* address);
} // namespace platform
