#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
// The tests never touch the user's own settings: every run gets fresh per-user folders.
void useScratchUserFolders()
{
    // No test reaches the real update server; the update tests point the check elsewhere.
    setenv ("QUORVANE_NO_UPDATE_CHECK", "1", 0);

    // Death-test children inherit the parent's folders.
    if (std::getenv ("QUORVANE_TEST_KEEP_HOME") != nullptr || std::getenv ("QUORVANE_TEST_SCRATCH") != nullptr)
        return;

    char pattern[] = "/tmp/quorvane-tests-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
        return;

    const juce::File root (pattern);
    root.getChildFile ("config").createDirectory();
    root.getChildFile ("home").createDirectory();
    setenv ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    setenv ("QUORVANE_TEST_SCRATCH", pattern, 1);
}
} // namespace

// Every test runs with JUCE initialised on the main thread, which is the message thread,
// as in a DAW that loads the plug-in.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const bool ownsScratch = std::getenv ("QUORVANE_TEST_SCRATCH") == nullptr;
    useScratchUserFolders();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (ownsScratch)
        if (const char* scratch = std::getenv ("QUORVANE_TEST_SCRATCH"))
            juce::File (scratch).deleteRecursively();

    return result;
}
