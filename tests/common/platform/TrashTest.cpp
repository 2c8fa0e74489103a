/*
 * Checks platform::moveToTrash() on real files inside a scratch folder: the file's move, its info
 * record, the naming of duplicates and the failure case. The call returns 0 on success, and on
 * failure the file must still be where it was.
 */
#include "common/platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
// Points XDG_DATA_HOME into a temporary folder, so the user's own trash is not touched. The "data"
// folder is named but not made, which leaves its creation to the code under test.
struct ScratchTrash
{
    ScratchTrash()
    {
        base = juce::File::createTempFile ("trash");
        base.createDirectory();
        ::setenv ("XDG_DATA_HOME", base.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    }
    ~ScratchTrash()
    {
        ::unsetenv ("XDG_DATA_HOME");
        base.deleteRecursively();
    }
    juce::File base;
};
} // namespace

TEST (Trash, AFileGoesToTheTrashWithItsInfoAndTheFoldersAreCreated)
{
    ScratchTrash scratch;
    const auto file = scratch.base.getChildFile (juce::String::fromUTF8 ("Mix é 100%.vlr"));
    file.replaceWithText ("chain");

    ASSERT_EQ (platform::moveToTrash (file), 0);
    EXPECT_FALSE (file.exists());
    const auto trash = scratch.base.getChildFile ("data/Trash");
    EXPECT_EQ (platform::getTrashFolder(), trash);
    EXPECT_EQ (trash.getChildFile (juce::String::fromUTF8 ("files/Mix é 100%.vlr")).loadFileAsString(), "chain");

    const auto info = juce::StringArray::fromLines (trash.getChildFile (juce::String::fromUTF8 ("info/Mix é 100%.vlr.trashinfo")).loadFileAsString());
    ASSERT_GE (info.size(), 3);
    EXPECT_EQ (info[0], "[Trash Info]");
    // The path is percent-encoded as UTF-8 bytes: a space gives %20, é gives %C3%A9 and % gives
    // %25, while slashes stay. The scratch path is compared unencoded, so it must hold nothing
    // that needs escaping.
    EXPECT_EQ (info[1], "Path=" + scratch.base.getFullPathName() + "/Mix%20%C3%A9%20100%25.vlr");
    EXPECT_TRUE (info[2].startsWith ("DeletionDate=")) << info[2];
    // The time varies, so only the length is compared: 13 characters of key and 19 of date.
    EXPECT_EQ (info[2].length(), juce::String ("DeletionDate=2025-01-01T00:00:00").length());
}

TEST (Trash, ASecondFileOfTheSameNameGetsItsOwnName)
{
    ScratchTrash scratch;
    const auto file = scratch.base.getChildFile ("a.vlr");
    file.replaceWithText ("first");
    ASSERT_EQ (platform::moveToTrash (file), 0);
    // The first move freed this path, so the same name can be written again.
    file.replaceWithText ("second");
    ASSERT_EQ (platform::moveToTrash (file), 0);

    const auto files = scratch.base.getChildFile ("data/Trash/files");
    EXPECT_EQ (files.getChildFile ("a.vlr").loadFileAsString(), "first");
    // The number goes before the extension, and the info file takes the same new name.
    EXPECT_EQ (files.getChildFile ("a.2.vlr").loadFileAsString(), "second");
    EXPECT_TRUE (scratch.base.getChildFile ("data/Trash/info/a.2.vlr.trashinfo").existsAsFile());
}

TEST (Trash, ATrashThatCannotBeMadeLeavesTheFileInPlace)
{
    ScratchTrash scratch;
    // A plain file where the data folder should be: no trash folder can be created.
    scratch.base.getChildFile ("data").replaceWithText ("in the way");
    const auto file = scratch.base.getChildFile ("keep.vlr");
    file.replaceWithText ("chain");

    EXPECT_NE (platform::moveToTrash (file), 0);
    EXPECT_EQ (file.loadFileAsString(), "chain");
}
