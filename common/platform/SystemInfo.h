#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** "Linux", followed in brackets by the distribution's name (os-release) and the kernel
    release when they can be read. [any thread] */
juce::String getSystemDescription();

/** The login name of the user running this process, empty when unknown. */
juce::String getUserName();

/** The user's home folder ($HOME, else the password database), empty when unknown. */
juce::File getHomeFolder();
} // namespace platform
