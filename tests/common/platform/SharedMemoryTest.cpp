/*
 * Checks how platform::SharedMemory creates, opens and removes named blocks, with separate objects
 * in one process standing for the two sides. Calls return 0 or an errno value. A name and its
 * memory have separate lives: removing the name stops new openers, while existing mappings keep
 * sharing the bytes. The tests look at /dev/shm directly to see whether a name is there.
 */
#include "common/platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The pid keeps simultaneous runs apart and the counter keeps names within a run apart, as in
// /qv_test_4242_share_1.
std::string uniqueName (const char* what)
{
    static int counter = 0;
    return "/qv_test_" + std::to_string (getpid()) + "_" + what + "_" + std::to_string (++counter);
}

// The name brings its own leading slash, so it is appended to /dev/shm as it is. The mode is
// written only when the name exists, cut down to its permission bits.
bool nameExists (const std::string& name, mode_t* mode = nullptr)
{
    struct stat info
    {
    };
    if (stat (("/dev/shm" + name).c_str(), &info) != 0)
        return false;
    if (mode != nullptr)
        *mode = info.st_mode & 0777;
    return true;
}
} // namespace

TEST (SharedMemory, CreatorAndOpenerShareOnePrivateBlock)
{
    const auto name = uniqueName ("share");
    platform::SharedMemory creator, opener;
    ASSERT_EQ (creator.create (name, 4096), 0);

    mode_t mode = 0;
    ASSERT_TRUE (nameExists (name, &mode));
    EXPECT_EQ (mode, 0600u);

    const auto* bytes = static_cast<const uint8_t*> (creator.getData());
    // A new block must read as zeros before anyone writes to it.
    EXPECT_TRUE (std::all_of (bytes, bytes + 4096, [] (uint8_t b)
        { return b == 0; }));

    ASSERT_EQ (opener.open (name, 4096), 0);
    std::strcpy (static_cast<char*> (creator.getData()), "written by the creator");
    EXPECT_STREQ (static_cast<const char*> (opener.getData()), "written by the creator");

    // The name goes, the memory stays for both.
    EXPECT_EQ (creator.unlinkName(), 0);
    EXPECT_FALSE (nameExists (name));
    static_cast<char*> (opener.getData())[0] = 'W';
    EXPECT_EQ (static_cast<const char*> (creator.getData())[0], 'W');
}

TEST (SharedMemory, RefusesWhatItShouldNotAdopt)
{
    const auto name = uniqueName ("refuse");
    platform::SharedMemory first, second, reader;
    ASSERT_EQ (first.create (name, 1024), 0);

    EXPECT_EQ (second.create (name, 1024), EEXIST); // never adopts a block someone made first
    EXPECT_EQ (reader.open (name, 4096), EINVAL);   // smaller than needed
    EXPECT_EQ (reader.open (uniqueName ("missing"), 16), ENOENT);

    // A slash with nothing after it, a missing or second slash, dots and white space must all give
    // EINVAL.
    for (const char* bad : {"", "/", "no-slash", "/a/b", "/dots..", "/white space"})
        EXPECT_EQ (reader.create (bad, 16), EINVAL) << bad;

    // Readable by others: not ours to trust.
    chmod (("/dev/shm" + name).c_str(), 0644);
    // Name and size match the block made above, so the changed mode is the one thing left to
    // refuse.
    EXPECT_EQ (reader.open (name, 1024), EACCES);
}

TEST (SharedMemory, CloseRemovesANameItStillOwns)
{
    const auto name = uniqueName ("close");
    {
        // No unlinkName() here: the destructor has to remove the name.
        platform::SharedMemory memory;
        ASSERT_EQ (memory.create (name, 64), 0);
        ASSERT_TRUE (nameExists (name));
    }
    EXPECT_FALSE (nameExists (name));

    // The opening side may remove the name early; both mappings still share the block, and
    // the creator's own removal then finds nothing to do.
    platform::SharedMemory creator, opener;
    ASSERT_EQ (creator.create (name, 64), 0);
    ASSERT_EQ (opener.open (name, 64), 0);
    EXPECT_EQ (platform::SharedMemory::removeName (name), 0);
    EXPECT_FALSE (nameExists (name));
    static_cast<char*> (creator.getData())[3] = 42;
    EXPECT_EQ (static_cast<char*> (opener.getData())[3], 42);
    // A name that is already gone counts as success, not as ENOENT.
    EXPECT_EQ (creator.unlinkName(), 0);
}
