/*
 * Passes a plug-in path to a child process through a request file and reads the descriptions it
 * found from an XML result file. Formats other than VST3, and a child that cannot start, fall back
 * to scanning in this process. The calling thread polls the child until it ends, the time limit
 * passes or the scan is told to stop. Once the folder exists, each way out deletes it.
 */
#include "hosting/IsoScanner.h"

#include "common/platform/Process.h"
#include "common/platform/SpecialFolders.h"
#include "hosting/RemotePluginInstance.h"

#include <unistd.h>

namespace hx
{
namespace
{
bool scanInThisProcess (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
    const juce::String& fileOrIdentifier)
{
    format.findAllTypesForFile (results, fileOrIdentifier);
    return true;
}

bool readScanResult (const juce::File& resultFile, juce::OwnedArray<juce::PluginDescription>& results)
{
    const auto document = juce::parseXML (resultFile);
    if (document == nullptr)
        return false;

    // Children that do not parse as a description are skipped; a document without any still counts
    // as a successful, empty scan.
    for (auto* child : document->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();
        if (description->loadFromXml (*child))
            results.add (description.release());
    }

    return true;
}
} // namespace

bool IsoScanner::writeScanRequest (const juce::File& requestFile, const juce::String& fileOrIdentifier)
{
    juce::MemoryBlock bytes;
    const auto utf8 = fileOrIdentifier.toStdString();
    for (const char c : utf8)
        if (c != '\r')
            bytes.append (&c, 1);

    juce::TemporaryFile temporary (requestFile, juce::TemporaryFile::useHiddenFile);
    return temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize()) && temporary.overwriteTargetFileWithTemporary();
}

bool IsoScanner::findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
    const juce::String& fileOrIdentifier)
{
    const auto exe = findHostExecutable();

    if (format.getName() != "VST3" || exe == juce::File() || ! exe.existsAsFile())
        return scanInThisProcess (format, results, fileOrIdentifier);

    // The process id and this counter together keep the prefixes of simultaneous scans apart.
    const int n = scanCounter.fetch_add (1);
    const auto prefix = "Quorvane_scan_" + juce::String ((int) getpid()) + "_" + juce::String (n) + "_";
    const auto folder = platform::makePrivateTempFolder (platform::getTempFolder(), prefix);

    if (folder == juce::File())
        return true; // not scanned, and not blacklisted either

    const auto requestFile = folder.getChildFile ("req.txt");
    const auto resultFile = folder.getChildFile ("out.xml");

    if (! writeScanRequest (requestFile, fileOrIdentifier))
    {
        folder.deleteRecursively();
        return true;
    }

    bool scanned = false;

    {
        platform::Process host;
        if (host.start (exe, {"--scan", requestFile.getFullPathName(), resultFile.getFullPathName()}) != 0)
        {
            folder.deleteRecursively();
            return scanInThisProcess (format, results, fileOrIdentifier);
        }

        // Unsigned subtraction keeps the elapsed time right when the counter wraps: from
        // 4294967290 to 10 gives 16 ms.
        const auto start = juce::Time::getMillisecondCounter();
        bool ended = false;

        while (juce::Time::getMillisecondCounter() - start < (juce::uint32) scanTimeoutMs)
        {
            // Waiting in slices of 100 ms lets a stop request be noticed long before the limit.
            if (host.waitForExit (100))
            {
                ended = true;
                break;
            }

            if (shouldExit())
                break;
        }

        if (ended)
        {
            const auto status = host.getExitStatus();
            // A crash or a non-zero code leaves the result file unread, so a partly written one
            // adds nothing to results.
            const bool exitedCleanly = status.has_value() && status->exited && status->code == 0;
            scanned = exitedCleanly && readScanResult (resultFile, results);
        }
        else
        {
            host.kill();
            // Waits for the killed child before its folder is deleted below.
            host.waitForExit (-1);
        }
    }

    folder.deleteRecursively();
    return scanned;
}
} // namespace hx
