#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** The user's freedesktop trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash. Invalid when
    neither can be named. */
juce::File getTrashFolder();

/** Moves a file into the user's trash with its .trashinfo (original path and deletion time),
    creating the trash folders when missing, so that a file manager can put it back. Returns
    0 or an errno; on failure the file stays where it was. A file on another file system is
    copied into the trash and then removed. */
int moveToTrash (const juce::File& file);
} // namespace platform
