#include "common/platform/Process.h"
#include "common/platform/SharedMemory.h"
#include "isohost/IsoRawClient.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <unistd.h>

using isotest::RawClient;

namespace
{
int runHost (const juce::StringArray& arguments)
{
    platform::Process host;
    if (host.start (isotest::bundledHost(), arguments) != 0 || ! host.waitForExit (20000))
        return -1;

    const auto status = host.getExitStatus();
    return status.has_value() && status->exited ? status->code : -1;
}

juce::String ourPid()
{
    return juce::String ((int) getpid());
}

/** State bytes of a test plug-in with one parameter changed, made by an in-process instance. */
juce::MemoryBlock stateWithParameter (const char* bundle, const char* parameter, float normalisedValue)
{
    juce::String error;
    auto plugin = testsupport::PluginHost::load (bundle, error, 48000.0, 512, false);
    EXPECT_NE (plugin, nullptr) << error;

    juce::MemoryBlock state;
    if (plugin != nullptr)
    {
        EXPECT_TRUE (testsupport::PluginHost::setParameter (*plugin, parameter, normalisedValue));
        plugin->getStateInformation (state);
    }
    return state;
}

std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return {data, data + block.getSize()};
}

bool waitForPidToEnd (int pid, int timeoutMs)
{
    const int pidFd = platform::openPidFd (pid);
    if (pidFd < 0)
        return errno == ESRCH;

    pollfd entry{pidFd, POLLIN, 0};
    const bool ended = poll (&entry, 1, timeoutMs) == 1;
    close (pidFd);
    return ended;
}
} // namespace

TEST (IsoHostLifecycle, RefusesToStartWithoutItsObjects)
{
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-pipe-folder").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        IsoHostExitCode expected;
    };

    const Case cases[] = {
        {{}, IsoHostExitCode::missingArguments},
        {{"1_2_3"}, IsoHostExitCode::missingArguments},
        {{"--scan", "only-one"}, IsoHostExitCode::sharedObjectsMissing}, // plug-in mode, "--scan" as the id
        {{"12_0_99", ourPid(), missing}, IsoHostExitCode::sharedObjectsMissing},
        {{"12_0_99", "not-a-number", missing}, IsoHostExitCode::sharedObjectsMissing},
        {{"12_0_99", "1", missing}, IsoHostExitCode::sharedObjectsMissing},        // not our parent
        {{"../../etc", ourPid(), missing}, IsoHostExitCode::sharedObjectsMissing}, // not an id
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" ").toStdString());
        EXPECT_EQ (runHost (c.arguments), (int) c.expected);
    }
}

TEST (IsoHostLifecycle, BlockWithoutPipeFolderIsAConnectFailure)
{
    const auto id = makeIsoInstanceId (getpid(), 9999, 4242, 7);
    platform::SharedMemory memory;
    ASSERT_EQ (memory.create (buildIsoObjectName (id, "mem"), sizeof (IsoSharedRegion)), 0);

    EXPECT_EQ (runHost ({juce::String (id), ourPid(), "/nonexistent/pipes"}), (int) IsoHostExitCode::connectFailed);
    EXPECT_EQ (runHost ({juce::String (id), ourPid()}), (int) IsoHostExitCode::connectFailed);
}

TEST (IsoHostLifecycle, QuitIsAnsweredThenTheHostExitsNormally)
{
    RawClient client;
    ASSERT_TRUE (client.start().wasOk());
    ASSERT_TRUE (client.loadSelfTest().isOk());

    const auto reply = client.send (IsoCommand::quit);
    EXPECT_TRUE (reply.isOk());
    EXPECT_TRUE (reply.body.empty());
    EXPECT_EQ (client.waitForExitCode(), (int) IsoHostExitCode::normal);
}

TEST (IsoHostLifecycle, ClosedCommandPipeEndsTheHost)
{
    RawClient client;
    ASSERT_TRUE (client.start().wasOk());
    client.link.closePipes();
    EXPECT_EQ (client.waitForExitCode(), (int) IsoHostExitCode::normal);
}

TEST (IsoHostLifecycle, NoNamesAreLeftBehindOnceTheHostIsReady)
{
    RawClient client;
    ASSERT_TRUE (client.start().wasOk());

    const auto shmName = buildIsoObjectName (client.link.getInstanceId(), "mem");
    EXPECT_FALSE (juce::File ("/dev/shm" + juce::String (shmName)).exists());

    // Both sides keep working on the unlinked objects.
    EXPECT_TRUE (client.send (IsoCommand::getLatency).isOk());
    EXPECT_TRUE (client.exchange (16, 1));
}

TEST (IsoHostLifecycle, EndOfThePluginProcessEndsTheHost)
{
    // A stalled message thread must not keep the orphan alive for more than a few seconds.
    for (const char* stallMs : {"", "60000"})
    {
        SCOPED_TRACE (std::string ("message thread stall: ") + stallMs);

        const auto pidFile = juce::File::createTempFile (".pid");
        juce::StringArray arguments{isotest::bundledHost().getFullPathName(), pidFile.getFullPathName()};
        if (*stallMs != 0)
            arguments.add (stallMs);

        platform::Process parent;
        ASSERT_EQ (parent.start (juce::File (QV_ISO_PARENT_HELPER), arguments), 0);

        int hostPid = 0;
        for (int i = 0; i < 400 && hostPid == 0; ++i)
        {
            if (parent.hasExited())
                break;
            juce::Thread::sleep (50);
            hostPid = pidFile.loadFileAsString().getIntValue();
        }
        pidFile.deleteFile();
        ASSERT_GT (hostPid, 0) << "the helper did not start its host";

        if (*stallMs != 0)
            juce::Thread::sleep (300); // let the stall begin

        parent.kill();
        ASSERT_TRUE (parent.waitForExit (5000));

        EXPECT_TRUE (waitForPidToEnd (hostPid, 8000)) << "the orphaned host is still running";
    }
}

TEST (IsoHostLifecycle, CrashesEndTheHostWithTheirOwnCodes)
{
    RawClient selfTest;
    ASSERT_TRUE (selfTest.start().wasOk());
    ASSERT_TRUE (selfTest.loadSelfTest().isOk());
    ASSERT_TRUE (selfTest.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) IsoSelfTestOp::crash, (int32_t) 0)).isOk());
    EXPECT_FALSE (selfTest.exchange (64, 1, 2000));
    EXPECT_EQ (selfTest.waitForExitCode(), (int) IsoHostExitCode::aborted);

    // A fault and an exception inside a VST3 plug-in's processing.
    for (const char* misdeed : {"crash", "divzero", "throw"})
    {
        SCOPED_TRACE (misdeed);
        RawClient client;
        ASSERT_TRUE (client.start().wasOk());
        ASSERT_TRUE (client.send (IsoCommand::load, RawClient::loadPayload (48000.0, 512, 0, QVTESTCRASH_BUNDLE)).isOk());
        ASSERT_TRUE (client.send (IsoCommand::setState, bytesOf (stateWithParameter (QVTESTCRASH_BUNDLE, misdeed, 1.0f))).isOk());
        EXPECT_FALSE (client.exchange (64, 1, 2000));
        EXPECT_EQ (client.waitForExitCode(), (int) IsoHostExitCode::unhandledException);
    }
}
