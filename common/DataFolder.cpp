/*
 * Finds the per-user data folder in three layers. A static keeps the result for the process, the
 * computation under it chooses between the given base and a temporary folder, and the migration
 * creates or fills the folder.
 */
#include "common/DataFolder.h"

#include "common/platform/SpecialFolders.h"

juce::File migrateDataFolder (const juce::File& oldFolder, const juce::File& newFolder, bool renameSettings)
{
    // A new folder that already exists skips both branches, so a later run cannot overwrite
    // current settings with old ones.
    if (! newFolder.isDirectory() && oldFolder.isDirectory())
    {
        newFolder.createDirectory();

        for (const auto& entry : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        {
            const auto name = entry.getFileName();

            if (name.startsWith ("loading_") || name == "scan.pedal")
                continue;

            const auto target = newFolder.getChildFile (renameSettings && name == "VelmorQuil.settings"
                                                            ? juce::String ("Quorvane.settings")
                                                            : name);

            if (entry.isDirectory())
                entry.copyDirectoryTo (target);
            else
                entry.copyFileTo (target);
        }
    }
    else if (! newFolder.isDirectory())
    {
        newFolder.createDirectory();
    }

    return newFolder;
}

juce::File computeAppDataFolder (const juce::File& base)
{
    if (base != juce::File())
    {
        auto folder = migrateDataFolder (base.getChildFile ("VelmorQuil"), base.getChildFile ("Quorvane"), true);

        // The migration does not report a failed creation, so this test decides whether the
        // temporary folder is needed.
        if (folder.isDirectory())
            return folder;
    }

    // No writable per-user folder: settings live for this process only, in a folder nobody
    // else can have made for us.
    return platform::makePrivateTempFolder (platform::getTempFolder(), "Quorvane-");
}

juce::File getAppDataFolder()
{
    // Initialisation of a local static is thread-safe, so threads racing on the first call get one
    // result.
    static const juce::File folder = computeAppDataFolder (platform::getApplicationDataFolder());
    return folder;
}
