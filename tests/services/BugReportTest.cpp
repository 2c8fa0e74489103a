/*
 * Tests the bug report from gathering its data to the zip on disk and the dialog that starts it.
 * Most tests fill a BugReportInfo by hand or from the rig's processor, write it into a temporary
 * folder with a fixed time, then reopen the zip and compare entry names and text. Masking of
 * personal paths, log tails and the plug-in list are also checked directly. The last two tests go
 * through the editor: one answers the real dialog, the other redirects the environment so that the
 * report lands in a temporary home.
 */
#include "services/BugReport.h"
#include "common/DataFolder.h"
#include "editor/XErrorTolerance.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

using namespace hx::bugreport;

namespace
{
class BugReport : public testsupport::ProcessorRig
{
protected:
    // createTempFile only picks an unused name; nothing exists there until a test or the zip
    // writer creates the folder.
    juce::File folder = juce::File::createTempFile ("bugreport");
    // juce::Time counts months from 0, so 11 is December and the file names below contain
    // 20261227_140509.
    const juce::int64 reportTime = juce::Time (2026, 11, 27, 14, 5, 9, 0).toMilliseconds();

    void TearDown() override
    {
        folder.deleteRecursively();
        ProcessorRig::TearDown();
    }

    juce::StringArray entriesOf (const juce::String& zipPath)
    {
        juce::ZipFile zip ((juce::File (zipPath)));
        juce::StringArray names;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.add (zip.getEntry (i)->filename);
        return names;
    }

    juce::String entryText (const juce::String& zipPath, const juce::String& name)
    {
        juce::ZipFile zip ((juce::File (zipPath)));
        const int index = zip.getIndexOfFileName (name);
        if (index < 0)
            return "<missing>";
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        return in != nullptr ? in->readEntireStreamAsString() : juce::String ("<unreadable>");
    }

    // Hidden files and directories are included, so a leftover temporary file shows up whatever
    // its name is.
    juce::StringArray filesInFolder()
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        return names;
    }
};

/** A stream that accepts the first bytes and then fails, as a full disk does. */
struct FailingStream : juce::OutputStream
{
    juce::int64 written = 0;
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }
    bool write (const void*, size_t n) override
    {
        // The limit is checked before the bytes are counted, so the write that crosses 100 still
        // succeeds: after two writes of 60, written is 120 and the third fails.
        if (written > 100)
            return false;
        written += (juce::int64) n;
        return true;
    }
};

struct StubEditor : juce::AudioProcessorEditor
{
    explicit StubEditor (juce::AudioProcessor& p)
        : juce::AudioProcessorEditor (p)
    {
    }
};
} // namespace

// With no incidents the zip holds the report alone, without a journal. After 300 pushes only the
// newest 64 remain, so the journal must start at running index 300 - 64 = 236 and go up to 299,
// oldest first.
TEST_F (BugReport, TheJournalHoldsTheIncidentsTheRingStillHolds)
{
    EXPECT_TRUE (gatherBugReportInfo (processor).logLines.isEmpty());
    EXPECT_TRUE (gatherBugReportInfo (processor).system.startsWith ("Linux (")) << gatherBugReportInfo (processor).system;
    const auto path = writeBugReportZip (gatherBugReportInfo (processor), folder, reportTime, {}, {});
    EXPECT_EQ (entriesOf (path), juce::StringArray ("rapport.txt"));

    for (int i = 0; i < 300; ++i)
        processor.pushIncident (0, i);
    const auto info = gatherBugReportInfo (processor);
    ASSERT_EQ (info.logLines.size(), 64);
    for (int i = 0; i < 64; ++i)
    {
        IncidentCopy copy;
        ASSERT_TRUE (processor.readIncident ((uint32_t) (236 + i), copy));
        EXPECT_EQ (info.logLines[i], processor.formatIncident (copy));
    }
    EXPECT_EQ (info.logLines.size(), juce::StringArray (info.logLines).size());
}

TEST_F (BugReport, TheZipHoldsExactlyTheReportJournalAndLogTails)
{
    const auto data = folder.getChildFile ("data");
    data.createDirectory();
    const auto bigLog = data.getChildFile ("exit_trace.log");
    juce::String big;
    for (int i = 0; big.length() < 200000; ++i)
        big << "line " << i << " /home/Someone/file\n";
    // The explicit line ending matters: by default JUCE would write CRLF, and the text on disk
    // would no longer match the string.
    bigLog.replaceWithText (big, false, false, "\n");
    const auto emptyLog = data.getChildFile ("exit_trace.old.log");
    emptyLog.replaceWithText ({});

    BugReportInfo info;
    info.version = "0.9.15";
    info.system = "Linux";
    info.hostedPlugins = {"Gain (Maker, VST3)"};
    info.logLines = {"10:00:00 a", "10:00:01 b"};
    info.logFiles = {bigLog.getFullPathName(), emptyLog.getFullPathName()};

    // The log spells the home folder with a capital S and the profile passed here does not, so
    // masking must ignore case. The empty log listed in info must not become an entry.
    const auto path = writeBugReportZip (info, folder, reportTime, "/home/someone", "someone");
    ASSERT_TRUE (juce::File (path).existsAsFile());
    EXPECT_EQ (juce::File (path).getFileName(), "Quorvane_rapport_20261227_140509.zip");
    EXPECT_EQ (entriesOf (path), juce::StringArray ("rapport.txt", "journal.txt", "journaux/exit_trace.log"));
    EXPECT_EQ (entryText (path, "journal.txt"), "10:00:00 a\n10:00:01 b");

    const auto expectedTail = readLogTail (bigLog);
    EXPECT_EQ (entryText (path, "journaux/exit_trace.log"), expectedTail.replace ("/home/Someone", "%USERPROFILE%"));

    const auto report = entryText (path, "rapport.txt");
    EXPECT_TRUE (report.startsWith ("Quorvane - rapport de bogue\nVersion : 0.9.15\nDate : "));
    EXPECT_TRUE (report.contains ("\nSysteme : Linux\n"));
    EXPECT_TRUE (report.contains ("\nSante : RAS\n\nPlug-ins heberges (1) :\n  - Gain (Maker, VST3)\n\nContenu de ce zip"));
    EXPECT_FALSE (filesInFolder().joinIntoString (" ").contains (".part"));
}

TEST_F (BugReport, LogTailsStartAtALineAndSmallLogsAreWhole)
{
    folder.createDirectory();
    const auto log = folder.getChildFile ("log.txt");

    juce::String big;
    for (int i = 0; big.length() < 200000; ++i)
        big << "entry " << i << "\n";
    log.replaceWithText (big, false, false, "\n");
    // The text is plain ASCII, so characters count as bytes. The last 122880 bytes usually begin
    // inside a line, and everything up to the first line end is dropped: a cut at "ry 41\nentry
    // 42\n" leaves "entry 42\n".
    const auto lastBytes = big.substring (big.length() - 122880);
    EXPECT_EQ (readLogTail (log), lastBytes.fromFirstOccurrenceOf ("\n", false, false));

    // At 1000 bytes nothing is cut off, so the first line must survive as well.
    const auto small = juce::String::repeatedString ("abcdefghi\n", 100);
    log.replaceWithText (small, false, false, "\n");
    EXPECT_EQ (readLogTail (log), small);

    EXPECT_TRUE (readLogTail (folder.getChildFile ("missing.log")).isEmpty());
}

TEST_F (BugReport, PersonalPathsAndTheUserNameAreMasked)
{
    struct Case
    {
        const char* text;
        const char* profile;
        const char* user;
        const char* expected;
    };
    // The profile matches with or without its trailing separator, in any case and with either
    // slash, and the separator after it is kept. It is replaced before the user name; the other
    // order would leave a half-masked path. The name is masked even inside a longer word, while a
    // two-letter name is left alone.
    for (const auto& c : {Case{"C:\\Users\\Marie\\a.dll", "C:\\Users\\Marie\\", "Marie", "%USERPROFILE%\\a.dll"},
             Case{"c:/users/marie/a.dll", "C:\\Users\\Marie", "Marie", "%USERPROFILE%/a.dll"},
             Case{"/HOME/marie/x and /home/marie/y", "/home/marie/", "marie", "%USERPROFILE%/x and %USERPROFILE%/y"},
             Case{"by marie, in mariette", "/home/marie", "marie", "by <user>, in <user>tte"},
             Case{"al at /srv/al", "/h", "al", "al at /srv/al"}})
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (anonymiseUserPaths (c.text, c.profile, c.user), c.expected);
    }
}

TEST_F (BugReport, TwoReportsInOneSecondGetDistinctNames)
{
    BugReportInfo info;
    const auto first = writeBugReportZip (info, folder, reportTime, {}, {});
    // 400 ms later is still the same second, so the name is already taken and gets the suffix _2.
    const auto second = writeBugReportZip (info, folder, reportTime + 400, {}, {});
    EXPECT_EQ (juce::File (first).getFileName(), "Quorvane_rapport_20261227_140509.zip");
    EXPECT_EQ (juce::File (second).getFileName(), "Quorvane_rapport_20261227_140509_2.zip");
}

TEST_F (BugReport, AWriteThatFailsMidwayLeavesNoFile)
{
    BugReportInfo info;
    info.logLines = {juce::String::repeatedString ("incident ", 2000)};
    const auto path = writeBugReportZip (info, folder, reportTime, {}, {}, [] (const juce::File&)
        { return std::make_unique<FailingStream>(); });
    EXPECT_TRUE (path.isEmpty());
    EXPECT_TRUE (filesInFolder().isEmpty()) << filesInFolder().joinIntoString (", ");

    // A folder that cannot be made (a file stands in its way) fails the same way.
    folder.getChildFile ("blocked").replaceWithText ("x");
    EXPECT_TRUE (writeBugReportZip (info, folder.getChildFile ("blocked").getChildFile ("sub"), reportTime, {}, {}).isEmpty());
}

// The plug-in is found directly in a slot, in a rack, in a branch and under the root. Repeats
// collapse to the first one, and the list keeps document order.
TEST_F (BugReport, HostedPluginsAreListedOnceFromTheWholeTree)
{
    auto xml = juce::parseXML (R"(<VELMORQUIL><SLOT><PLUGIN name="Gain" manufacturer="M" format="VST3"/></SLOT>
        <SLOT><RACK><PLUGIN name="Gain" manufacturer="M" format="VST3"/><PLUGIN name="" manufacturer="M"/>
        <BRANCH><PLUGIN name="Comp" manufacturer="N" format="VST3"/></BRANCH></RACK></SLOT>
        <PLUGIN name="Gain" manufacturer="M" format="VST3"/></VELMORQUIL>)");
    ASSERT_NE (xml, nullptr);
    juce::StringArray list;
    listHostedPlugins (*xml, list);
    EXPECT_EQ (list, juce::StringArray ("Gain (M, VST3)", "Comp (N, VST3)"));
}

TEST_F (BugReport, CancellingOrAnsweringAfterTheEditorClosedWritesNothing)
{
    const auto reportFolder = chooseReportFolder();
    const auto countReports = [&]
    { return reportFolder.findChildFiles (juce::File::findFiles, false, "Quorvane_rapport_*").size(); };
    // This may be a real folder that already holds reports, so the test compares counts before and
    // after instead of expecting none.
    const auto reportsBefore = countReports();
    processor.setStatusMessage ("avant");

    // The real dialog, answered as the user would: cancelled, then confirmed too late.
    ASSERT_TRUE (editortest::tolerateXErrors());
    auto editor = std::make_unique<StubEditor> (processor);
    // The cancelled pass comes first because the second one destroys the editor for good.
    for (const bool closeFirst : {false, true})
    {
        SCOPED_TRACE (closeFirst ? "confirmed after the editor closed" : "cancelled");
        showBugReportDialog (*editor);
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getNumButtons(), 2);
        if (closeFirst)
            editor.reset();
        // 1 stands for the confirming button and 0 for cancel. JUCE delivers the answer through
        // the message loop, so without pumping the checks below would run before the callback had
        // a chance to write anything.
        dialog->exitModalState (closeFirst ? 1 : 0);
        testsupport::pumpMessages (50);
    }

    EXPECT_EQ (processor.getStatusMessage(), "avant");
    EXPECT_EQ (countReports(), reportsBefore);
}

TEST_F (BugReport, ConfirmingWritesTheReportOnTheDesktopAndShowsItsFolder)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    const auto home = folder.getChildFile ("home");
    const auto desktop = home.getChildFile ("Desktop");
    desktop.createDirectory();
    const auto opener = folder.getChildFile ("bin");
    opener.createDirectory();
    const auto record = folder.getChildFile ("opened.txt");
    opener.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.getFullPathName() + "\"\n", false, false, "\n");
    opener.getChildFile ("xdg-open").setExecutePermission (true);

    testsupport::ScopedEnvironment homeVariable ("HOME", home.getFullPathName().toRawUTF8());
    // The stub's folder comes first, so it is found before an installed xdg-open.
    testsupport::ScopedEnvironment pathVariable ("PATH", (opener.getFullPathName() + ":/usr/bin:/bin").toRawUTF8());
    testsupport::ScopedEnvironment french ("LC_ALL", "fr_FR.UTF-8");
    const auto log = getAppDataFolder().getChildFile ("exit_trace.log");
    log.replaceWithText ("crash in " + home.getFullPathName() + "/plugins/x.vst3\n", false, false, "\n");
    // The log lies in the application's data folder, which TearDown does not delete by itself; the
    // guard also runs when an ASSERT returns early.
    const juce::ScopeGuard removeLog{[&]
        { log.deleteFile(); }};

    auto editor = std::make_unique<StubEditor> (processor);
    // Calls the dialog's continuation directly, with 1 as the confirming answer.
    createBugReport ({editor.get(), true}, 1);

    const auto reports = desktop.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (processor.getStatusMessage(), juce::String::fromUTF8 ("Rapport enregistré : ") + reports[0].getFullPathName());
    const auto path = reports[0].getFullPathName();
    EXPECT_EQ (entriesOf (path), juce::StringArray ("rapport.txt", "journaux/exit_trace.log"));
    EXPECT_EQ (entryText (path, "journaux/exit_trace.log"), "crash in %USERPROFILE%/plugins/x.vst3\n");
    // The opener runs as a separate process, so its record can appear after createBugReport has
    // returned.
    EXPECT_TRUE (testsupport::pumpUntil ([&]
        { return record.existsAsFile(); },
        5000));
    EXPECT_EQ (record.loadFileAsString().trim(), desktop.getFullPathName());
}
