#include "common/platform/PrivateFifo.h"
#include "common/IsoPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace
{
mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    lstat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 0777;
}

class PrivateFifoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = platform::PrivateFifo::makePrivateFolder();
        ASSERT_NE (folder, juce::File());
        path = folder.getChildFile ("channel");
        ASSERT_EQ (platform::PrivateFifo::create (path), 0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, path;
};
} // namespace

TEST_F (PrivateFifoTest, LivesInAPrivateFolderAndIsMadeExclusively)
{
    EXPECT_EQ (modeOf (folder), 0700u);
    EXPECT_TRUE (platform::PrivateFifo::isPrivateFolder (folder));
    EXPECT_EQ (modeOf (path), 0600u);
    EXPECT_EQ (platform::PrivateFifo::create (path), EEXIST);

    EXPECT_FALSE (platform::PrivateFifo::isPrivateFolder (juce::File ("/tmp"))); // shared with everyone
    EXPECT_FALSE (platform::PrivateFifo::isPrivateFolder (folder.getChildFile ("missing")));

    // Not a FIFO, or not private: refused.
    platform::PrivateFifo end;
    const auto plain = folder.getChildFile ("plain");
    plain.replaceWithText ("x");
    chmod (plain.getFullPathName().toRawUTF8(), 0600);
    EXPECT_EQ (end.openForReading (plain), EACCES);

    const auto shared = folder.getChildFile ("shared");
    ASSERT_EQ (platform::PrivateFifo::create (shared), 0);
    chmod (shared.getFullPathName().toRawUTF8(), 0666);
    EXPECT_EQ (end.openForReading (shared), EACCES);
}

TEST_F (PrivateFifoTest, EndsOpenWithoutBlockingAndReportTheirPeer)
{
    platform::PrivateFifo reader, writer;
    EXPECT_EQ (writer.openForWriting (path), ENXIO); // nobody reads yet
    ASSERT_EQ (reader.openForReading (path), 0);

    // No writer has come yet: a read waits for its time-out instead of seeing the end.
    uint8_t byte = 0;
    EXPECT_EQ (reader.readSome (&byte, 1, 50), -1);
    EXPECT_EQ (errno, ETIMEDOUT);
    EXPECT_FALSE (reader.hasPeerClosed());

    ASSERT_EQ (writer.openForWriting (path), 0);
    ASSERT_EQ (writer.writeSome ("z", 1, 100), 1);
    writer.close();

    EXPECT_FALSE (reader.hasPeerClosed()); // a byte is still to be read
    EXPECT_EQ (reader.readSome (&byte, 1, 100), 1);
    EXPECT_EQ (byte, 'z');
    EXPECT_TRUE (reader.hasPeerClosed());
    EXPECT_EQ (reader.readSome (&byte, 1, 100), 0);
}

TEST_F (PrivateFifoTest, WritingToAGoneReaderFailsWithoutSigpipe)
{
    platform::PrivateFifo reader, writer;
    ASSERT_EQ (reader.openForReading (path), 0);
    ASSERT_EQ (writer.openForWriting (path), 0);
    reader.close();

    // SIGPIPE keeps its default action (ending the process) all along.
    struct sigaction current
    {
    };
    sigaction (SIGPIPE, nullptr, &current);
    ASSERT_EQ (current.sa_handler, SIG_DFL);

    EXPECT_EQ (writer.writeSome ("abc", 3, 100), -1);
    EXPECT_EQ (errno, EPIPE);
    EXPECT_FALSE (writePipeExactly (writer, "abc", 3, 100));

    sigset_t pending;
    sigpending (&pending);
    EXPECT_EQ (sigismember (&pending, SIGPIPE), 0);
}

TEST_F (PrivateFifoTest, ExactTransfersSurvivePartialReadsAndWrites)
{
    platform::PrivateFifo reader, writer;
    ASSERT_EQ (reader.openForReading (path), 0);
    ASSERT_EQ (writer.openForWriting (path), 0);

    // Far more than the FIFO holds, written in uneven pieces with pauses in between.
    std::vector<uint8_t> sent (3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = (uint8_t) (i * 131 + i / 977);

    const auto produce = [&]
    {
        size_t offset = 0;
        size_t piece = 1;
        while (offset < sent.size())
        {
            const auto n = std::min (piece, sent.size() - offset);
            ASSERT_TRUE (writePipeExactly (writer, sent.data() + offset, n, 5000));
            offset += n;
            piece = piece * 3 + 1;
            if (piece > 200000)
            {
                piece = 7;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }
    };
    std::thread producer (produce);

    std::vector<uint8_t> received (sent.size());
    size_t transferred = 0;
    EXPECT_TRUE (readPipeExactly (reader, received.data(), received.size(), 20000, &transferred));
    producer.join();

    EXPECT_EQ (transferred, sent.size());
    EXPECT_EQ (received, sent);
}

TEST_F (PrivateFifoTest, ExactTransfersTellHowFarTheyGot)
{
    platform::PrivateFifo reader, writer;
    ASSERT_EQ (reader.openForReading (path), 0);
    ASSERT_EQ (writer.openForWriting (path), 0);

    EXPECT_TRUE (readPipeExactly (reader, nullptr, 0, 0)); // nothing to read: done at once

    ASSERT_TRUE (writePipeExactly (writer, "12345", 5, 100));
    char buffer[8]{};
    size_t transferred = 0;
    EXPECT_FALSE (readPipeExactly (reader, buffer, 8, 100, &transferred));
    EXPECT_EQ (transferred, 5u);
    EXPECT_STREQ (buffer, "12345");

    // The missing bytes, when they come, continue the same stream.
    ASSERT_TRUE (writePipeExactly (writer, "678", 3, 100));
    EXPECT_TRUE (readPipeExactly (reader, buffer, 3, 100));
    EXPECT_EQ (std::string (buffer, 3), "678");

    // No time at all (as when the process was stopped past the deadline before its first
    // try): a time-out like any other, which the isolated host takes for an idle moment.
    errno = 0;
    EXPECT_FALSE (readPipeExactly (reader, buffer, 1, 0));
    EXPECT_EQ (errno, ETIMEDOUT);
}
