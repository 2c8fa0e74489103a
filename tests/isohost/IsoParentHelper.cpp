// A stand-in for the plug-in's process, for the tests that end it. It starts an isolated host,
// writes what the test needs to a file (the host's process id on the first line, then the
// instance id and the pipe folder, or the scan folder) and waits to be killed:
//     qv_iso_parent <host program> <pid file> [message-thread stall ms]
//         the host runs the self-test plug-in (its message thread stalled, when asked)
//     qv_iso_parent <host program> <pid file> --unconnected
//         the helper ends at once after starting the host, before the host can connect
//     qv_iso_parent <host program> <pid file> --scan <plug-in file>
//         the host scans the plug-in file

#include "common/platform/Process.h"
#include "common/platform/SpecialFolders.h"
#include "isohost/IsoRawClient.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <unistd.h>

namespace
{
bool report (const char* pidFilePath, int hostPid, const juce::String& second, const juce::String& third)
{
    const juce::File pidFile (juce::String::fromUTF8 (pidFilePath));
    const auto temporary = pidFile.getSiblingFile (pidFile.getFileName() + ".part");
    return temporary.replaceWithText (juce::String (hostPid) + "\n" + second + "\n" + third) && temporary.moveFileTo (pidFile);
}

[[noreturn]] void waitToBeKilled()
{
    for (;;)
        pause();
}

int startScan (const juce::File& host, const char* pidFilePath, const char* pluginPath)
{
    const auto folder = platform::makePrivateTempFolder (platform::getTempFolder(), "qv-parent-scan-");
    const auto request = folder.getChildFile ("req.txt");
    if (folder == juce::File() || ! request.replaceWithText (juce::String::fromUTF8 (pluginPath)))
        return 3;

    platform::Process scanner;
    if (scanner.start (host, {"--scan", request.getFullPathName(), folder.getChildFile ("out.xml").getFullPathName()}) != 0)
        return 3;

    if (! report (pidFilePath, (int) scanner.getPid(), folder.getFullPathName(), {}))
        return 5;

    waitToBeKilled();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File host (juce::String::fromUTF8 (argv[1]));

    if (argc > 4 && std::strcmp (argv[3], "--scan") == 0)
        return startScan (host, argv[2], argv[4]);

    isotest::RawClient client;

    if (argc > 3 && std::strcmp (argv[3], "--unconnected") == 0)
    {
        // No time at all for "ready": the objects are made and the host started, then this
        // process ends the way a crash would, without removing anything.
        client.start (host, 0);
        if (client.link.getProcess().getPid() <= 0)
            return 3;

        report (argv[2], (int) client.link.getProcess().getPid(), juce::String (client.link.getInstanceId()), client.link.getPipeFolder().getFullPathName());
        _exit (0);
    }

    if (client.start (host).failed() || ! client.loadSelfTest().isOk())
        return 3;

    if (argc > 3)
    {
        const auto stall = client.send (IsoCommand::selfTest,
            isotest::RawClient::fields ((uint32_t) IsoSelfTestOp::stallMessageThread, (int32_t) std::atoi (argv[3])));
        if (! stall.isOk())
            return 4;
    }

    if (! report (argv[2], (int) client.link.getProcess().getPid(), juce::String (client.link.getInstanceId()), client.link.getPipeFolder().getFullPathName()))
        return 5;

    waitToBeKilled();
}
