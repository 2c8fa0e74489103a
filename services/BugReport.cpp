/*
 * Turns the user's OK into a zip of text about the running plug-in and tells the outcome in the
 * status line. The dialog hands its answer to createBugReport, which gathers facts from the
 * processor, has them packed into a chosen folder and then opens that folder. BugReportInfo
 * carries the facts from gathering to writing, so the writing side never touches the processor.
 * Masking sits in one place, ZipTextWriter, so text bound for the archive has to pass through it.
 * Failure travels as an empty string: an unreadable log is left out, while a failed write ends in
 * the failure message.
 */
#include "services/BugReport.h"

#include "common/DataFolder.h"
#include "common/platform/DesktopOpen.h"
#include "common/platform/SpecialFolders.h"
#include "common/platform/SystemInfo.h"
#include "common/platform/UserLanguage.h"
#include "processor/PluginProcessor.h"
#include "services/PresetStore.h"
#include "services/ProductVersion.h"

namespace hx::bugreport
{
namespace
{
constexpr juce::int64 logTailBytes = 122880;
constexpr int zipCompression = 9;
constexpr int zipBufferSize = 16384;

/** Adds masked text entries to one archive, all stamped with the report time. */
struct ZipTextWriter
{
    juce::ZipFile::Builder& builder;
    juce::String profileFolder, userName;
    juce::Time time;

    void add (const juce::String& name, const juce::String& text)
    {
        const auto masked = anonymiseUserPaths (text, profileFolder, userName);
        const auto utf8 = masked.toUTF8();
        // sizeInBytes counts the terminating zero, so one is taken off, or the entry would end in
        // a stray zero byte. The last argument makes the stream keep its own copy: the builder
        // reads it only in writeToStream, when masked no longer exists.
        auto stream = std::make_unique<juce::MemoryInputStream> (utf8.getAddress(), utf8.sizeInBytes() - 1, true);
        // The builder takes ownership of the raw pointer, hence the release.
        builder.addEntry (stream.release(), zipCompression, name, time);
    }
};

// Search texts under three characters are skipped: an empty one has nothing to match, and a name
// such as "al" would also be replaced inside "signal".
juce::String replaceIgnoringCase (const juce::String& text, const juce::String& find, const juce::String& with)
{
    return find.length() < 3 ? text : text.replace (find, with, true);
}
} // namespace

BugReportTexts getBugReportTexts (bool french)
{
    // The accented texts go through fromUTF8 because juce::String takes a plain literal as ASCII.
    // The values are positional and follow the field order of BugReportTexts. The "saved" text
    // ends in a space since the path is appended to it.
    if (french)
        return {juce::String::fromUTF8 ("Créer un rapport de bogue"),
            juce::String::fromUTF8 ("Le rapport est un fichier zip enregistré sur ton Bureau (ou dans Documents/Quorvane). Il contient : la version, ton DAW, ton système, la liste des plug-ins hébergés, l'état de Quorvane et des journaux récents. Jamais d'audio ni de projet, et tes chemins personnels sont masqués. Rien n'est envoyé par le plug-in : tu déposes toi-même le fichier sur la page Support du site."),
            juce::String::fromUTF8 ("Créer le rapport"), "Annuler", juce::String::fromUTF8 ("Rapport enregistré : "),
            juce::String::fromUTF8 ("Le rapport n'a pas pu être enregistré.")};

    return {"Create a bug report",
        "The report is a zip file saved on your Desktop (or in Documents/Quorvane). It contains: the version, your DAW, your system, the list of hosted plug-ins, Quorvane's state and recent logs. Never any audio or project, and your personal paths are masked. Nothing is sent by the plug-in: you upload the file yourself on the website's Support page.",
        "Create the report", "Cancel", "Report saved: ", "The report could not be saved."};
}

void listHostedPlugins (const juce::XmlElement& element, juce::StringArray& list)
{
    if (element.hasTagName ("PLUGIN"))
    {
        const auto name = element.getStringAttribute ("name");
        if (name.isNotEmpty())
        {
            // The format is part of the entry, so one plug-in loaded in two formats gives two
            // lines, while two instances in the same format give one.
            const auto entry = name + " (" + element.getStringAttribute ("manufacturer") + ", " + element.getStringAttribute ("format") + ")";
            if (! list.contains (entry))
                list.add (entry);
        }
    }
    for (auto* child : element.getChildIterator())
        listHostedPlugins (*child, list);
}

juce::String anonymiseUserPaths (const juce::String& text, const juce::String& profileFolder, const juce::String& userName)
{
    auto profile = profileFolder;
    // Trailing separators go first, so that "/home/sam/" also matches a path that stops at
    // "/home/sam".
    while (profile.endsWithChar ('/') || profile.endsWithChar ('\\'))
        profile = profile.dropLastCharacters (1);

    // The folder is replaced before the user name: with the name already replaced inside
    // "/home/sam/x.log", the folder would no longer be found. Both slash directions are tried, so
    // a profile written with backslashes is also found in a log that uses forward ones.
    auto result = replaceIgnoringCase (text, profile, "%USERPROFILE%");
    result = replaceIgnoringCase (result, profile.replaceCharacter ('\\', '/'), "%USERPROFILE%");
    result = replaceIgnoringCase (result, profile.replaceCharacter ('/', '\\'), "%USERPROFILE%");
    return replaceIgnoringCase (result, userName, "<user>");
}

juce::String readLogTail (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    const auto size = in.getTotalLength();
    if (size <= logTailBytes)
        return in.readEntireStreamAsString();

    // A file of 200000 bytes is read from offset 77120.
    if (! in.setPosition (size - logTailBytes))
        return {};
    juce::MemoryBlock tail;
    in.readIntoMemoryBlock (tail, (ssize_t) logTailBytes);
    const auto* bytes = static_cast<const char*> (tail.getData());
    const auto* end = bytes + tail.getSize();
    // The seek can land inside a line, or inside a UTF-8 character, so everything up to the first
    // line feed is dropped. That byte never occurs within a multi-byte character, so decoding
    // starts on a whole one. A tail without a line feed gives an empty result.
    const auto* lineFeed = std::find (bytes, end, '\n');
    if (lineFeed == end)
        return {};
    return juce::String::fromUTF8 (lineFeed + 1, (int) (end - lineFeed - 1));
}

// The text returned here is not masked yet; that happens when ZipTextWriter adds it to the
// archive.
juce::String buildBugReportText (const BugReportInfo& info, juce::int64 timeMs)
{
    juce::String text;
    text << "Quorvane - rapport de bogue\n"
         << "Version : " << info.version << "\n"
         << "Date : " << juce::Time (timeMs).toISO8601 (true) << "\n"
         << "Hote : " << info.host << "\n"
         << "Systeme : " << info.system << "\n"
         << "Processeur : " << info.processor << "\n"
         << "Sante : " << (info.health.isNotEmpty() ? info.health : juce::String ("RAS")) << "\n"
         << "\n"
         << "Plug-ins heberges (" << info.hostedPlugins.size() << ") :\n";
    for (const auto& plugin : info.hostedPlugins)
        text << "  - " << plugin << "\n";
    text << "\n"
         << "Contenu de ce zip : texte seulement (aucun audio, aucun fichier de projet). Les chemins personnels sont remplaces par %USERPROFILE%.\n";
    return text;
}

juce::String writeBugReportZip (const BugReportInfo& info, const juce::File& folder, juce::int64 timeMs,
    const juce::String& profileFolder, const juce::String& userName, const StreamOpener& openStream)
{
    if (! folder.createDirectory())
        return {};

    const juce::Time time (timeMs);
    // The name carries the report time to the second; when it is taken, a free variant is used
    // instead of overwriting the earlier report.
    const auto target = folder.getNonexistentChildFile ("Quorvane_rapport_" + time.formatted ("%Y%m%d_%H%M%S"), ".zip", false);

    juce::ZipFile::Builder builder;
    ZipTextWriter writer{builder, profileFolder, userName, time};
    writer.add ("rapport.txt", buildBugReportText (info, timeMs));
    if (! info.logLines.isEmpty())
        writer.add ("journal.txt", info.logLines.joinIntoString ("\n"));
    // Logs are stored under their bare file names, so the paths in logFiles should end in
    // different names. An empty or unreadable log gets no entry.
    for (const auto& path : info.logFiles)
    {
        const juce::File log (path);
        const auto tail = readLogTail (log);
        if (tail.isNotEmpty())
            writer.add ("journaux/" + log.getFileName(), tail);
    }

    // Written beside the target and renamed once complete: a failure leaves no partial report.
    const auto temporary = folder.getNonexistentChildFile ("." + target.getFileName(), ".part", false);
    bool written = false;
    {
        // The block closes the stream before the rename below. An opener may return null, which
        // counts as a failure, or a stream that is not a file; only a file stream can be asked
        // whether it opened and whether its writes succeeded.
        auto stream = openStream ? openStream (temporary) : std::unique_ptr<juce::OutputStream> (std::make_unique<juce::FileOutputStream> (temporary, zipBufferSize));
        auto* file = dynamic_cast<juce::FileOutputStream*> (stream.get());
        if (stream != nullptr && (file == nullptr || file->openedOk()))
        {
            written = builder.writeToStream (*stream, nullptr);
            // The file stream is buffered, so a full disk may show only when the last bytes are
            // flushed. The status is therefore read after this call.
            stream->flush();
            if (file != nullptr)
                written = written && file->getStatus().wasOk();
        }
    }

    // moveFileTo deletes an existing destination, so the target is checked once more in case its
    // name was taken during the writing.
    if (written && target.getFullPathName().isNotEmpty() && ! target.exists() && temporary.moveFileTo (target))
        return target.getFullPathName();

    temporary.deleteFile();
    return {};
}

juce::File chooseReportFolder()
{
    // An unusable Desktop is ruled out here because writeBugReportZip tries one folder only.
    const auto desktop = platform::getDesktopFolder();
    if (desktop.isDirectory() && desktop.hasWriteAccess())
        return desktop;
    return getUserDataFolder();
}

BugReportInfo gatherBugReportInfo (PluginProcessor& processor)
{
    BugReportInfo info;
    info.version = hx::productVersion;
    info.host = juce::PluginHostType().getHostDescription();
    info.system = platform::getSystemDescription();
    info.processor = juce::SystemStats::getCpuModel().trim() + ", " + juce::String (juce::SystemStats::getNumCpus()) + " threads, " + juce::String (juce::SystemStats::getMemorySizeInMegabytes()) + " MB";

    // The state is serialised just to find the hosted plug-ins and is not itself put in the
    // report. When it does not decode to XML, the list stays empty.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        listHostedPlugins (*xml, info.hostedPlugins);

    info.health = "latence totale " + juce::String (processor.chainLatency.load()) + " samples";
    const auto suspects = processor.getSuspectNames();
    if (! suspects.isEmpty())
        info.health << "; plug-ins suspects : " << suspects.joinIntoString (", ");

    const auto count = processor.getIncidentCount();
    // The count can exceed what the ring holds, so only the newest entries are asked for, oldest
    // first. With a ring of 64 and 70 incidents, indexes 6 to 69 are read; with 3 incidents, 0 to
    // 2. held never exceeds count, so the unsigned subtraction cannot wrap.
    const auto held = juce::jmin<uint32_t> (count, (uint32_t) PluginProcessor::incidentRingSize);
    for (uint32_t i = count - held; i != count; ++i)
    {
        IncidentCopy copy;
        // An entry that cannot be read is skipped, so the journal may have fewer lines than held.
        if (processor.readIncident (i, copy))
            info.logLines.add (processor.formatIncident (copy));
    }

    const auto data = getAppDataFolder();
    for (const char* name : {"exit_trace.log", "exit_trace.old.log"})
        if (const auto log = data.getChildFile (name); log.existsAsFile())
            info.logFiles.add (log.getFullPathName());
    return info;
}

void createBugReport (const BugReportRequest& request, int result)
{
    // 1 is the OK button of showOkCancelBox. The editor may have been closed while the dialog was
    // open, which turns the safe pointer null.
    if (result != 1 || request.editor == nullptr)
        return;
    auto* processor = dynamic_cast<PluginProcessor*> (request.editor->getAudioProcessor());
    if (processor == nullptr)
        return;

    const auto info = gatherBugReportInfo (*processor);
    const auto path = writeBugReportZip (info, chooseReportFolder(), juce::Time::currentTimeMillis(),
        platform::getHomeFolder().getFullPathName(), platform::getUserName());
    const auto texts = getBugReportTexts (request.french);

    if (path.isEmpty() || ! juce::File (path).existsAsFile())
    {
        processor->setStatusMessage (texts.failed);
        return;
    }
    processor->setStatusMessage (texts.saved + path);
    platform::openWithDesktop (juce::File (path).getParentDirectory());
}

void showBugReportDialog (juce::AudioProcessorEditor& editor)
{
    // The language is fixed when the dialog opens and travels in the request, so the status
    // message matches the dialog. The callback holds a copy of the request because this function
    // returns before the user answers.
    BugReportRequest request{&editor, platform::isUserLanguageFrench()};
    const auto texts = getBugReportTexts (request.french);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, texts.title, texts.message, texts.confirm, texts.cancel, &editor,
        juce::ModalCallbackFunction::create ([request] (int result)
            { createBugReport (request, result); }));
}
} // namespace hx::bugreport
