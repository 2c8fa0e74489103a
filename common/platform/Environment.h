#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** The value of an environment variable, empty when it is unset. [any thread] */
juce::String getEnvironmentVariable (const char* name);

/** True when the variable is set to a non-empty value. */
bool isEnvironmentVariableSet (const char* name);
} // namespace platform
