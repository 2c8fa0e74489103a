#pragma once

#include "common/platform/FileLock.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

/** The settings file "Quorvane.settings", one object per process and per file. Several
    plug-in instances in one DAW share it, and several processes may hold the same file
    (sandboxed plug-ins, two DAWs), so every change is made on a fresh read of the file and
    saved at once under the user's lock file beside it ("Quorvane.settings.lock", flock): a
    value written elsewhere is never dropped, and no other user can hold the lock.
    The in-memory copy is never saved on its own.
    A file that cannot be read is copied aside as "Quorvane.settings.unreadable" when it is
    opened (and again before a change replaces it), and left in place until the user
    changes a setting. [message thread] */
class SharedSettings
{
public:
    /** The shared object for this folder's settings file, created on first use. */
    static std::shared_ptr<SharedSettings> getFor (const juce::File& folder);

    explicit SharedSettings (const juce::File& file);
    ~SharedSettings();

    /** The values as last read or written; for reading only, changes go through update(). */
    juce::PropertiesFile& getFile() noexcept { return *properties; }

    /** True when the file existed but could not be parsed. */
    bool wasUnreadable() const noexcept { return unreadable; }

    /** Re-reads the file, lets change edit the fresh values and, when it returns true,
        saves them, all under the lock so that no other process writes in between. When the
        lock cannot be had in time, the change is kept in memory and written with the next. */
    void update (const std::function<bool (juce::PropertiesFile&)>& change);

    /** Writes the value and saves at once. */
    void setAndSave (const juce::String& key, const juce::var& value);

private:
    void reloadFromDisk();

    juce::File file;
    platform::FileLock processLock;
    std::unique_ptr<juce::PropertiesFile> properties;
    juce::StringPairArray unsaved; // changes a failed save could not write, kept for the next one
    bool unreadable = false;

    JUCE_DECLARE_NON_COPYABLE (SharedSettings)
};
