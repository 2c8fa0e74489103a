#include "common/platform/ModulePin.h"

#include <dlfcn.h>

namespace platform
{
int pinLoadedModules (const juce::File& pluginFile)
{
    juce::Array<juce::File> libraries;
    if (pluginFile.isDirectory())
        libraries = pluginFile.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    else if (pluginFile.existsAsFile())
        libraries.add (pluginFile);

    int pinned = 0;
    for (const auto& library : libraries)
    {
        // RTLD_NOLOAD: only a library that is already mapped; RTLD_NODELETE: never unmapped.
        if (void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
        {
            ++pinned;
            dlclose (handle); // drops our reference only; the mapping stays for good
        }
    }
    return pinned;
}

bool pinModuleContaining (const void* address)
{
    Dl_info info{};
    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    void* handle = dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr)
        return false;
    dlclose (handle);
    return true;
}
} // namespace platform
