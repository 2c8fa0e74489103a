/*
 * Checks how settings and the known plug-in list travel between memory and disk. The first half
 * plants or clears files in the data folder, then builds whole processors and compares what they
 * read, keep and write. The second half drives SharedSettings directly on a scratch file,
 * interleaving two objects so that one saves with a copy older than the file. The order of
 * construction and change matters throughout, since a copy taken before another object's change is
 * what puts that change at risk.
 */
#include "common/DataFolder.h"
#include "common/platform/FileLock.h"
#include "processor/PluginProcessor.h"
#include "processor/SharedSettings.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{
class SettingsFiles : public ::testing::Test
{
protected:
    // Cleared on both sides of each test: the tests share one folder, and a leftover file would be
    // read by the next processor built.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    void clear()
    {
        for (auto name : { "Quorvane.settings", "Quorvane.settings.unreadable", "KnownPlugins.xml" })
            folder.getChildFile (name).deleteFile();
    }

    void writeSettings (const juce::String& entries)
    {
        folder.getChildFile ("Quorvane.settings").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + entries + "</PROPERTIES>\n");
    }

    static juce::String value (const juce::String& key, const juce::String& v)
    {
        return "<VALUE name=\"" + key + "\" val=\"" + v + "\"/>";
    }

    // Equal names give equal descriptions. The identifier string and the duplicate check of
    // KnownPluginList work from the file and ids, so a second call with the same name can find or
    // remove what the first one stored.
    static juce::PluginDescription describe (const juce::String& name)
    {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/plugins/" + name + ".vst3";
        d.uniqueId = d.deprecatedUid = name.hashCode();
        return d;
    }

    const juce::File folder = getAppDataFolder();
};
} // namespace

TEST_F (SettingsFiles, StoredValuesAreReadAndSnapped)
{
    struct Case { int stored; float read; };
    // The steps seen here are 12, 24 and 36: 30 lies halfway between two of them and must go down,
    // 40 goes to the nearer 36, and 5, below the lowest, comes up to 12.
    for (const auto c : { Case { 30, 24.0f }, Case { 40, 36.0f }, Case { 5, 12.0f }, Case { 12, 12.0f } })
    {
        writeSettings (value ("learnRangeDb", juce::String (c.stored)) + value ("quickLearn", "1")
                       + value ("latfix:" + describe ("X").createIdentifierString(), "512"));
        PluginProcessor p;
        EXPECT_EQ (p.learnRangeDb.load(), c.read) << c.stored;
        EXPECT_TRUE (p.quickLearn.load());
        EXPECT_FALSE (p.seqLearn.load());
        EXPECT_EQ (p.getLatencyFix (describe ("X")), 512);
        EXPECT_EQ (p.getLatencyFix (describe ("Y")), -1);
    }
}

TEST_F (SettingsFiles, MissingOrCorruptFilesStartWithDefaults)
{
    // Empty content stands for no files at all; the others are XML cut off inside an element and
    // bytes that are no XML.
    for (const juce::String content : { juce::String(), juce::String ("<PROPERTIES><VALUE name=\"learnRangeDb\""), juce::String ("\x01\x02garbage") })
    {
        clear();
        if (content.isNotEmpty())
        {
            folder.getChildFile ("Quorvane.settings").replaceWithText (content);
            folder.getChildFile ("KnownPlugins.xml").replaceWithText (content);
        }

        {
            // The inner scope ends the processor before the files are compared, so a write from
            // its destructor would be caught too.
            PluginProcessor p;
            EXPECT_EQ (p.learnRangeDb.load(), 24.0f);
            EXPECT_TRUE (p.getSpaceToHost());
            EXPECT_EQ (p.getKnownPlugins().getNumTypes(), 0);
        }

        if (content.isNotEmpty())
        {
            // Nothing was changed, so the user's file is still there as it was.
            EXPECT_EQ (folder.getChildFile ("Quorvane.settings").loadFileAsString(), content);
            EXPECT_EQ (folder.getChildFile ("KnownPlugins.xml").loadFileAsString(), content);

            // The first change keeps a copy of the unreadable original.
            PluginProcessor p;
            p.setLearnRangeDb (36);
            EXPECT_EQ (folder.getChildFile ("Quorvane.settings.unreadable").loadFileAsString(), content);
        }
    }
}

TEST_F (SettingsFiles, SettersSaveAtOnce)
{
    {
        PluginProcessor p;
        p.setLearnRangeDb (20);
        p.setSpaceToHost (false);
        p.setSeqLearn (true);
    }
    PluginProcessor q;
    EXPECT_EQ (q.learnRangeDb.load(), 24.0f);
    EXPECT_FALSE (q.getSpaceToHost());
    EXPECT_TRUE (q.seqLearn.load());
}

TEST_F (SettingsFiles, InstancesInOneProcessNeverDropEachOthersValues)
{
    PluginProcessor a, b;
    // Both processors exist before the first change. b's save must therefore keep suspects, which
    // was not there when b was built, and a's second save must keep b's learnRangeDb.
    a.setSuspects ({"A|a"});
    b.setLearnRangeDb (36);
    a.setSpaceToHost (false);

    // Read while a and b are alive, so the values cannot have come from a save at destruction.
    auto xml = juce::parseXML (folder.getChildFile ("Quorvane.settings"));
    ASSERT_NE (xml, nullptr);
    juce::StringArray names;
    for (auto* v : xml->getChildIterator())
        names.add (v->getStringAttribute ("name"));
    EXPECT_TRUE (names.contains ("suspects"));
    EXPECT_TRUE (names.contains ("learnRangeDb"));
    EXPECT_TRUE (names.contains ("spaceToHost"));
}

TEST_F (SettingsFiles, KnownPluginListIsReadWithoutRewritingAndMergedOnWrite)
{
    {
        juce::KnownPluginList seed;
        seed.addType (describe ("Alpha"));
        seed.createXml()->writeTo (folder.getChildFile ("KnownPlugins.xml"));
    }
    const auto before = folder.getChildFile ("KnownPlugins.xml").getLastModificationTime();

    PluginProcessor a, b;
    EXPECT_EQ (a.getKnownPlugins().getNumTypes(), 1);
    EXPECT_EQ (folder.getChildFile ("KnownPlugins.xml").getLastModificationTime(), before);

    a.getKnownPlugins().addType (describe ("Beta"));
    // addType only posts its change message; dispatching it here runs the listeners at once,
    // without a message loop. a's entry must be on disk before b changes its list, or there would
    // be nothing to merge.
    a.getKnownPlugins().dispatchPendingMessages();
    b.getKnownPlugins().addType (describe ("Gamma"));
    b.getKnownPlugins().dispatchPendingMessages();

    // b's write keeps what a added, and a removal stays a removal.
    b.getKnownPlugins().removeType (describe ("Alpha"));
    b.getKnownPlugins().dispatchPendingMessages();

    juce::KnownPluginList onDisk;
    onDisk.recreateFromXml (*juce::parseXML (folder.getChildFile ("KnownPlugins.xml")));
    juce::StringArray names;
    for (const auto& t : onDisk.getTypes())
        names.add (t.name);
    names.sort (false);
    // Expected on disk, step by step: Alpha, then Alpha and Beta, then all three, then Beta and
    // Gamma. Merging by union alone would bring Alpha back from the file.
    EXPECT_EQ (names.joinIntoString (","), "Beta,Gamma");
}

namespace
{
/** Two SharedSettings objects on one file stand for two processes that hold it. */
class SettingsOfTwoProcesses : public ::testing::Test
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    // Rebuilds the list from the values handed to the callback, not from an earlier copy, so an
    // entry the other object saved meanwhile is kept. Entries are joined one per line and must not
    // contain line breaks.
    static void addToList (SharedSettings& settings, const juce::String& key, const juce::String& entry)
    {
        settings.update ([&] (juce::PropertiesFile& values)
            {
                auto entries = juce::StringArray::fromLines (values.getValue (key));
                entries.removeEmptyStrings();
                entries.add (entry);
                values.setValue (key, entries.joinIntoString ("\n"));
                return true;
            });
    }

    /** The file's values as a fresh reader sees them. */
    juce::StringPairArray onDisk() const
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Negative means no timed save, and nothing is set here, so this reader does not write to
        // the file it inspects.
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile reader (file, options);
        return reader.getAllProperties();
    }

    const juce::File folder = testsupport::scratchFolder().getNonexistentChildFile ("qv-settings", "");
    const juce::File file = folder.getChildFile ("Quorvane.settings");
};
} // namespace

TEST_F (SettingsOfTwoProcesses, EachChangeSurvivesTheOthersLaterSaves)
{
    ASSERT_TRUE (folder.createDirectory());
    {
        auto p1 = std::make_unique<SharedSettings> (file);
        auto p2 = std::make_unique<SharedSettings> (file);

        addToList (*p2, "autoIsolate", "crasher");
        p1->setAndSave ("quickLearn", true);      // p1 had read the file before p2's entry
        addToList (*p1, "autoIsolate", "other");  // the same list, edited on p2's version
        p2->setAndSave ("learnRangeDb", 36);
        addToList (*p1, "suspects", "VST3-x|X");
        p2->setAndSave ("spaceToHost", false);

        // p1's copy is older than the file: closing it must not write it back.
        p1.reset();
        EXPECT_EQ (onDisk().getValue ("spaceToHost", {}), "0");
        p2.reset();
    }

    const auto values = onDisk();
    EXPECT_EQ (values.getValue ("autoIsolate", {}), "crasher\nother");
    EXPECT_EQ (values.getValue ("suspects", {}), "VST3-x|X");
    EXPECT_EQ (values.getValue ("quickLearn", {}), "1");
    EXPECT_EQ (values.getValue ("learnRangeDb", {}), "36");
    EXPECT_EQ (values.getValue ("spaceToHost", {}), "0");
}

TEST_F (SettingsOfTwoProcesses, AChangeThatCannotBeWrittenIsKeptForTheNextSave)
{
    // A plain file where the folder should be: nothing can be written under it.
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    SharedSettings p1 (file);
    p1.setAndSave ("seqLearn", true);
    EXPECT_TRUE (p1.getFile().getBoolValue ("seqLearn"));

    ASSERT_TRUE (folder.deleteFile() && folder.createDirectory());
    // This temporary object is gone at the end of the statement and leaves a file with a value p1
    // has never read. p1's next save has to combine three things: its pending seqLearn, the new
    // quickLearn and this learnRangeDb.
    SharedSettings (file).setAndSave ("learnRangeDb", 12);

    p1.setAndSave ("quickLearn", true);
    const auto values = onDisk();
    EXPECT_EQ (values.getValue ("seqLearn", {}), "1");
    EXPECT_EQ (values.getValue ("quickLearn", {}), "1");
    EXPECT_EQ (values.getValue ("learnRangeDb", {}), "12");
}

TEST_F (SettingsOfTwoProcesses, TheLockIsTheUsersOwnFileBesideTheSettings)
{
    ASSERT_TRUE (folder.createDirectory());
    SharedSettings p1 (file);

    // Another process of this user saving now: the change waits, it is not written over it.
    platform::FileLock other (folder.getChildFile ("Quorvane.settings.lock"));
    // Held by a second lock object in this same process, so the test depends on FileLock shutting
    // out other objects and not just other processes.
    ASSERT_EQ (other.acquire (0), 0);
    p1.setAndSave ("quickLearn", true);
    EXPECT_TRUE (p1.getFile().getBoolValue ("quickLearn"));
    EXPECT_FALSE (onDisk().containsKey ("quickLearn"));

    other.release();
    // Sets only learnRangeDb, yet the quickLearn left waiting must reach the file with it.
    p1.setAndSave ("learnRangeDb", 12);
    const auto values = onDisk();
    EXPECT_EQ (values.getValue ("quickLearn", {}), "1");
    EXPECT_EQ (values.getValue ("learnRangeDb", {}), "12");
}
