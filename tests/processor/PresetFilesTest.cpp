/*
 * Saves and loads chain presets as real files and checks the bytes on disk, the undo history and
 * what stays untouched. The fixture gives each test an empty folder and a processor with one test
 * plug-in at slot 1, its state tagged "preset" and its gain at -2 dB. Plug-in loads finish later
 * than the call that starts them, so the tests wait before reading an instance. FileSizeLimit
 * makes writes fail on demand for the failed-save test.
 */
#include "processor/ChainTestSupport.h"

#include <csignal>
#include <sys/resource.h>

using namespace chaintest;

namespace
{
class PresetFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearDataFolder();
        // createTempFile only picks an unused name; the folder exists after the next line.
        folder = juce::File::createTempFile ("presets");
        folder.createDirectory();
        processor.prepareToPlay (48000.0, 256);
        processor.loadPluginAt ({0, -1, 0}, describe (QVTESTGAIN_BUNDLE), makePluginState (QVTESTGAIN_BUNDLE, {{"gain", 0.4f}}, "preset"), false, false);
        ASSERT_TRUE (waitForLoads (processor));
        processor.getUnit ({0, -1, 0}).gainDb.store (-2.0f);
    }

    void TearDown() override
    {
        folder.deleteRecursively();
        clearDataFolder();
    }

    /** Files in the folder, hidden temporary files included. */
    static int filesIn (const juce::File& dir) { return dir.getNumberOfChildFiles (juce::File::findFiles, "*"); }

    juce::File folder;
    PluginProcessor processor;
};

/** Limits the size of files this process may write, as a full disk would, for one scope. */
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error that the save can handle.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Lowers the soft limit and keeps the hard one, so an ordinary process may raise it again
        // afterwards. The limit holds for the whole process, not just for the preset.
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit goes first, so the signal stays ignored for as long as a write could still hit
        // it.
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    rlimit previous{};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

TEST_F (PresetFiles, APresetIsTheSnapshotWithoutEditorSizeWithCrLfLineEnds)
{
    // Fills a reference so that the check for a missing Ref element below has something to leave
    // out.
    processor.analysisReferenceFilled[0] = true;
    processor.analysisReferences[0].freq = {1.0f, 2.0f};
    const auto target = folder.getChildFile ("Chaine.vlr");
    ASSERT_TRUE (processor.savePresetFile (target));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    const juce::String text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_NE ((unsigned char) text[0], 0xEF); // no byte-order mark

    int lineFeeds = 0;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (bytes[i] == '\n')
        {
            ++lineFeeds;
            ASSERT_TRUE (i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
        }
    // Guards the loop above: a document on a single line would pass it without testing anything.
    EXPECT_GT (lineFeeds, 10);

    auto root = chaindoc::parseText (text);
    ASSERT_NE (root, nullptr);
    for (auto* absent : {"uiW", "uiH", "refSlot", "refDelta"})
        EXPECT_FALSE (root->hasAttribute (absent)) << absent;
    EXPECT_EQ (root->getChildByName ("Ref"), nullptr);
    EXPECT_EQ (root->getStringAttribute ("fmt"), "1");
    EXPECT_TRUE (root->hasAttribute ("viewMode"));
    EXPECT_TRUE (root->hasAttribute ("anSmooth"));
    EXPECT_NE (root->getChildByName ("STATE"), nullptr);
    EXPECT_EQ (filesIn (folder), 1); // the temporary file is gone
}

TEST_F (PresetFiles, LoadingAPresetAppliesTheChainAsOneUndoStep)
{
    const auto target = folder.getChildFile ("Chaine.vlr");
    ASSERT_TRUE (processor.savePresetFile (target));
    const auto saved = processor.createSnapshot();

    processor.removePlugin ({0, -1, 0});
    processor.uiW = 1500;
    processor.viewMode = 3;
    processor.analysisReferenceFilled[2] = true;
    // Counted after the removal, so the one extra step expected below belongs to the load.
    const int steps = processor.getNumUndoSteps();

    ASSERT_TRUE (processor.loadChainXml (target));
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_EQ (processor.getNumUndoSteps(), steps + 1);
    EXPECT_EQ (processor.uiW, 1500);
    // The file does carry a viewMode, but it was saved before this change and the current view
    // stays.
    EXPECT_EQ (processor.viewMode, 3);
    EXPECT_TRUE (processor.analysisReferenceFilled[2]);

    auto& u = processor.getUnit ({0, -1, 0});
    ASSERT_NE (u.instance, nullptr);
    EXPECT_EQ (tagOf (*u.instance), "preset");
    EXPECT_EQ (u.gainDb.load(), -2.0f);

    ASSERT_TRUE (processor.undo());
    // Undo returns to the state just before the load, where the plug-in had been removed.
    EXPECT_EQ (processor.getUnit ({0, -1, 0}).instance, nullptr);
    juce::ignoreUnused (saved);
}

TEST_F (PresetFiles, FilesThatHoldNoChainChangeNothing)
{
    // These stand for another root element, no XML, a document type with an external entity, a
    // cut-off document and no content.
    const juce::String contents[] = {
        "<?xml version=\"1.0\"?>\r\n<PROPERTIES/>",
        "plain text, not a preset",
        "<!DOCTYPE VELMORQUIL [<!ENTITY x SYSTEM \"/etc/passwd\">]><VELMORQUIL><Chain>&x;</Chain></VELMORQUIL>",
        "<VELMORQUIL><Chain><Stage index=\"0\"",
        {},
    };
    auto* instance = processor.getUnit ({0, -1, 0}).instance.get();
    const int steps = processor.getNumUndoSteps();
    const auto before = processor.createSnapshot();

    for (const auto& content : contents)
    {
        const auto file = folder.getChildFile ("autre.vlr");
        ASSERT_TRUE (file.replaceWithText (content));
        EXPECT_FALSE (processor.loadChainXml (file)) << content;
    }
    EXPECT_FALSE (processor.loadChainXml (folder.getChildFile ("absent.vlr")));

    // The same instance pointer shows that the plug-in was not unloaded and loaded again on the
    // way.
    EXPECT_EQ (processor.getUnit ({0, -1, 0}).instance.get(), instance);
    EXPECT_EQ (processor.getNumUndoSteps(), steps);
    EXPECT_EQ (processor.createSnapshot(), before);
}

TEST_F (PresetFiles, AFailedSaveReportsFailureAndLeavesTheOldFileIntact)
{
    const auto target = folder.getChildFile ("Ancien.vlr");
    ASSERT_TRUE (target.replaceWithText ("old preset"));

    {
        // A full disk: the file system refuses bytes beyond a small size.
        const FileSizeLimit limit (1024);
        EXPECT_FALSE (processor.savePresetFile (target));
    }
    EXPECT_EQ (target.loadFileAsString(), "old preset");
    // One file means that the failed attempt left no temporary file beside the old preset.
    EXPECT_EQ (filesIn (folder), 1);

    // A folder that does not exist, and a target that is a folder.
    EXPECT_FALSE (processor.savePresetFile (folder.getChildFile ("absent").getChildFile ("x.vlr")));
    const auto directory = folder.getChildFile ("dossier.vlr");
    ASSERT_TRUE (directory.createDirectory());
    EXPECT_FALSE (processor.savePresetFile (directory));
    EXPECT_TRUE (directory.isDirectory());

    // And once the disk has room again, the save replaces the old file.
    EXPECT_TRUE (processor.savePresetFile (target));
    EXPECT_TRUE (target.loadFileAsString().contains ("VELMORQUIL"));
}
