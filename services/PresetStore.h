#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The file side of the chain presets: where preset files live, how they are listed, sorted,
    summarised and searched, the favourites file, the preset keys and the names of copies.
    Nothing here writes or applies a preset (the processor does both). Preset files are shared
    between users, so they are read as outside input: bounded in size and parsed from memory
    without any DOCTYPE or entity. [message thread] */
struct PresetInfo
{
    juce::File file;
    juce::String name;   // file name without extension
    juce::String folder; // sub-folder holding the file; empty at the root
    juce::String key;    // "folder/name.vlr" or "name.vlr": the favourites' identifier
    juce::int64 modifiedMs = 0;
    bool isFavourite = false;
    bool isValid = false;
    int numStages = 0;
    juce::String summary;
    juce::StringArray pluginNames;
    juce::StringArray lines; // at most 16, then "…"

    /** Every word of the query occurs (ignoring case) in the name, folder or a plug-in name. */
    bool matchesSearch (const juce::String& query) const;
};

/** ~/Documents/Quorvane (migrated once from "Velmor Quil"), computed once and created. */
juce::File getUserDataFolder();

/** VELMOR_PRESET_DIR when set and not empty (never created here), else the user data folder. */
juce::File getPresetFolder();

/** Every "*.vlr" of the root and of its visible sub-folders, newest first, equal times in
    natural name order. */
std::vector<PresetInfo> scanPresets (const juce::File& root);

/** The visible sub-folders of the root, in natural order ignoring case. */
juce::StringArray listPresetFolders (const juce::File& root);

PresetInfo readPresetInfo (const juce::File& file, const juce::File& root);

juce::StringArray readFavourites (const juce::File& root);
/** Rewrites favoris.txt through a temporary file and one rename; false leaves it as it was. */
bool writeFavourites (const juce::File& root, const juce::StringArray& keys);
/** True when nothing had to change or the rewrite succeeded. */
bool toggleFavourite (const juce::File& root, const juce::String& key, bool wanted);
void renameFavourite (const juce::File& root, const juce::String& oldKey, const juce::String& newKey);

/** "<name> copie.vlr", then "<name> copie 2.vlr", 3, … : the first free name beside file. */
juce::File makeUniqueCopyName (const juce::File& file);
juce::String makePresetKey (const juce::File& root, const juce::File& file);

/** Appends the plug-in names of a Stage element and their decorated lines, depth first. */
void collectPluginNames (const juce::XmlElement& stage, juce::StringArray& names, juce::StringArray& lines);

/** The largest preset file that is read at all. */
juce::int64 getMaxPresetFileBytes() noexcept;
