#include "isohost/ScanMode.h"

#include "common/IsoProtocol.h"
#include "common/platform/ProcessWatcher.h"
#include "isohost/IsoHostCrashHandling.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

namespace
{
/** Ends the process when the one that started the scan ends: a module that hangs while it is
    scanned must not outlive a host application that crashed (nobody is left to end it).
    False when the parent has already gone. */
bool endWithTheParent (platform::ProcessWatcher& watcher)
{
    const auto parent = getppid();

    const auto parentGone = []
    {
        static const char line[] = "VelmorQuil_isohost: the scan's parent process has ended\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line, sizeof (line) - 1);
        _exit ((int) IsoHostExitCode::sharedObjectsMissing);
    };

    // The parent is asked for again once watched: a parent that ended before the watch began
    // leaves us to another one, and the watch then holds a process that is not the scanner.
    return watcher.start (parent, parentGone) == 0 && getppid() == parent;
}

juce::File fileFromArgument (const char* argument)
{
    const auto path = juce::String::fromUTF8 (argument);
    if (path.isEmpty())
        return {};

    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

int runScan (int argc, char** argv)
{
    if (argc < 4)
        return (int) IsoHostExitCode::sharedObjectsMissing;

    platform::ProcessWatcher parentWatcher;
    if (! endWithTheParent (parentWatcher))
        return (int) IsoHostExitCode::sharedObjectsMissing;

    const auto requestFile = fileFromArgument (argv[2]);
    const auto resultFile = fileFromArgument (argv[3]);

    // A missing or unreadable request gives an empty path: nothing is found.
    const auto pluginPath = requestFile.existsAsFile() ? requestFile.loadFileAsString().trim() : juce::String();

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::OwnedArray<juce::PluginDescription> types;
    if (juce::File::isAbsolutePath (pluginPath))
    {
        juce::VST3PluginFormat format;
        callHosted ([&]
            { format.findAllTypesForFile (types, pluginPath); });
    }

    juce::XmlElement scan ("SCAN");
    for (const auto* type : types)
        scan.addChildElement (type->createXml().release());

    if (resultFile == juce::File() || ! scan.writeTo (resultFile))
        return (int) IsoHostExitCode::connectFailed;

    return (int) IsoHostExitCode::normal;
}
