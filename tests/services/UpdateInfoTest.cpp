/*
 * Feeds JSON texts to parseUpdateInfo and version pairs to compareVersions, without network or
 * files. The tests separate faults that reject the whole document, such as a wrong product, a
 * malformed version or excessive nesting, from faults that only drop a single note or download
 * page. Most are tables of cases, traced by their input so that a failure names the text at fault.
 */
#include "services/UpdateCheck.h"

#include <gtest/gtest.h>

using namespace hx::update;

namespace
{
bool parse (const juce::String& text, UpdateInfo& info)
{
    return parseUpdateInfo (text, info, "quorvane");
}

// Takes a raw JSON value, so callers supply the quotes themselves: "\"1.\"" is a string, 2 is a
// number.
juce::String withVersion (const juce::String& version)
{
    return "{\"version\":" + version + "}";
}
} // namespace

TEST (UpdateInfo, ProductAndVersionDecideWhetherTheDocumentIsAccepted)
{
    struct Case
    {
        juce::String text;
        bool accepted;
        juce::String version;
    };
    // A missing product is accepted, but a given one must match in case as well. Blanks around a
    // version are trimmed, and a bare number is taken as its text.
    for (const auto& c : {Case{R"({"version":"1.0"})", true, "1.0"},
             Case{R"({"product":"quorvane","version":" 0.10 "})", true, "0.10"},
             Case{R"({"product":"Quorvane","version":"1.0"})", false, {}},
             Case{withVersion ("\".1\""), false, {}},
             Case{withVersion ("\"1.\""), false, {}},
             Case{withVersion ("\"1.0a\""), false, {}},
             Case{withVersion ("\"\""), false, {}},
             Case{withVersion ("2"), true, "2"},
             Case{"[1,2]", false, {}},
             Case{"", false, {}}})
    {
        SCOPED_TRACE (c.text);
        UpdateInfo info;
        // A refused document must leave the caller's info alone, which this marker makes visible.
        info.version = "untouched";
        EXPECT_EQ (parse (c.text, info), c.accepted);
        EXPECT_EQ (info.version, c.accepted ? c.version : juce::String ("untouched"));
    }
}

TEST (UpdateInfo, NotesAreCutAndOnlyStringsKept)
{
    const auto longNote = juce::String::repeatedString ("n", 500);
    UpdateInfo info;
    // The note of 500 characters is cut to 400, and 42 is skipped without leaving a gap, so "b"
    // becomes entry 1.
    ASSERT_TRUE (parse ("{\"version\":\"1\",\"notes\":{\"fr\":[\"" + longNote + "\",42,\"b\"],\"en\":\"not an array\"}}", info));
    ASSERT_EQ (info.notesFr.size(), 2);
    EXPECT_EQ (info.notesFr[0], longNote.substring (0, 400));
    EXPECT_EQ (info.notesFr[1], "b");
    EXPECT_TRUE (info.notesEn.isEmpty());

    // Reuses the filled info, so the empty list also shows that a new parse clears the earlier
    // notes.
    ASSERT_TRUE (parse (R"({"version":"1","notes":["a"]})", info));
    EXPECT_TRUE (info.notesFr.isEmpty());
}

TEST (UpdateInfo, DownloadPagesMustBeSecureOrLoopbackAndWellFormed)
{
    struct Case
    {
        juce::String page;
        bool kept;
    };
    for (const auto& c : {Case{"HTTPS://example.org/Download", true},
             Case{"https://example.org/a?b=c&d=%20#top", true},
             Case{"http://example.org/", false},
             Case{"http://127.0.0.1:8080/page", true},
             Case{"http://127.0.0.1", true},
             Case{"http://127.0.0.12/", false},
             Case{"https://example.org/a'b", false},
             Case{"https://example.org/a\\\\b", false},
             Case{"https://example.org/$(id)", false},
             Case{"https://example.org/`id`", false},
             Case{"https://example.org/a b", false},
             Case{"https://example.org/a\\tb", false},
             Case{"https://example.org/a\\u0001", false},
             Case{"file:///etc/passwd", false}})
    {
        SCOPED_TRACE (c.page);
        UpdateInfo info;
        // A bad page never fails the parse. Only that language's field stays empty, and the
        // English one is judged on its own.
        ASSERT_TRUE (parse ("{\"version\":\"1\",\"downloadPage\":{\"fr\":\"" + c.page + "\",\"en\":\"https://example.org/en\"}}", info));
        EXPECT_EQ (info.downloadPageFr.isNotEmpty(), c.kept) << info.downloadPageFr;
        EXPECT_EQ (info.downloadPageEn, "https://example.org/en");
    }

    UpdateInfo info;
    ASSERT_TRUE (parse (R"({"version":"1","downloadPage":"https://example.org"})", info));
    EXPECT_TRUE (info.downloadPageFr.isEmpty() && info.downloadPageEn.isEmpty());
}

TEST (UpdateInfo, NestingDeeperThanThirtyTwoIsRefusedBeforeParsing)
{
    // The object is itself one level, hence depth - 1 brackets: nested (32) has 31 arrays inside
    // it.
    const auto nested = [] (int depth)
    { return "{\"version\":\"1\",\"x\":" + juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth - 1) + "}"; };
    UpdateInfo info;
    EXPECT_TRUE (parse (nested (32), info));
    EXPECT_FALSE (parse (nested (33), info));
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE (parse ("{\"version\":\"1\",\"x\":\"" + juce::String::repeatedString ("[", 100) + "\\\"[\"}", info));
    // Deep enough to overrun the stack of a recursive parser, so the depth has to be judged first.
    EXPECT_FALSE (parse (juce::String::repeatedString ("[", 100000), info));
}

TEST (UpdateInfo, VersionsCompareByNumericParts)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 10 beats 9. Missing or empty parts count as 0, which makes 1..2
    // equal to 1.0.2, and letters after the digits are ignored.
    for (const auto& c : {Case{"0.10", "0.9.15", 1}, Case{"1.2", "1.2.0", 0}, Case{"0.9.15", "0.9.16", -1},
             Case{"0.9.9", "0.9.15", -1}, Case{" 1..2 ", "1.0.2", 0}, Case{"2rc", "2", 0}})
    {
        SCOPED_TRACE (juce::String (c.a) + " vs " + c.b);
        EXPECT_EQ (compareVersions (c.a, c.b), c.expected);
        // Swapping the arguments must flip the sign, or sorting by this comparison would be
        // inconsistent.
        EXPECT_EQ (compareVersions (c.b, c.a), -c.expected);
    }
}
