#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class PluginProcessor;

/** The bug report: a zip of plain text (version, host, system, hosted plug-ins, health and
    recent incidents) written on the user's request, with personal paths masked. Nothing is
    sent anywhere. [message thread] */
namespace hx::bugreport
{
struct BugReportInfo
{
    juce::String version, host, system, processor, health;
    juce::StringArray hostedPlugins, logLines, logFiles;
};

/** What the confirmation dialog's callback keeps: the editor only through a safe pointer. */
struct BugReportRequest
{
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
    bool french = true;
};

/** Opens the confirmation dialog (asynchronously); on confirmation the report is written. */
void showBugReportDialog (juce::AudioProcessorEditor& editor);

/** The dialog's answer: nothing unless result is 1 and the editor still exists; the outcome
    goes to the processor's status line. */
void createBugReport (const BugReportRequest& request, int result);

/** Gathers the report of a processor: state, suspects, latency, incidents, log files. */
BugReportInfo gatherBugReportInfo (PluginProcessor& processor);

/** Where reports go: the Desktop when it is a writable folder, else Documents/Quorvane. */
juce::File chooseReportFolder();

/** PLUGIN elements of the whole tree, depth first, as "name (manufacturer, format)", once each. */
void listHostedPlugins (const juce::XmlElement& element, juce::StringArray& list);
juce::String anonymiseUserPaths (const juce::String& text, const juce::String& profileFolder, const juce::String& userName);
/** The last 122880 bytes from a line start, or the whole of a smaller file; empty when unreadable. */
juce::String readLogTail (const juce::File& file);
juce::String buildBugReportText (const BugReportInfo& info, juce::int64 timeMs);

/** Opens the stream the archive is written to; the seam lets a test make it fail. */
using StreamOpener = std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)>;

/** Writes the zip through a temporary file and one rename; the full path of the written file,
    or empty, with nothing left behind, when any step failed. */
juce::String writeBugReportZip (const BugReportInfo& info, const juce::File& folder, juce::int64 timeMs,
    const juce::String& profileFolder, const juce::String& userName, const StreamOpener& openStream = {});

/** The texts of the dialog and the status line, in French or English. */
struct BugReportTexts
{
    juce::String title, message, confirm, cancel, saved, failed;
};
BugReportTexts getBugReportTexts (bool french);
} // namespace hx::bugreport
