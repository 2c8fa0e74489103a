// A VST3 module whose factory never comes back: whoever loads it to list its plug-ins (a
// scan) hangs inside GetPluginFactory for good. Written by hand, without JUCE or the SDK, so
// that nothing runs before the hang but the module's own entry.

#include <unistd.h>

#define QV_EXPORT extern "C" __attribute__ ((visibility ("default")))

QV_EXPORT bool ModuleEntry (void*)
{
    return true;
}

QV_EXPORT bool ModuleExit()
{
    return true;
}

QV_EXPORT void* GetPluginFactory()
{
    for (;;)
        pause();
}
