#include "common/platform/Process.h"
#include "common/platform/SharedMemory.h"
#include "isohost/IsoRawClient.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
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

/** qv_iso_parent, started with the bundled host and a report file, and what it reported. */
struct ParentRun
{
    platform::Process parent;
    int hostPid = 0;
    juce::String second, third; // instance id and pipe folder, or the scan folder
};

void startParent (ParentRun& run, const juce::StringArray& extra)
{
    const auto reportFile = juce::File::createTempFile (".pid");
    reportFile.deleteFile(); // the helper moves its report into place once it is complete
    juce::StringArray arguments{isotest::bundledHost().getFullPathName(), reportFile.getFullPathName()};
    arguments.addArray (extra);

    ASSERT_EQ (run.parent.start (juce::File (QV_ISO_PARENT_HELPER), arguments), 0);

    for (int i = 0; i < 400 && ! reportFile.existsAsFile(); ++i)
    {
        if (run.parent.hasExited())
            break;
        juce::Thread::sleep (50);
    }

    juce::StringArray lines;
    lines.addLines (reportFile.loadFileAsString());
    reportFile.deleteFile();

    run.hostPid = lines[0].getIntValue();
    run.second = lines[1];
    run.third = lines[2];
    ASSERT_GT (run.hostPid, 0) << "the helper did not start its host";
}

/** Nothing of the instance is left: no shared block name, no FIFO folder. */
void expectNoNamesLeft (const juce::String& instanceId, const juce::String& pipeFolder)
{
    ASSERT_TRUE (isValidIsoInstanceId (instanceId.toStdString()));
    const auto left = juce::File ("/dev/shm").findChildFiles (juce::File::findFilesAndDirectories, false, "hx_isohost_" + instanceId + "_*");
    EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();

    if (pipeFolder.isNotEmpty())
        EXPECT_FALSE (juce::File (pipeFolder).exists()) << pipeFolder;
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

        ParentRun run;
        startParent (run, *stallMs != 0 ? juce::StringArray{stallMs} : juce::StringArray());
        if (HasFatalFailure())
            return;

        if (*stallMs != 0)
            juce::Thread::sleep (300); // let the stall begin

        run.parent.kill();
        ASSERT_TRUE (run.parent.waitForExit (5000));

        EXPECT_TRUE (waitForPidToEnd (run.hostPid, 8000)) << "the orphaned host is still running";
        expectNoNamesLeft (run.second, run.third);
    }
}

TEST (IsoHostLifecycle, APluginProcessThatDiesWhileItsHostStartsLeavesNoNames)
{
    // The helper makes the objects, starts the host and ends at once, as a crash would: the
    // host finds no plug-in to connect to (or connects and sees it go), and removes the names.
    ParentRun run;
    startParent (run, {"--unconnected"});
    if (HasFatalFailure())
        return;

    ASSERT_TRUE (run.parent.waitForExit (5000));
    ASSERT_TRUE (run.third.isNotEmpty());

    EXPECT_TRUE (waitForPidToEnd (run.hostPid, 8000)) << "the orphaned host is still running";
    expectNoNamesLeft (run.second, run.third);

    // Whatever the host missed is not left to the next test.
    platform::SharedMemory::removeName (buildIsoObjectName (run.second.toStdString(), "mem"));
    juce::File (run.third).deleteRecursively();
}

TEST (IsoHostLifecycle, AScanThatHangsEndsWithItsParent)
{
    ParentRun run;
    startParent (run, {"--scan", QVTESTHANGFACTORY_BUNDLE});
    if (HasFatalFailure())
        return;

    // Held before anything can end it, so that the clean-up below can only reach this host.
    const int hostPidFd = platform::openPidFd (run.hostPid);
    ASSERT_GE (hostPidFd, 0);

    // The scanning host is stuck in the module's factory and stays there while its parent runs.
    EXPECT_FALSE (waitForPidToEnd (run.hostPid, 1000)) << "the scan did not hang";

    run.parent.kill();
    ASSERT_TRUE (run.parent.waitForExit (5000));

    EXPECT_TRUE (waitForPidToEnd (run.hostPid, 5000)) << "the scanning host outlived its parent";

    syscall (SYS_pidfd_send_signal, hostPidFd, SIGKILL, nullptr, 0);
    close (hostPidFd);
    juce::File (run.second).deleteRecursively();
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
