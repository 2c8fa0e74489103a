#pragma once

#include <juce_core/juce_core.h>

/** The user's folders, as the desktop environment names them. Each may come back empty
    (no home folder, no environment): callers decide where to fall back. */
namespace platform
{
/** Per-user application data: $XDG_CONFIG_HOME, else ~/.config. */
juce::File getApplicationDataFolder();

/** The user's documents folder (XDG documents, else the home folder). */
juce::File getDocumentsFolder();

/** The user's desktop folder. */
juce::File getDesktopFolder();

/** The folder for temporary files ($TMPDIR, else /tmp). */
juce::File getTempFolder();

/** Makes a new folder with a unique, unguessable name inside parent, readable only by
    the user (mkdtemp). Returns an invalid File and sets errno on failure. */
juce::File makePrivateTempFolder (const juce::File& parent, const juce::String& prefix);
} // namespace platform
