#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** The settings file "Quorvane.settings", one object per process and per file. Several
    plug-in instances in one DAW share it, so a value written by one never drops a value
    another wrote; writes between processes are serialised by the file's process lock.
    A file that cannot be read is copied aside as "Quorvane.settings.unreadable" when it is
    opened, and left in place until the user changes a setting. [message thread] */
class SharedSettings
{
public:
    /** The shared object for this folder's settings file, created on first use. */
    static std::shared_ptr<SharedSettings> getFor (const juce::File& folder);

    explicit SharedSettings (const juce::File& file);
    ~SharedSettings();

    juce::PropertiesFile& getFile() noexcept { return *properties; }

    /** True when the file existed but could not be parsed. */
    bool wasUnreadable() const noexcept { return unreadable; }

    /** Writes the value and saves at once. */
    void setAndSave (const juce::String& key, const juce::var& value);

private:
    juce::File file;
    std::unique_ptr<juce::InterProcessLock> processLock;
    std::unique_ptr<juce::PropertiesFile> properties;
    bool unreadable = false;

    JUCE_DECLARE_NON_COPYABLE (SharedSettings)
};
