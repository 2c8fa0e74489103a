#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** The user's language as a lower-case ISO 639 code ("fr", "en", ...), read from LC_ALL,
    LC_MESSAGES and LANG (the first that is not empty), cut at "_", "." or "@"; "C", "POSIX"
    or nothing read as "en". Never touches the process locale, which belongs to the host.
    [any thread] */
juce::String getUserLanguageCode();

/** True when the user's language is French. */
bool isUserLanguageFrench();
} // namespace platform
