/*
 * Reads environment variables afresh on each call, taking their bytes as UTF-8.
 */
#include "common/platform/Environment.h"

#include <cstdlib>

namespace platform
{
juce::String getEnvironmentVariable (const char* name)
{
    if (const char* value = std::getenv (name))
        return juce::String::fromUTF8 (value);

    return {};
}

bool isEnvironmentVariableSet (const char* name)
{
    const char* value = std::getenv (name);
    // Null must be ruled out before the first character is read; "DISPLAY=" gives false.
    return value != nullptr && *value != 0;
}
} // namespace platform
