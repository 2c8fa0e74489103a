#pragma once

#include <juce_core/juce_core.h>

/** The per-user folders that both deliverables share. The product was renamed once: the
    first use copies the older folder's contents into the new one, exactly once. */

/** The application-data folder "Quorvane", computed once per process and created when
    missing. When the user has no usable application-data folder, a private folder in the
    temporary folder stands in for this process, so that nothing ever writes to a path
    another user could have prepared. [any thread] */
juce::File getAppDataFolder();

/** Creates newFolder, filling it once from oldFolder when only the old one exists: every
    entry except stale crash markers ("loading_*", "scan.pedal") is copied; with
    renameSettings, "VelmorQuil.settings" arrives as "Quorvane.settings". The old folder is
    left untouched; copy failures are ignored. Returns newFolder. */
juce::File migrateDataFolder (const juce::File& oldFolder, const juce::File& newFolder, bool renameSettings);

/** The folder getAppDataFolder() would compute for the given application-data base,
    migration included; exposed so that the migration can be tested on a scratch base. */
juce::File computeAppDataFolder (const juce::File& base);
