#include "hosting/PluginFolderScan.h"

#include "common/platform/Environment.h"

namespace hx
{
juce::FileSearchPath getStandardPluginFolders()
{
    juce::FileSearchPath path;
    const auto add = [&path] (const juce::File& folder)
    {
        for (int i = 0; i < path.getNumPaths(); ++i)
            if (path[i] == folder)
                return;
        path.add (folder);
    };

    add (juce::File ("~/.vst3"));
    add (juce::File ("/usr/lib/vst3"));
    add (juce::File ("/usr/local/lib/vst3"));

    // Only absolute entries: a relative one would depend on the DAW's working folder.
    for (const auto& entry : juce::StringArray::fromTokens (platform::getEnvironmentVariable ("VST3_PATH"), ":", {}))
        if (juce::File::isAbsolutePath (entry.trim()))
            add (juce::File (entry.trim()));

    return path;
}

FolderScanOutcome scanPluginFolders (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
    const juce::FileSearchPath& folders, const juce::File& pedalFile,
    const std::function<bool (float, const juce::String&)>& onProgress)
{
    FolderScanOutcome outcome;
    const int before = list.getNumTypes();
    const auto blacklistedBefore = list.getBlacklistedFiles();

    juce::PluginDirectoryScanner scanner (list, format, folders, true, pedalFile, false);
    for (;;)
    {
        if (onProgress && ! onProgress (scanner.getProgress(), scanner.getNextPluginFileThatWillBeScanned()))
        {
            outcome.cancelled = true;
            break;
        }

        juce::String current;
        if (! scanner.scanNextFile (true, current))
            break;
    }

    outcome.numFound = juce::jmax (0, list.getNumTypes() - before);
    outcome.failedFiles = scanner.getFailedFiles();
    // A scan that crashed or hung puts its file on the list's blacklist, which the directory
    // scanner leaves out of its own failures.
    for (const auto& file : list.getBlacklistedFiles())
        if (! blacklistedBefore.contains (file))
            outcome.failedFiles.addIfNotAlreadyThere (file);
    return outcome;
}
} // namespace hx
