#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace hx
{
/** The known-plug-in list's custom scanner: a VST3 file is read by the isolated host program
    in its scan mode, in a short-lived process of its own, so that a module that crashes while
    it loads ends only that process. Each scan has its own private folder (mkdtemp) holding the
    request and result files, removed afterwards.

    Runs on JUCE's scanning threads; each call blocks for the whole scan (at most 60 s). */
class IsoScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    IsoScanner() = default;
    ~IsoScanner() override = default;

    /** True when the file was scanned (results holds what it has, possibly nothing); false
        when the scan failed, so that the list blacklists the file. Scans in this process
        when the format is not VST3 or the host program is missing or cannot start. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& results,
        const juce::String& fileOrIdentifier) override;

    /** Writes the request file: the path as UTF-8 without any carriage-return byte, no
        terminator, through a temporary file that then replaces it. */
    static bool writeScanRequest (const juce::File& requestFile, const juce::String& fileOrIdentifier);

    static constexpr int scanTimeoutMs = 60000;

private:
    std::atomic<int> scanCounter{0};

    JUCE_DECLARE_NON_COPYABLE (IsoScanner)
};
} // namespace hx
