/*
 * Checks the exact text that the formatting functions give for levels, level changes, frequencies
 * and plain fixed-point numbers. Most tests run a table of inputs, many of them chosen on either
 * side of a rounding or switching point, and compare whole strings. The last test repeats a few
 * conversions while LC_NUMERIC is French, and is skipped when that locale can be neither found nor
 * made. The locale and LOCPATH belong to the whole process, so a guard object changes them for
 * that test alone and restores them when it leaves scope.
 */
#include "editor/Formatters.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
const juce::String infinityDb = juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e dB");
const juce::String infinity = juce::String::fromUTF8 ("\xe2\x88\x92\xe2\x88\x9e");

struct DecibelCase
{
    float dB;
    const char* text; // nullptr: the infinity text
};

TEST (Formatters, DecibelsHaveOneDecimalAndASignAboveZero)
{
    // The plus sign depends on the rounded value: 0.049 rounds to "0.0" and gets none, while 0.05
    // rounds up to "+0.1". The switch to the infinity text depends on the value before rounding:
    // -98.99 still prints as "-99.0 dB", and only -99.0 itself and lower change over.
    const DecibelCase cases[] = {
        {3.14f, "+3.1 dB"},
        {0.049f, "0.0 dB"},
        {0.05f, "+0.1 dB"},
        {0.0f, "0.0 dB"},
        {-0.04f, "-0.0 dB"},
        {-12.35f, "-12.4 dB"},
        {12.4f, "+12.4 dB"},
        {24.0f, "+24.0 dB"},
        {-98.96f, "-99.0 dB"},
        {-98.99f, "-99.0 dB"},
        {-99.0f, nullptr},
        {-120.0f, nullptr},
        {-std::numeric_limits<float>::infinity(), nullptr},
        {std::numeric_limits<float>::infinity(), nullptr},
        {std::numeric_limits<float>::quiet_NaN(), nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dB);
        EXPECT_EQ (formatDecibels (c.dB), c.text != nullptr ? juce::String (c.text) : infinityDb);
    }
}

TEST (Formatters, LevelChangeNeverShowsAMinusZero)
{
    // Here -0.04 must give "0.0", whereas formatDecibels keeps the sign and gives "-0.0 dB". The
    // flag adds a plus to positive results only, so it has no effect on -0.05 or on a value that
    // rounds to zero.
    const struct
    {
        double dB;
        bool plus;
        const char* text;
    } cases[] = {
        {-0.04, true, "0.0"},
        {0.04, true, "0.0"},
        {-0.049, false, "0.0"},
        {0.05, true, "+0.1"},
        {0.05, false, "0.1"},
        {-0.05, true, "-0.1"},
        {-3.26, false, "-3.3"},
        {12.34, true, "+12.3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dB);
        EXPECT_EQ (formatLevelChange (c.dB, c.plus), juce::String (c.text));
    }
}

TEST (Formatters, InfinityTextUsesTheMinusAndInfinitySigns)
{
    const auto text = formatDecibels (-150.0f);
    // Five characters, not bytes: the two signs, a space, "d" and "B". The assertion stops the
    // test before the indexing below if the text is shorter.
    ASSERT_EQ (text.length(), 5);
    EXPECT_EQ (text[0], (juce::juce_wchar) 0x2212);
    EXPECT_EQ (text[1], (juce::juce_wchar) 0x221e);
    // Numbers keep the ASCII hyphen-minus.
    EXPECT_EQ (formatDecibels (-3.0f)[0], (juce::juce_wchar) '-');
}

TEST (Formatters, LevelValueIsTheNumberPartAndTreatsNonFiniteAsSilence)
{
    EXPECT_EQ (formatLevelValue (-18.04f), "-18.0");
    EXPECT_EQ (formatLevelValue (3.0f), "3.0"); // no sign: the readouts show none
    EXPECT_EQ (formatLevelValue (-99.0f), infinity);
    EXPECT_EQ (formatLevelValue (std::numeric_limits<float>::quiet_NaN()), infinity);
    EXPECT_EQ (formatLevelValue (std::numeric_limits<float>::infinity()), infinity);
    EXPECT_FALSE (formatDecibels (std::numeric_limits<float>::quiet_NaN()).containsIgnoreCase ("nan"));
}

TEST (Formatters, FixedNotationMatchesTheCLibrary)
{
    // These include values that a multiply-and-round shortcut tends to get wrong: 0.25 is an exact
    // tie at one decimal, 2.675 is stored slightly below its written value, and -0.0 and -0.04
    // keep their minus sign when they print as zero.
    const double values[] = {0.0, -0.0, 0.05, 0.15, 0.25, 2.675, -1.005, 1234.5678, -0.04, 1e-9, 99999.95, 1.0e15};
    for (const auto v : values)
    {
        for (const int decimals : {0, 1, 2, 3})
        {
            char expected[64];
            std::snprintf (expected, sizeof (expected), "%.*f", decimals, v);
            SCOPED_TRACE (std::string (expected));
            EXPECT_EQ (formatFixed (v, decimals), juce::String (expected));
        }
    }
}

struct FrequencyCase
{
    double hz;
    const char* text;
};

TEST (Formatters, FrequenciesSwitchToKilohertzWithFewerDecimalsFrom10k)
{
    // The unit is chosen before rounding, so 999.6 stays in hertz as "1000 Hz" and 9999.0 keeps
    // two decimals as "10.00 kHz". Exact halves go to the even digit: 62.5 gives 62 and 63.5 gives
    // 64.
    const FrequencyCase cases[] = {
        {20.0, "20 Hz"},
        {999.4, "999 Hz"},
        {999.6, "1000 Hz"},
        {1000.0, "1.00 kHz"},
        {1234.0, "1.23 kHz"},
        {9999.0, "10.00 kHz"},
        {10000.0, "10.0 kHz"},
        {20000.0, "20.0 kHz"},
        {62.5, "62 Hz"},
        {63.5, "64 Hz"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        EXPECT_EQ (formatFrequency (c.hz), juce::String (c.text));
    }
}

/** Switches LC_NUMERIC to French for one test, generating the locale when the system lacks it. */
class FrenchNumericLocale
{
public:
    FrenchNumericLocale()
    {
        // A null locale argument only asks for the current name. It is copied at once, because a
        // later setlocale call may overwrite the returned string.
        if (const char* current = std::setlocale (LC_NUMERIC, nullptr))
            previous = current;
        if (const char* path = std::getenv ("LOCPATH"))
            previousLocPath = path;

        // An installed locale is tried first. Only if that fails is one generated, and the second
        // attempt can find it because generate() has pointed LOCPATH at the new folder.
        active = std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
        if (! active)
            active = generate() && std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    }

    ~FrenchNumericLocale()
    {
        std::setlocale (LC_NUMERIC, previous.c_str());
        if (previousLocPath.empty())
            unsetenv ("LOCPATH");
        else
            setenv ("LOCPATH", previousLocPath.c_str(), 1);
        folder.deleteRecursively();
    }

    bool isActive() const noexcept { return active; }

private:
    bool generate()
    {
        // createTempFile only picks an unused name, so the folder still has to be created.
        folder = juce::File::createTempFile ("locales");
        if (! folder.createDirectory())
            return false;
        juce::ChildProcess localedef;
        const juce::StringArray command{"localedef", "-i", "fr_FR", "-f", "UTF-8",
            folder.getChildFile ("fr_FR.UTF-8").getFullPathName()};
        if (! localedef.start (command, 0) || ! localedef.waitForProcessToFinish (60000))
            return false;
        setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
        // The exit code is not looked at; the presence of the compiled locale's directory decides
        // success.
        return folder.getChildFile ("fr_FR.UTF-8").isDirectory();
    }

    std::string previous{"C"}, previousLocPath;
    juce::File folder;
    bool active = false;
};

TEST (Formatters, FrenchNumericLocaleStillPrintsADecimalPoint)
{
    FrenchNumericLocale french;
    if (! french.isActive())
        GTEST_SKIP() << "no fr_FR.UTF-8 locale here and localedef could not make one";

    char probe[32];
    std::snprintf (probe, sizeof (probe), "%.1f", 12.4);
    // Without this check the expectations below would also pass under a locale that prints a
    // point.
    ASSERT_STREQ (probe, "12,4") << "the locale did not change printf: the test proves nothing";

    EXPECT_EQ (formatDecibels (12.4f), "+12.4 dB");
    EXPECT_EQ (formatDecibels (-12.35f), "-12.4 dB");
    EXPECT_EQ (formatLevelValue (-6.5f), "-6.5");
    EXPECT_EQ (formatFrequency (1234.0), "1.23 kHz");
    EXPECT_EQ (formatFrequency (15000.0), "15.0 kHz");
    EXPECT_EQ (formatFixed (0.25, 2), "0.25");
}
} // namespace
