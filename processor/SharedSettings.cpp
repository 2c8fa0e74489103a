#include "processor/SharedSettings.h"

#include <map>
#include <mutex>

namespace
{
juce::PropertiesFile::Options makeOptions (const juce::File& file, juce::InterProcessLock* lock)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.processLock = lock;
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
    , processLock (std::make_unique<juce::InterProcessLock> ("Quorvane.settings"))
{
    // The first change would replace an unreadable file with our values only: keep a copy.
    if (! parsesAsSettings (file))
    {
        unreadable = true;
        file.copyFileTo (file.withFileExtension (".settings.unreadable"));
    }

    properties = std::make_unique<juce::PropertiesFile> (file, makeOptions (file, processLock.get()));
}

SharedSettings::~SharedSettings() = default;

void SharedSettings::setAndSave (const juce::String& key, const juce::var& value)
{
    properties->setValue (key, value);
    properties->saveIfNeeded();
}
