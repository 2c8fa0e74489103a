/*
 * Checks that pinning keeps a loaded library mapped and does not count one that isn't loaded,
 * using test plug-ins opened through the plug-in host or directly with dlopen.
 */
#include "common/platform/ModulePin.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST (ModulePin, PinsOnlyLibrariesThatAreLoaded)
{
    const juce::File hang (QVTESTHANG_BUNDLE);
    EXPECT_EQ (platform::pinLoadedModules (juce::File ("/nonexistent/Nothing.vst3")), 0);

    juce::String error;
    auto plugin = testsupport::PluginHost::load (hang.getFullPathName(), error);
    ASSERT_NE (plugin, nullptr) << error;
    // The plug-in is still held here, so its library is loaded and counts as one.
    EXPECT_EQ (platform::pinLoadedModules (hang), 1);
}

TEST (ModulePin, TheModuleHoldingAnAddressStaysMappedAfterItsLastClose)
{
    // The test module that only the scanning tests load, in another process: opened and
    // closed here alone, its last close unmaps it unless it is pinned.
    const auto library = juce::File (QVTESTHANGFACTORY_BUNDLE).getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (library.size(), 1);
    const auto path = library[0].getFullPathName();
    // RTLD_NOLOAD yields a handle only for a library already mapped. Null here proves that the
    // handle opened next is the only one, without which the final check would show nothing about
    // pinning.
    ASSERT_EQ (dlopen (path.toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD), nullptr);

    void* handle = dlopen (path.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    const void* entry = dlsym (handle, "GetPluginFactory");
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (platform::pinModuleContaining (entry));
    dlclose (handle);

    void* again = dlopen (path.toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE (again, nullptr);
    if (again != nullptr)
        dlclose (again);
    EXPECT_FALSE (platform::pinModuleContaining (nullptr));
}
