#include "isohost/ScanMode.h"

#include "common/IsoProtocol.h"
#include "isohost/IsoHostCrashHandling.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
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
