/*
 * Drives the audio path of a running isolated host through the memory block it shares with the
 * client. A test fills the input, posts a chunk under a sequence number, waits for the host's done
 * signal and then inspects the output and flags in place. Commands such as loading the self-test
 * plug-in go through send, apart from the chunks.
 */
#include "isohost/IsoRawClient.h"

#include <gtest/gtest.h>

#include <climits>

using isotest::RawClient;

namespace
{
class IsoHostAudio : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (client.start().wasOk()); }

    // The reply to quit is not looked at; the exit code is what counts, so a host that died during
    // a test fails here even if the test's own checks passed.
    void TearDown() override
    {
        client.send (IsoCommand::quit);
        EXPECT_EQ (client.waitForExitCode(), (int) IsoHostExitCode::normal);
    }

    // Compares exactly, without tolerance, and looks at the first numSamples of each output
    // channel; what lies beyond is not checked.
    bool allOutputsEqual (int numSamples, float value)
    {
        for (auto& channel : client.link.getBlock().output)
            for (int i = 0; i < numSamples; ++i)
                if (channel[i] != value)
                    return false;
        return true;
    }

    RawClient client;
};
} // namespace

TEST_F (IsoHostAudio, WithoutAPluginChunksComeBackUnchanged)
{
    for (int32_t n : {1, 17, 512, isoMaxChunkSamples})
    {
        SCOPED_TRACE (n);
        // The output is cleared to another value than the input, so samples left from the previous
        // size cannot pass for a fresh copy.
        client.fillInput (0.3f);
        client.fillOutput (0.0f);
        ASSERT_TRUE (client.exchange (n, n));
        EXPECT_TRUE (allOutputsEqual (n, 0.3f));
        EXPECT_EQ (client.link.getBlock().output[0][n - 1], 0.3f);
    }
}

TEST_F (IsoHostAudio, MalformedCountsAreAnsweredWithoutTouchingAudio)
{
    client.fillInput (1.0f);
    int32_t seq = 100;

    // A bad count must still be acknowledged under its own number, or the caller would wait for
    // nothing. The output keeps its 7.0 over the full chunk capacity, which shows that neither a
    // copy nor a clear took place.
    for (int32_t n : {0, -1, isoMaxChunkSamples + 1, INT_MAX, INT_MIN})
    {
        SCOPED_TRACE (n);
        client.fillOutput (7.0f);
        ASSERT_TRUE (client.exchange (n, ++seq));
        EXPECT_EQ (client.link.getBlock().doneSeq.load(), seq);
        EXPECT_TRUE (allOutputsEqual (isoMaxChunkSamples, 7.0f));
    }
}

TEST_F (IsoHostAudio, SelfTestHalvesAndMarksTheFirstSampleAfterAReset)
{
    ASSERT_TRUE (client.loadSelfTest().isOk());
    auto& block = client.link.getBlock();

    client.fillInput (1.0f, 64);
    ASSERT_TRUE (client.exchange (64, 1));
    EXPECT_TRUE (allOutputsEqual (64, 0.5f));

    // Set with an atomic OR because the other process clears this bit in the same word; other
    // flags stay as they are.
    block.flags.fetch_or (isoResetRequestedFlag);
    ASSERT_TRUE (client.exchange (64, 2));
    EXPECT_EQ (block.flags.load() & isoResetRequestedFlag, 0u);
    // The halved 1.0 gives 0.5, and the reset mark adds 0.25 to the first sample of channel 0
    // alone.
    EXPECT_EQ (block.output[0][0], 0.75f);
    EXPECT_EQ (block.output[0][1], 0.5f);
    EXPECT_EQ (block.output[1][0], 0.5f);

    ASSERT_TRUE (client.exchange (64, 3));
    EXPECT_EQ (block.output[0][0], 0.5f); // once only
}

TEST_F (IsoHostAudio, ResetAskedWithoutAPluginWaitsForTheFirstProcessedChunk)
{
    auto& block = client.link.getBlock();
    block.flags.fetch_or (isoResetRequestedFlag);

    client.fillInput (1.0f, 8);
    ASSERT_TRUE (client.exchange (8, 1));
    // Passing audio through does not consume the request: the flag stays up until a plug-in has
    // processed a chunk, so a reset asked before loading is not lost.
    EXPECT_NE (block.flags.load() & isoResetRequestedFlag, 0u);
    EXPECT_EQ (block.output[0][0], 1.0f);

    ASSERT_TRUE (client.loadSelfTest().isOk());
    ASSERT_TRUE (client.exchange (8, 2));
    EXPECT_EQ (block.output[0][0], 0.75f);
    EXPECT_EQ (block.flags.load() & isoResetRequestedFlag, 0u);
}

TEST_F (IsoHostAudio, AStalledChunkIsAnsweredLateWithItsOwnNumber)
{
    ASSERT_TRUE (client.loadSelfTest().isOk());
    ASSERT_TRUE (client.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) IsoSelfTestOp::stall, (int32_t) 500)).isOk());

    auto& block = client.link.getBlock();
    // Posted by hand to have separate waits on the done event. The count and number are stored
    // before the event is set, since the host may read them as soon as it wakes.
    block.numSamples = 32;
    block.requestSeq = 41;
    client.link.getRequestEvent().set();

    // Not within the plug-in side's time-out of a 32-sample chunk...
    EXPECT_FALSE (client.link.getDoneEvent().wait (100));
    // ...but it comes, for chunk 41, and the next chunk is on time again.
    ASSERT_TRUE (client.link.getDoneEvent().wait (10000));
    EXPECT_EQ (block.doneSeq.load(), 41);
    EXPECT_TRUE (client.exchange (32, 42, 2000));
}
