#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace hx
{
/** Where VST3 plug-ins live on Linux: ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3, then each
    folder of $VST3_PATH (colon-separated, as PATH is). Folders named twice are kept once. */
juce::FileSearchPath getStandardPluginFolders();

/** What a folder scan did to the known-plug-in list. */
struct FolderScanOutcome
{
    int numFound = 0;              // descriptions the list gained
    juce::StringArray failedFiles; // files that gave nothing: their scan failed, crashed or hung
    bool cancelled = false;
};

/** Scans every plug-in file under the folders and adds what it finds to the list, through the
    list's custom scanner (out of process for VST3), so a module that crashes ends only its own
    scanning process. The pedal file names the file being scanned while it is scanned, so that a
    crash of this process itself is not repeated on the next scan. Files the list already holds
    are not scanned again.

    [any thread] Blocks for the whole scan. onProgress, when given, is called before each file
    with the progress (0..1) and the file's name; returning false stops the scan there. */
FolderScanOutcome scanPluginFolders (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
    const juce::FileSearchPath& folders, const juce::File& pedalFile,
    const std::function<bool (float, const juce::String&)>& onProgress = {});
} // namespace hx
