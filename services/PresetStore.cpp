/*
 * Turns preset files on disk into PresetInfo records for a list, and keeps the favourites in a
 * text file beside them. scanPresets reads the favourites once, then has readPresetInfo describe
 * the files it finds in the root and one level below. A description goes through a bounded read, a
 * check of the whole text, a search for the Chain element and a parse of that element alone; when
 * a step fails, the record comes back with what was filled so far. A favourite is tied to its file
 * only by the key from makePresetKey, so renaming a file calls for renameFavourite too.
 */
#include "services/PresetStore.h"

#include "common/DataFolder.h"
#include "common/platform/Environment.h"
#include "common/platform/SpecialFolders.h"
#include "processor/ChainDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace
{
const juce::String presetPattern ("*.vlr");

bool isPresetFileName (const juce::String& fileName)
{
    // The length test turns away a file called just ".vlr", which would have no name to show.
    return fileName.endsWithIgnoreCase (".vlr") && fileName.length() > 4;
}

/** Dot folders are the hidden ones here. */
bool isHiddenFolder (const juce::File& folder)
{
    return folder.getFileName().startsWithChar ('.');
}

juce::Array<juce::File> listVisibleSubFolders (const juce::File& root)
{
    juce::Array<juce::File> result;
    // The iterator does not recurse, so only direct sub-folders are returned; presets nested
    // deeper are not listed.
    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
        if (! isHiddenFolder (entry.getFile()))
            result.add (entry.getFile());
    return result;
}

juce::Array<juce::File> listPresetFiles (const juce::File& folder)
{
    // Matched by hand: the wildcard of the directory iterator is case-sensitive on Linux.
    juce::Array<juce::File> result;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isPresetFileName (entry.getFile().getFileName()))
            result.add (entry.getFile());
    return result;
}

/** The file's text, or nothing when it is not a plain file or larger than the limit: reading
    stops at the limit, so neither a huge file nor a device behind a link is read whole. */
std::optional<juce::String> readBoundedText (const juce::File& file)
{
    struct stat info
    {
    };
    // stat follows links, so a link to a plain file is accepted and a link to a device is not. The
    // test comes before the open because opening a FIFO for reading can block until something
    // writes to it.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;
    if ((juce::int64) info.st_size > getMaxPresetFileBytes())
        return std::nullopt;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    juce::MemoryBlock bytes;
    const auto limit = (size_t) getMaxPresetFileBytes();
    char buffer[65536];
    for (;;)
    {
        const auto got = in.read (buffer, (int) sizeof (buffer));
        if (got <= 0)
            break;
        // The size is counted again while reading, since the file may have grown after stat. A
        // file of exactly the limit still passes.
        if (bytes.getSize() + (size_t) got > limit)
            return std::nullopt;
        bytes.append (buffer, (size_t) got);
    }
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

/** The byte range of the first child of the root element named Chain (ignoring case), in a
    text that isSafeXmlText accepted. The rest of the document (the parameter tree above all)
    is most of its size and is never looked at, so only this range is parsed. The root's own
    name is checked on the way: nullopt when it is not VELMORQUIL. An empty range: no Chain. */
std::optional<std::pair<size_t, size_t>> findChainElement (const char* p, size_t n)
{
    // The length is compared first, so memcmp never reads past the end of the text.
    const auto startsWith = [&] (size_t i, const char* word)
    {
        const auto len = std::strlen (word);
        return i + len <= n && std::memcmp (p + i, word, len) == 0;
    };
    // Returns the offset just after the end marker, or n when there is none, which ends the main
    // loop. Callers pass an offset beyond the opening marker, so that the dashes of "<!--" cannot
    // count as part of "-->".
    const auto skipPast = [&] (size_t i, const char* end)
    {
        const char* found = std::search (p + i, p + n, end, end + std::strlen (end));
        return found == p + n ? n : (size_t) (found - p) + std::strlen (end);
    };
    const auto nameIs = [&] (size_t i, const char* name)
    {
        const auto len = std::strlen (name);
        if (i + len > n || juce::CharPointer_UTF8 (p + i).compareIgnoreCaseUpTo (juce::CharPointer_UTF8 (name), (int) len) != 0)
            return false;
        // The name must stop here, otherwise "ChainLink" would pass for "Chain". At the end of the
        // text the character is 0, which is no match either.
        const char after = i + len < n ? p[i + len] : 0;
        return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n';
    };

    // depth is the number of open elements: 0 outside the root, 1 directly inside it. In
    // "<VELMORQUIL><Chain><Stage/></Chain></VELMORQUIL>" Chain opens at offset 12 and chainStart
    // becomes 13. The self-closing Stage leaves depth at 2, and "</Chain>" brings it back to 1
    // with its '>' at 34. The result is 12 to 35, end excluded.
    int depth = 0;
    bool rootSeen = false;
    size_t chainStart = 0;
    for (size_t i = 0; i < n;)
    {
        if (p[i] != '<')
        {
            ++i;
            continue;
        }
        // Comments, CDATA sections and processing instructions are jumped over whole, since a '<'
        // inside them is no tag and would upset the depth.
        if (startsWith (i, "<!--"))
        {
            i = skipPast (i + 4, "-->");
            continue;
        }
        if (startsWith (i, "<![CDATA["))
        {
            i = skipPast (i + 9, "]]>");
            continue;
        }
        if (startsWith (i, "<?"))
        {
            i = skipPast (i + 2, "?>");
            continue;
        }
        const bool closing = startsWith (i, "</");
        size_t j = i + 1;
        // Holds the quote character that opened the current attribute value, or 0 outside one. XML
        // allows a bare '>' in a value, so in name="a>b" the tag must not end at that '>'.
        char quote = 0;
        for (; j < n; ++j)
        {
            if (quote != 0)
                quote = p[j] == quote ? 0 : quote;
            else if (p[j] == '"' || p[j] == '\'')
                quote = p[j];
            else if (p[j] == '>')
                break;
        }
        // The text ended inside a tag.
        if (j >= n)
            return std::nullopt;
        // j is at least i + 1, so the character before the '>' is still within this tag.
        const bool selfClosing = ! closing && p[j - 1] == '/';

        if (closing)
        {
            // Elements nested in Chain close at depth 2 or more, so the first return to 1 after
            // chainStart was set is the end of Chain itself.
            if (--depth == 1 && chainStart != 0)
                return std::make_pair (chainStart - 1, j + 1);
        }
        else
        {
            if (! rootSeen)
            {
                if (! nameIs (i + 1, "VELMORQUIL"))
                    return std::nullopt;
                rootSeen = true;
            }
            else if (depth == 1 && chainStart == 0 && nameIs (i + 1, "Chain"))
            {
                // An empty Chain still gives a range with content, unlike a missing one; it parses
                // to an element without stages.
                if (selfClosing)
                    return std::make_pair (i, j + 1);
                chainStart = i + 1; // kept one past, so that 0 means "none yet"
            }
            if (! selfClosing)
                ++depth;
        }
        i = j + 1;
    }
    if (! rootSeen)
        return std::nullopt;
    return std::make_pair ((size_t) 0, (size_t) 0);
}

juce::String formatGain (float gainDb)
{
    // One decimal, rounded, independent of the process locale.
    const double rounded = std::round ((double) gainDb * 10.0) / 10.0;
    // A small negative gain such as -0.04 rounds to negative zero, which would print as "-0.0";
    // the comparison swaps it for plain zero.
    juce::String text ((rounded == 0.0 ? 0.0 : rounded), 1, false);
    // 0.05 is where rounding first reaches 0.1, so the sign agrees with the digits: 0.04 gives
    // "0.0 dB" and 0.05 gives "+0.1 dB".
    return (gainDb >= 0.05f ? "+" : "") + text + " dB";
}

// Type 0 is handled by readPresetInfo and does not come here. Values without a case of their own
// get the plain label.
juce::String rackText (int type)
{
    switch (type)
    {
        case 1:
            return "Rack multibande";
        case 2:
            return "Rack mid-side";
        case 4:
            return juce::String::fromUTF8 ("Rack parallèle");
        default:
            return "Rack";
    }
}

int naturalCompare (const juce::String& a, const juce::String& b)
{
    // Runs of digits compare by value and case is ignored, so "Pad 2" comes before "pad 10".
    return a.compareNatural (b, false);
}
} // namespace

//==============================================================================
juce::int64 getMaxPresetFileBytes() noexcept
{
    return (juce::int64) chaindoc::maxDocumentBytes;
}

juce::File getUserDataFolder()
{
    // Later calls return the folder found by the first one, even if the documents folder has
    // changed since.
    static const juce::File folder = []
    {
        auto documents = platform::getDocumentsFolder();
        if (documents == juce::File())
            return getAppDataFolder(); // no home: the application-data folder stands in
        return migrateDataFolder (documents.getChildFile ("Velmor Quil"), documents.getChildFile ("Quorvane"), false);
    }();
    return folder;
}

juce::File getPresetFolder()
{
    const auto value = platform::getEnvironmentVariable ("VELMOR_PRESET_DIR");
    // getChildFile keeps an absolute value as it is and resolves a relative one against the
    // working directory.
    if (value.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (value);
    return getUserDataFolder();
}

std::vector<PresetInfo> scanPresets (const juce::File& root)
{
    std::vector<PresetInfo> result;
    if (! root.isDirectory())
        return result;

    // Read once for the whole scan rather than once per preset.
    const auto favourites = readFavourites (root);
    const auto add = [&] (const juce::File& file)
    {
        auto info = readPresetInfo (file, root);
        info.isFavourite = favourites.contains (info.key);
        result.push_back (std::move (info));
    };

    for (const auto& file : listPresetFiles (root))
        add (file);
    for (const auto& folder : listVisibleSubFolders (root))
        for (const auto& file : listPresetFiles (folder))
            add (file);

    // Presets with the same time and name, such as "Warm.vlr" in two folders, keep the order in
    // which they were found, the root's files first.
    std::stable_sort (result.begin(), result.end(), [] (const PresetInfo& a, const PresetInfo& b)
        {
        if (a.modifiedMs != b.modifiedMs)
            return a.modifiedMs > b.modifiedMs;
        return naturalCompare (a.name, b.name) < 0; });
    return result;
}

juce::StringArray listPresetFolders (const juce::File& root)
{
    juce::StringArray names;
    // Sub-folders without a preset are listed too; a missing root gives an empty list.
    if (root.isDirectory())
        for (const auto& folder : listVisibleSubFolders (root))
            names.add (folder.getFileName());
    names.sortNatural();
    return names;
}

// names and lines grow together, so entries added by this function share their position in both.
// Racks nested in racks are flattened into the same two lists.
void collectPluginNames (const juce::XmlElement& element, juce::StringArray& names, juce::StringArray& lines)
{
    for (auto* child : element.getChildIterator())
    {
        if (child->hasTagName ("Unit"))
        {
            // A Unit holding a Stage is a nested rack: its contents are collected, and the
            // continue keeps the Unit from also being read as a plug-in.
            if (auto* nested = child->getChildByName ("Stage"))
            {
                collectPluginNames (*nested, names, lines);
                continue;
            }
            if (auto* plugin = child->getChildByName ("PLUGIN"))
            {
                const auto name = plugin->getStringAttribute ("name");
                names.add (name);
                // The five leading spaces indent the line under its rack heading; readPresetInfo
                // trims them for a stage that is a single plug-in. A gain of 1.5 on "EQ" reads "EQ
                // +1.5 dB", followed by the bypass note when set.
                auto line = "     " + name + "   " + formatGain (chaindoc::readFloat (*child, "gainDb", 0.0f));
                if (child->getBoolAttribute ("bypass", false))
                    line << juce::String::fromUTF8 (" (contourné)");
                lines.add (line);
            }
        }
        else if (child->hasTagName ("PBranch"))
        {
            if (auto* stage = child->getChildByName ("Stage"))
                collectPluginNames (*stage, names, lines);
        }
    }
}

PresetInfo readPresetInfo (const juce::File& file, const juce::File& root)
{
    PresetInfo info;
    info.file = file;
    info.name = file.getFileNameWithoutExtension();
    // The fields up to folder come from the path and the file's date alone, so an unreadable
    // preset still has a name and a key in the list. A missing file gets time 0 and sorts last.
    info.modifiedMs = file.exists() ? file.getLastModificationTime().toMilliseconds() : 0;
    info.key = makePresetKey (root, file);
    if (file.getParentDirectory() != root)
        info.folder = file.getParentDirectory().getFileName();

    const auto text = readBoundedText (file);
    if (! text.has_value())
        return info;
    // The whole text is checked (no declaration anywhere, complete, within the limits) before
    // the one element that is read is cut out of it and parsed on its own.
    const auto* utf8 = text->toRawUTF8();
    const auto numBytes = std::strlen (utf8);
    if (! chaindoc::isSafeXmlText (utf8, numBytes))
        return info;
    const auto range = findChainElement (utf8, numBytes);
    if (! range.has_value())
        return info;

    // Valid means that the text passed the checks and has the expected root name. A preset without
    // a Chain is thus valid, with no stages and an empty summary.
    info.isValid = true;
    if (range->second <= range->first)
        return info;
    const auto chain = chaindoc::parseText (juce::String::fromUTF8 (utf8 + range->first, (int) (range->second - range->first)));
    if (chain == nullptr)
        return info;

    juce::StringArray segments;
    int offers = 0;
    // Twenty offered lines give 17 entries: the first 16, then one ellipsis for the 17th, and
    // nothing for the rest.
    const auto offer = [&] (const juce::String& line)
    {
        ++offers;
        if (offers <= 16)
            info.lines.add (line);
        else if (offers == 17)
            info.lines.add (juce::String::fromUTF8 ("…"));
    };

    int k = 0;
    for (auto* stage : chain->getChildWithTagNameIterator ("Stage"))
    {
        info.numStages = ++k;
        const int type = chaindoc::readInt (*stage, "type", 0);
        juce::StringArray names, decorated;
        collectPluginNames (*stage, names, decorated);
        info.pluginNames.addArray (names);
        const auto prefix = juce::String (k) + ". ";

        // A stage of type 0 shows its first plug-in by name. Other types show a heading with the
        // number of plug-ins in the rack, as in "2. Rack mid-side  (3)", followed by one indented
        // line for each.
        if (type == 0)
        {
            segments.add (names.isEmpty() ? "(vide)" : names[0]);
            offer (prefix + (decorated.isEmpty() ? juce::String ("(vide)") : decorated[0].trim()));
        }
        else
        {
            const auto text = rackText (type);
            segments.add (text);
            offer (prefix + text + (names.isEmpty() ? juce::String() : "  (" + juce::String (names.size()) + ")"));
            for (const auto& line : decorated)
                offer (line);
        }
    }
    // One segment per stage, however many plug-ins it holds, for example "EQ › Rack multibande".
    info.summary = segments.joinIntoString (juce::String::fromUTF8 (" › "));
    return info;
}

bool PresetInfo::matchesSearch (const juce::String& query) const
{
    // No quote characters are given, so quotes in a query are matched literally. An empty query
    // has no words and matches every preset.
    const auto words = juce::StringArray::fromTokens (query.trim(), " ", "");
    // The fields are joined with spaces and a word contains none, so a word cannot match across
    // two fields. Two words may match in different ones: "warm eq" finds a preset "Warm Pad" that
    // contains "EQ".
    const auto haystack = (name + " " + folder + " " + pluginNames.joinIntoString (" ")).toLowerCase();
    for (const auto& word : words)
        if (word.isNotEmpty() && ! haystack.contains (word.toLowerCase()))
            return false;
    return true;
}

//==============================================================================
juce::StringArray readFavourites (const juce::File& root)
{
    juce::StringArray keys;
    const auto file = root.getChildFile ("favoris.txt");
    if (! file.existsAsFile())
        return keys;

    // The size limit for presets applies to this file as well; beyond it, the list reads as empty.
    const auto text = readBoundedText (file);
    if (! text.has_value())
        return keys;
    keys.addLines (*text);
    keys.trim();
    keys.removeEmptyStrings();
    return keys;
}

bool writeFavourites (const juce::File& root, const juce::StringArray& keys)
{
    const auto file = root.getChildFile ("favoris.txt");
    // With no favourites and no file there is nothing to record, so none is created.
    if (keys.isEmpty() && ! file.existsAsFile())
        return true;

    root.createDirectory();
    juce::String text;
    for (const auto& key : keys)
        text << key << "\r\n";
    // readFavourites drops blank lines, so this still reads back as an empty list.
    if (keys.isEmpty())
        text = "\r\n";

    // The temporary file sits in the same folder as its target, which keeps the final rename
    // within one file system. Its destructor removes it on the early returns, and the existing
    // favourites stay untouched.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        // The block closes the stream before the rename. Output is buffered, so the status is
        // checked after the flush, where a late write error would show.
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk() || ! out.writeText (text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // One rename: JUCE's replacement would fall back to deleting and copying.
    return std::rename (temp.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}

bool toggleFavourite (const juce::File& root, const juce::String& key, bool wanted)
{
    // The file is read again for each change, so edits made to it since the last scan are kept.
    auto keys = readFavourites (root);
    const bool present = keys.contains (key);
    if (wanted == present)
        return true;
    if (wanted)
        keys.add (key);
    else
        keys.removeString (key);
    // removeString drops all copies of the key, so a key entered twice by hand is cleared in one
    // go.
    return writeFavourites (root, keys);
}

void renameFavourite (const juce::File& root, const juce::String& oldKey, const juce::String& newKey)
{
    auto keys = readFavourites (root);
    const int index = keys.indexOf (oldKey);
    if (index < 0)
        return;
    // The new key takes the place of the old one, so the order of the file is kept. A preset that
    // was not a favourite returns earlier, without a write.
    keys.set (index, newKey);
    writeFavourites (root, keys);
}

juce::File makeUniqueCopyName (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    // Copying a copy adds the suffix again: "A copie.vlr" gives "A copie copie.vlr".
    const auto base = file.getFileNameWithoutExtension() + " copie";
    auto candidate = folder.getChildFile (base + ".vlr");
    // Only a name is chosen and nothing is created, so a second call before the copy is written
    // returns the same file.
    for (juce::int64 n = 2; candidate.exists(); ++n)
        candidate = folder.getChildFile (base + " " + juce::String (n) + ".vlr");
    return candidate;
}

juce::String makePresetKey (const juce::File& root, const juce::File& file)
{
    // Only the name of the direct parent goes into the key, which is enough for the single folder
    // level that scanPresets lists: "Bass/Deep.vlr" below the root, "Deep.vlr" in it. The root
    // must be the same path that the scan used, or a file in it would get a folder prefix and lose
    // its favourite mark.
    const auto parent = file.getParentDirectory();
    if (parent != root)
        return parent.getFileName() + "/" + file.getFileName();
    return file.getFileName();
}
