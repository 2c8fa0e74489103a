/*
 * Derives the language from the locale variables of the environment alone, and answers the French
 * test from that same code.
 */
#include "common/platform/UserLanguage.h"

#include "common/platform/Environment.h"

namespace platform
{
juce::String getUserLanguageCode()
{
    juce::String value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        value = getEnvironmentVariable (name);
        if (value.isNotEmpty())
            break;
    }

    const int cut = value.indexOfAnyOf ("_.@");
    // "fr_CA.UTF-8" gives "fr"; "C.UTF-8" gives "c", which becomes "en".
    const auto language = (cut >= 0 ? value.substring (0, cut) : value).trim().toLowerCase();
    if (language.isEmpty() || language == "c" || language == "posix")
        return "en";
    return language;
}

bool isUserLanguageFrench()
{
    return getUserLanguageCode().startsWith ("fr");
}
} // namespace platform
