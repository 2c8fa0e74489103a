// A stand-in for the plug-in's process, for the tests that end it: it starts an isolated host
// with the self-test plug-in, writes the host's process id to a file and waits to be killed.
//     qv_iso_parent <host program> <pid file> [message-thread stall ms]

#include "isohost/IsoRawClient.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    isotest::RawClient client;
    if (client.start (juce::File (juce::String::fromUTF8 (argv[1]))).failed() || ! client.loadSelfTest().isOk())
        return 3;

    if (argc > 3)
    {
        const auto stall = client.send (IsoCommand::selfTest,
            isotest::RawClient::fields ((uint32_t) IsoSelfTestOp::stallMessageThread, (int32_t) std::atoi (argv[3])));
        if (! stall.isOk())
            return 4;
    }

    const juce::File pidFile (juce::String::fromUTF8 (argv[2]));
    const auto temporary = pidFile.getSiblingFile (pidFile.getFileName() + ".part");
    if (! temporary.replaceWithText (juce::String ((int) client.link.getProcess().getPid())) || ! temporary.moveFileTo (pidFile))
        return 5;

    for (;;)
        pause();
}
