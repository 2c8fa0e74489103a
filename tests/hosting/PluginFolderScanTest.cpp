/*
 * Runs folder scans against real bundles copied into a temporary folder and checks what reaches
 * the known plug-in list. The default search folders are tested apart, by varying VST3_PATH. The
 * main test scans once with a bundle that crashes, destroys the processor, and expects a new one
 * to read the same list and blacklist from disk. That order matters: the file is written from the
 * message loop, so it must exist before the first processor goes.
 */
#include "hosting/PluginFolderScan.h"
#include "hosting/IsolationTestSupport.h"
#include "processor/PluginProcessor.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using testsupport::ScopedEnvironment;

TEST (PluginFolderScan, StandardFoldersFollowVst3Path)
{
    const juce::String home = juce::File ("~").getFullPathName();
    struct Case
    {
        const char* vst3Path;
        juce::StringArray expected;
    };
    const Case cases[] = {
        {nullptr, {home + "/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"}},
        {"", {home + "/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"}},
        {"/opt/a/vst3:/opt/b", {home + "/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3", "/opt/a/vst3", "/opt/b"}},
        // Named twice, relative and empty entries: kept once, left out.
        {"/usr/lib/vst3::relative/vst3:/opt/c", {home + "/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3", "/opt/c"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.vst3Path != nullptr ? c.vst3Path : "(unset)");
        ScopedEnvironment env ("VST3_PATH", c.vst3Path);
        const auto path = hx::getStandardPluginFolders();
        juce::StringArray folders;
        for (int i = 0; i < path.getNumPaths(); ++i)
            folders.add (path[i].getFullPathName());
        EXPECT_EQ (folders, c.expected);
    }
}

namespace
{
juce::StringArray namesIn (const juce::KnownPluginList& list)
{
    juce::StringArray names;
    for (const auto& t : list.getTypes())
        names.add (t.name);
    // Sorted, so that comparisons don't depend on the order in which the scan added the types.
    names.sort (false);
    return names;
}
} // namespace

TEST (PluginFolderScan, ScanFillsTheKnownListOutOfProcessAndTheListSurvivesARestart)
{
    isotest::ScopedHostOverride host;
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    // With these copies as the sole content of the folder, the expected counts are exact: two
    // bundles load and one crashes.
    for (const char* bundle : {QVTESTGAIN_BUNDLE, QVTESTLATENCY_BUNDLE, QVTESTCRASH_BUNDLE})
        ASSERT_TRUE (juce::File (bundle).copyDirectoryTo (folder.getChildFile (juce::File (bundle).getFileName())));
    const auto crasher = folder.getChildFile (juce::File (QVTESTCRASH_BUNDLE).getFileName()).getFullPathName();

    // Declared outside the block because the clean-up at the end needs the path after the first
    // processor is gone.
    juce::File knownFile;
    {
        auto processor = std::make_unique<PluginProcessor>();
        knownFile = processor->getDataFolder().getChildFile ("KnownPlugins.xml");
        // A child process inherits the environment, so the variable reaches the scanning process.
        // It ends with the block, before the second scan.
        ScopedEnvironment crash ("QVTEST_CRASH_IN_CONSTRUCTOR", "1");
        int progressCalls = 0;
        const auto outcome = hx::scanPluginFolders (processor->getKnownPlugins(), *processor->getFormatManager().getFormat (0),
            juce::FileSearchPath (folder.getFullPathName()), processor->getDataFolder().getChildFile ("scan.pedal"),
            [&] (float progress, const juce::String&)
            {
                EXPECT_GE (progress, 0.0f);
                ++progressCalls;
                return true;
            });

        // This process is still here; the crasher ended only its own scanning process.
        EXPECT_EQ (outcome.numFound, 2);
        EXPECT_EQ (outcome.failedFiles, juce::StringArray (crasher));
        EXPECT_FALSE (outcome.cancelled);
        // Three bundles mean at least three reports, the crashing one included.
        EXPECT_GE (progressCalls, 3);
        EXPECT_EQ (namesIn (processor->getKnownPlugins()), (juce::StringArray{"QvTestGain", "QvTestLatency"}));
        EXPECT_TRUE (processor->getKnownPlugins().getBlacklistedFiles().contains (crasher));

        // The list announces its change through the message loop; the processor saves it then.
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return knownFile.existsAsFile(); }, 5000));
    }

    // Built after the first processor was destroyed, so its list can come from nowhere but the
    // saved file.
    PluginProcessor restarted;
    EXPECT_EQ (namesIn (restarted.getKnownPlugins()), (juce::StringArray{"QvTestGain", "QvTestLatency"}));
    EXPECT_TRUE (restarted.getKnownPlugins().getBlacklistedFiles().contains (crasher));

    // Nothing new is there: a second scan scans nothing again and finds nothing more.
    const auto again = hx::scanPluginFolders (restarted.getKnownPlugins(), *restarted.getFormatManager().getFormat (0),
        juce::FileSearchPath (folder.getFullPathName()), restarted.getDataFolder().getChildFile ("scan.pedal"));
    // The two good bundles are already known and the crasher is blacklisted, which leaves nothing
    // to find.
    EXPECT_EQ (again.numFound, 0);
    EXPECT_EQ (namesIn (restarted.getKnownPlugins()).size(), 2);

    // Clearing changes the list, and a change is saved from the message loop. Pumping lets that
    // save happen before the file is deleted; a later save would write it again.
    restarted.getKnownPlugins().clear();
    restarted.getKnownPlugins().clearBlacklistedFiles();
    testsupport::pumpMessages (50);
    knownFile.deleteFile();
    folder.deleteRecursively();
}

TEST (PluginFolderScan, ProgressCanStopTheScan)
{
    isotest::ScopedHostOverride host;
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (juce::File (QVTESTGAIN_BUNDLE).copyDirectoryTo (folder.getChildFile ("QvTestGain.vst3")));

    juce::KnownPluginList list;
    juce::VST3PluginFormat format;
    // The callback returns false at its first call, so the scan must stop before the bundle enters
    // the list, and report itself as cancelled rather than merely finished.
    const auto outcome = hx::scanPluginFolders (list, format, juce::FileSearchPath (folder.getFullPathName()), {},
        [] (float, const juce::String&) { return false; });
    EXPECT_TRUE (outcome.cancelled);
    EXPECT_EQ (list.getNumTypes(), 0);
    folder.deleteRecursively();
}
