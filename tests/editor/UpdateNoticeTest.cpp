/*
 * Checks how a cached update document becomes the header banner, its menu and the opening of a
 * download page. The banner tests write JSON text to the settings file, and UpdateNotice::refresh
 * then picks it up. The menu fallback test hands an UpdateInfo straight to the static builder
 * instead. Texts follow LC_ALL, which the fixture sets to French, and the download test puts its
 * own opener script on PATH to record what it is given.
 */
#include "editor/UpdateNotice.h"
#include "editor/Palette.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

using testsupport::ScopedEnvironment;

namespace
{
// Saved before returning, so that the notice refreshed next finds the text in the file.
void cacheDocument (const juce::String& text)
{
    auto settings = hx::update::openUpdateSettings (hx::update::getUpdateSettingsFile());
    settings->setValue ("cachedLatest", text);
    settings->saveIfNeeded();
}

// The parts are joined without escaping, so a version or importance must not contain quotes or
// backslashes.
juce::String document (const juce::String& version, const juce::String& importance = "normal")
{
    return "{\"version\":\"" + version + "\",\"importance\":\"" + importance + "\"}";
}

struct MenuLine
{
    int id;
    juce::String text;
    bool enabled;
};

// Separators are left out, so the indices used in the tests count only the items with text.
std::vector<MenuLine> readMenu (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            lines.push_back ({it.getItem().itemID, it.getItem().text, it.getItem().isEnabled});
    return lines;
}

class UpdateNoticeTest : public ::testing::Test
{
protected:
    juce::Component editor, plus;
    ScopedEnvironment french{"LC_ALL", "fr_FR.UTF-8"};
    // A document left in the file would be picked up by the next test.
    void TearDown() override { hx::update::getUpdateSettingsFile().deleteFile(); }
};
} // namespace

TEST_F (UpdateNoticeTest, TheBannerAnnouncesOnlyANewerCachedVersion)
{
    struct Case
    {
        juce::String cached;
        bool shown;
    };
    // The line runs between 0.9.15 and 0.9.16, and the parts compare as numbers: 0.10 is newer
    // because 10 > 9, and 0.9.9 is older because 9 < 15, though as text both would go the other
    // way. Truncated JSON and an empty entry must show nothing.
    for (const auto& c : {Case{document ("0.9.15"), false}, Case{document ("0.9.9"), false}, Case{"{\"version\":\"2\"", false},
             Case{"", false}, Case{document ("0.9.16"), true}, Case{document ("0.10"), true}})
    {
        SCOPED_TRACE (c.cached);
        cacheDocument (c.cached);
        UpdateNotice notice (editor, plus);
        notice.refresh();
        EXPECT_EQ (notice.isShown(), c.shown);
        notice.layoutInHeader ({0, 0, 400, 30});
        EXPECT_EQ (notice.banner.isVisible(), c.shown);
        if (c.shown)
            EXPECT_EQ (notice.banner.getButtonText(), "Nouvelle version " + c.cached.fromFirstOccurrenceOf ("\"version\":\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    }

    // The loop's last document, 0.10, is still cached, so there is an update to announce; it is
    // the header of only 40 pixels that keeps the banner hidden.
    UpdateNotice notice (editor, plus);
    notice.refresh();
    notice.layoutInHeader ({0, 0, 40, 30});
    EXPECT_FALSE (notice.banner.isVisible());
}

TEST_F (UpdateNoticeTest, AnImportantReleaseIsAmberAndSaysSo)
{
    // The importance is given in capitals and must still be recognised.
    cacheDocument (document ("1.0", "IMPORTANT"));
    UpdateNotice notice (editor, plus);
    ASSERT_TRUE (notice.refresh());
    EXPECT_EQ (notice.banner.findColour (juce::TextButton::textColourOffId), Palette::amber);
    // 0x38 is 56 of 255, a tint of about 22 %.
    EXPECT_EQ (notice.banner.findColour (juce::TextButton::buttonColourId), Palette::amber.withAlpha ((juce::uint8) 0x38));
    juce::String page;
    EXPECT_EQ (readMenu (UpdateNotice::buildMenu (notice.getLatest(), true, page)).front().text, juce::String::fromUTF8 ("Version 1.0 — importante"));

    cacheDocument (document ("1.1"));
    // The same notice must give up its amber. Version 1.1 is newer as well, yet the result is
    // false, so the return value does not simply say whether an update exists.
    ASSERT_FALSE (notice.refresh());
    EXPECT_EQ (notice.banner.findColour (juce::TextButton::textColourOffId), Palette::accent);
}

TEST_F (UpdateNoticeTest, TheMenuFallsBackToTheOtherLanguage)
{
    // Only the English fields are filled, so the French menu has to borrow its notes and page from
    // them.
    hx::update::UpdateInfo info;
    info.version = "1.0";
    const auto longNote = juce::String::repeatedString ("n", 120);
    info.notesEn = {longNote, "Second"};
    info.downloadPageEn = "https://example.org/en";

    juce::String page;
    auto lines = readMenu (UpdateNotice::buildMenu (info, true, page));
    // The title, two notes, the download item and the one for later.
    ASSERT_EQ (lines.size(), 5u);
    // Of the 120 characters 90 are kept, after the bullet.
    EXPECT_EQ (lines[1].text, juce::String::fromUTF8 ("• ") + longNote.substring (0, 90));
    EXPECT_FALSE (lines[1].enabled);
    EXPECT_EQ (lines[2].text, juce::String::fromUTF8 ("• Second"));
    EXPECT_EQ (lines[3].text, juce::String::fromUTF8 ("Télécharger"));
    EXPECT_TRUE (lines[3].enabled);
    EXPECT_EQ (lines[4].text, "Plus tard");
    EXPECT_EQ (page, "https://example.org/en");

    // With no page in either language the download item stays in its place but is disabled.
    info.downloadPageEn = {};
    lines = readMenu (UpdateNotice::buildMenu (info, false, page));
    EXPECT_EQ (lines[3].text, "Download");
    EXPECT_FALSE (lines[3].enabled);
    EXPECT_EQ (lines[4].text, "Later");
}

TEST_F (UpdateNoticeTest, AGermanUserSeesEnglish)
{
    // Made after the fixture's French setting, so it replaces it, and destroyed before it.
    ScopedEnvironment german ("LC_ALL", "de_DE.UTF-8");
    cacheDocument (document ("0.10"));
    UpdateNotice notice (editor, plus);
    notice.refresh();
    EXPECT_EQ (notice.banner.getButtonText(), "New version 0.10");
    EXPECT_EQ (notice.banner.getTooltip(), "A Quorvane update is available: click for notes and download.");
}

TEST_F (UpdateNoticeTest, DownloadHandsTheExactPageToTheDesktopOpener)
{
    // createTempFile only picks an unused name, so the directory still has to be made.
    const auto folder = juce::File::createTempFile ("opener");
    folder.createDirectory();
    const auto record = folder.getChildFile ("args.txt");
    const auto script = folder.getChildFile ("xdg-open");
    // Writes the number of arguments, then each argument on its own line. The text goes to a .tmp
    // file that is moved into place, so the wait below never sees a half-written record.
    script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.getFullPathName() + ".tmp\"\nmv \"" + record.getFullPathName() + ".tmp\" \"" + record.getFullPathName() + "\"\n", false, false, "\n");
    script.setExecutePermission (true);
    // The folder comes first, so this xdg-open is found before an installed one. The old path
    // stays behind it because the script needs mv.
    ScopedEnvironment path ("PATH", (folder.getFullPathName() + ":" + juce::String (std::getenv ("PATH"))).toRawUTF8());

    // A shell would act on ; & and the parentheses. The recorded count of 1 shows that the address
    // arrived whole, as a single argument.
    const juce::String page = "https://example.org/dl;x=1&y=(2)";
    UpdateNotice::handleMenuResult (2, page);
    UpdateNotice::handleMenuResult (1, page);
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return record.existsAsFile(); },
        5000));
    juce::StringArray lines;
    record.readLines (lines);
    lines.removeEmptyStrings();
    EXPECT_EQ (lines, juce::StringArray ("1", page));
    folder.deleteRecursively();
}
