/*
 * Checks that a file lock excludes a second holder, both inside this process and from another one,
 * and that it refuses a symbolic link in place of its file. The fixture gives each test a new
 * folder and removes it afterwards. An external command serves as the other process.
 */
#include "common/platform/FileLock.h"
#include "common/platform/Process.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace
{
class FileLockTest : public ::testing::Test
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    /** Whether another process gets the lock at once (util-linux flock, one try). */
    bool anotherProcessGetsIt() const
    {
        // With -n a held lock makes flock fail at once. A free one is kept only while "true" runs,
        // so a successful probe leaves the lock free again.
        platform::Process other;
        if (other.start (juce::File ("/usr/bin/flock"), {"-n", lockFile.getFullPathName(), "true"}) != 0 || ! other.waitForExit (10000))
            return false;
        const auto status = other.getExitStatus();
        return status.has_value() && status->exited && status->code == 0;
    }

    const juce::File folder = testsupport::scratchFolder().getNonexistentChildFile ("qv-lock", "");
    // The fixture never creates "sub", so the first acquire has to make the folder too.
    const juce::File lockFile = folder.getChildFile ("sub/Quorvane.settings.lock");
};
} // namespace

TEST_F (FileLockTest, OneHolderAtATimeAcrossProcessesAndWithinOne)
{
    platform::FileLock first (lockFile), second (lockFile);
    ASSERT_EQ (first.acquire (0), 0);
    EXPECT_TRUE (first.isHeld());

    struct stat info = {};
    ASSERT_EQ (::stat (lockFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u); // the user's own, whatever the umask lets through

    EXPECT_EQ (second.acquire (50), ETIMEDOUT);
    EXPECT_FALSE (second.isHeld());
    EXPECT_FALSE (anotherProcessGetsIt());

    first.release();
    EXPECT_TRUE (anotherProcessGetsIt());
    EXPECT_EQ (second.acquire (0), 0);
    EXPECT_EQ (first.acquire (0), ETIMEDOUT);
}

TEST_F (FileLockTest, ALinkInPlaceOfTheFileIsNotFollowed)
{
    ASSERT_TRUE (lockFile.getParentDirectory().createDirectory());
    const auto target = folder.getChildFile ("elsewhere");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()), 0);

    platform::FileLock lock (lockFile);
    // The link dangles, so following it while creating the lock file would bring the target into
    // being.
    EXPECT_EQ (lock.acquire (0), ELOOP);
    EXPECT_FALSE (target.exists());
}
