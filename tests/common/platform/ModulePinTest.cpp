#include "common/platform/ModulePin.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

TEST (ModulePin, PinsOnlyLibrariesThatAreLoaded)
{
    const juce::File hang (QVTESTHANG_BUNDLE);
    EXPECT_EQ (platform::pinLoadedModules (juce::File ("/nonexistent/Nothing.vst3")), 0);

    juce::String error;
    auto plugin = testsupport::PluginHost::load (hang.getFullPathName(), error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (platform::pinLoadedModules (hang), 1);
}
