/*
 * Checks how the user's language code is derived from LC_ALL, LC_MESSAGES and LANG, in that order,
 * and that the French test agrees with it.
 */
#include "common/platform/UserLanguage.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

using testsupport::ScopedEnvironment;

TEST (UserLanguage, TheFirstNonEmptyLocaleVariableGivesTheLanguage)
{
    struct Case
    {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    };
    // Empty values are passed over like missing ones. "FR.utf8" loses its encoding and is
    // lowercased to "fr". "C" counts as set, so it gives "en" even with fr_FR after it.
    for (const auto& c : {Case{nullptr, nullptr, "fr_FR.UTF-8", "fr"},
             Case{"", "de_DE@euro", "fr_FR", "de"},
             Case{"FR.utf8", "en_GB", nullptr, "fr"},
             Case{"C", "fr_FR", "fr_FR", "en"},
             Case{nullptr, "POSIX", nullptr, "en"},
             Case{nullptr, nullptr, nullptr, "en"},
             Case{"", "", "fr_CA", "fr"}})
    {
        SCOPED_TRACE (juce::String (c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " + (c.lang ? c.lang : "-"));
        ScopedEnvironment all ("LC_ALL", c.all), messages ("LC_MESSAGES", c.messages), lang ("LANG", c.lang);
        EXPECT_EQ (platform::getUserLanguageCode(), c.expected);
        EXPECT_EQ (platform::isUserLanguageFrench(), juce::String (c.expected) == "fr");
    }
}
