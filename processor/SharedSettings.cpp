#include "processor/SharedSettings.h"

#include <map>
#include <mutex>

namespace
{
// Another holder of the lock is a process of the same user saving a small file; one that
// keeps it longer than this is stuck, and waiting for it would stall the message thread.
constexpr int lockTimeoutMs = 1000;

juce::PropertiesFile::Options makeOptions (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Only update() writes, on a fresh read: a timed save would write back a stale copy.
    options.millisecondsBeforeSaving = -1;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // Every read and save goes through update(), which holds our own lock around both.
    options.processLock = nullptr;
    options.applicationName = file.getFileNameWithoutExtension();
    options.filenameSuffix = file.getFileExtension();
    return options;
}

bool parsesAsSettings (const juce::File& file)
{
    if (! file.existsAsFile())
        return true;

    auto xml = juce::parseXMLIfTagMatches (file, "PROPERTIES");
    return xml != nullptr;
}
} // namespace

std::shared_ptr<SharedSettings> SharedSettings::getFor (const juce::File& folder)
{
    static std::mutex mutex;
    static std::map<juce::String, std::weak_ptr<SharedSettings>> open;

    const auto file = folder.getChildFile ("Quorvane.settings");
    const std::lock_guard<std::mutex> lock (mutex);

    auto& slot = open[file.getFullPathName()];

    if (auto existing = slot.lock())
        return existing;

    auto created = std::make_shared<SharedSettings> (file);
    slot = created;
    return created;
}

SharedSettings::SharedSettings (const juce::File& f)
    : file (f)
    , processLock (f.getSiblingFile (f.getFileName() + ".lock"))
{
    // The first change would replace an unreadable file with our values only: keep a copy.
    if (! parsesAsSettings (file))
    {
        unreadable = true;
        file.copyFileTo (file.withFileExtension (".settings.unreadable"));
    }

    properties = std::make_unique<juce::PropertiesFile> (file, makeOptions (file));
}

SharedSettings::~SharedSettings()
{
    // Changes a failed save kept get one more try, merged into the file as it is now.
    if (unsaved.size() > 0)
        update ([] (juce::PropertiesFile&) { return false; });

    // The in-memory copy may be older than the file: the PropertiesFile must not save it.
    properties->setNeedsToBeSaved (false);
}

void SharedSettings::reloadFromDisk()
{
    if (! parsesAsSettings (file))
    {
        // A change saved now replaces the file: keep a copy of it, and the values we had.
        file.copyFileTo (file.withFileExtension (".settings.unreadable"));
    }
    else
    {
        // reload() only adds what it reads; a key another process removed must go too.
        properties->getAllProperties().clear();
        properties->reload();
    }

    for (const auto& key : unsaved.getAllKeys())
        properties->setValue (key, unsaved[key]);
}

void SharedSettings::update (const std::function<bool (juce::PropertiesFile&)>& change)
{
    const bool locked = processLock.acquire (lockTimeoutMs) == 0;
    const juce::ScopeGuard unlock{[this]
        { processLock.release(); }};
    reloadFromDisk();

    const auto before = properties->getAllProperties();
    if (! change (*properties) && unsaved.size() == 0)
        return;

    if (locked && properties->save())
    {
        unsaved.clear();
        return;
    }

    // The file cannot be written, or not safely now: the values stay in memory and are written
    // with the next change.
    const auto& after = properties->getAllProperties();
    for (const auto& key : after.getAllKeys())
        if (! before.containsKey (key) || before[key] != after[key])
            unsaved.set (key, after[key]);
    properties->setNeedsToBeSaved (false);
}

void SharedSettings::setAndSave (const juce::String& key, const juce::var& value)
{
    update ([&] (juce::PropertiesFile& settings)
        {
            settings.setValue (key, value);
            return true;
        });
}
