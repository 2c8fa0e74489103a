/*
 * Checks where the application keeps its data: a first call copies an older folder into the new
 * one, later calls leave it alone, and an unusable base leads to a fallback folder. Each test
 * builds its folders on disk under a temporary root.
 */
#include "common/DataFolder.h"

#include <gtest/gtest.h>

namespace
{
// createTempFile only picks an unused path, so the constructor has to make the directory. The
// destructor removes it even when an ASSERT leaves the test early.
struct ScratchFolder
{
    juce::File root = juce::File::createTempFile ("qv-datafolder");
    ScratchFolder() { root.createDirectory(); }
    ~ScratchFolder() { root.deleteRecursively(); }
};
} // namespace

TEST (DataFolder, FirstUseCopiesTheOlderFolderOnce)
{
    ScratchFolder scratch;
    const auto old = scratch.root.getChildFile ("VelmorQuil");
    old.getChildFile ("sub").createDirectory(); // makes old too
    old.getChildFile ("sub/inner.txt").replaceWithText ("inner");
    old.getChildFile ("VelmorQuil.settings").replaceWithText ("<PROPERTIES/>");
    old.getChildFile ("KnownPlugins.xml").replaceWithText ("<KNOWNPLUGINS/>");
    // The two .pedal files are leftovers that must not be carried over, unlike the settings, the
    // plug-in list and the subfolder.
    old.getChildFile ("loading_12_ab_1.pedal").replaceWithText ("stale");
    old.getChildFile ("scan.pedal").replaceWithText ("stale");

    const auto folder = computeAppDataFolder (scratch.root);
    EXPECT_EQ (folder, scratch.root.getChildFile ("Quorvane"));
    EXPECT_TRUE (folder.getChildFile ("Quorvane.settings").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("VelmorQuil.settings").exists());
    EXPECT_TRUE (folder.getChildFile ("KnownPlugins.xml").existsAsFile());
    EXPECT_EQ (folder.getChildFile ("sub/inner.txt").loadFileAsString(), "inner");
    EXPECT_FALSE (folder.getChildFile ("loading_12_ab_1.pedal").exists());
    EXPECT_FALSE (folder.getChildFile ("scan.pedal").exists());
    EXPECT_TRUE (old.getChildFile ("VelmorQuil.settings").existsAsFile()); // the old folder is untouched
    EXPECT_TRUE (old.getChildFile ("scan.pedal").existsAsFile());

    // Once the new folder exists nothing is copied again.
    old.getChildFile ("later.txt").replaceWithText ("later");
    // The added file would appear in the new folder if this second call copied again.
    computeAppDataFolder (scratch.root);
    EXPECT_FALSE (folder.getChildFile ("later.txt").exists());
}

TEST (DataFolder, UserFolderMigrationKeepsNames)
{
    ScratchFolder scratch;
    const auto old = scratch.root.getChildFile ("Velmor Quil");
    old.createDirectory();
    old.getChildFile ("VelmorQuil.settings").replaceWithText ("x");
    // With false as the last argument the settings file keeps its name; the first test expects it
    // renamed to match the new folder.
    const auto made = migrateDataFolder (old, scratch.root.getChildFile ("Quorvane"), false);
    EXPECT_TRUE (made.getChildFile ("VelmorQuil.settings").existsAsFile());
}

TEST (DataFolder, UnusableBaseFallsBackToAPrivateFolder)
{
    ScratchFolder scratch;
    const auto file = scratch.root.getChildFile ("not-a-folder");
    file.replaceWithText ("x"); // a file where the base folder should be

    // Neither base can hold a subfolder: one is a plain file, the other an empty path.
    for (const auto& base : { file, juce::File() })
    {
        const auto folder = computeAppDataFolder (base);
        ASSERT_TRUE (folder.isDirectory());
        EXPECT_TRUE (folder.getFileName().startsWith ("Quorvane-"));
        EXPECT_FALSE (folder.hasWriteAccess() == false);
        // The scratch folder removes only what lies under its own root, so the fallback is deleted
        // here.
        folder.deleteRecursively();
    }
}
