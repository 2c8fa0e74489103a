#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace testsupport
{
/** This test process's own folder for scratch files (made by the test main), so that tests
    running side by side in other processes never pick the same name. */
inline juce::File scratchFolder()
{
    if (const char* own = std::getenv ("QUORVANE_TEST_SCRATCH"); own != nullptr && *own != 0)
        return juce::File (own);
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}
} // namespace testsupport
