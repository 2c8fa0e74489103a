/*
 * Tests how presets are found on disk, summarised, searched, marked as favourites and named when
 * copied. Each test gets its own ScratchRoot, writes small preset documents into it and calls the
 * store's functions on that folder. The key, a preset's path relative to the root, ties the parts
 * together: scanning produces it, and the favourites file stores it. Other tests feed damaged or
 * extreme files and expect an entry that is marked invalid but still has a name.
 */
#include "services/PresetStore.h"
#include "services/PresetTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace presettest;

namespace
{
// A juce::String built straight from a char pointer expects ASCII, so literals with accents or
// arrows have to be decoded as UTF-8.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::StringArray keysOf (const std::vector<PresetInfo>& list)
{
    juce::StringArray keys;
    for (const auto& p : list)
        keys.add (p.key);
    return keys;
}
} // namespace

// The last number is the file's time, and the newest comes first: 4000, 2000, 1000. The text file,
// the preset two folders down and the one in a hidden folder are left out. Folders are listed even
// when empty and sorted without regard to case; by byte value "Voix" would precede "bass".
TEST (PresetStore, ScansTheRootAndOneLevelOfVisibleFoldersMatchingTheExtensionInAnyCase)
{
    ScratchRoot scratch;
    const auto doc = document (stage (0, unit ("EQ")));
    scratch.write ("a.vlr", doc, 1000);
    scratch.write ("B.VLR", doc, 2000);
    scratch.write ("notes.txt", doc, 3000);
    scratch.write ("Voix/c.vlr", doc, 4000);
    scratch.write ("Voix/deeper/d.vlr", doc, 5000);
    scratch.write (".cache/e.vlr", doc, 6000);

    EXPECT_EQ (keysOf (scanPresets (scratch.root)), juce::StringArray ("Voix/c.vlr", "B.VLR", "a.vlr"));
    scratch.root.getChildFile ("bass").createDirectory();
    EXPECT_EQ (listPresetFolders (scratch.root), juce::StringArray ("bass", "Voix"));

    const auto missing = scratch.root.getChildFile ("absent");
    EXPECT_TRUE (scanPresets (missing).empty());
    EXPECT_TRUE (listPresetFolders (missing).isEmpty());
}

// The newer file leads. Among equal times "alpha" precedes "Beta" although capitals have lower
// codes, and the number 2 precedes 10 although the character 1 sorts before 2.
TEST (PresetStore, EqualTimesSortByNaturalNameIgnoringCase)
{
    ScratchRoot scratch;
    for (auto name : {"Preset 10", "Beta", "Preset 2", "alpha"})
        scratch.write (juce::String (name) + ".vlr", document (""), 5000);
    scratch.write ("new.vlr", document (""), 9000);

    juce::StringArray names;
    for (const auto& p : scanPresets (scratch.root))
        names.add (p.name);
    EXPECT_EQ (names, juce::StringArray ("new", "alpha", "Beta", "Preset 2", "Preset 10"));
}

TEST (PresetStore, FoldersAndKeysArePathsComparedExactly)
{
    ScratchRoot scratch;
    const auto atRoot = scratch.write ("x.vlr", document (""));
    const auto inFolder = scratch.write ("Mix/x.vlr", document (""));
    EXPECT_EQ (makePresetKey (scratch.root, atRoot), "x.vlr");
    EXPECT_EQ (makePresetKey (scratch.root, inFolder), "Mix/x.vlr");
    const auto info = readPresetInfo (inFolder, scratch.root);
    EXPECT_EQ (info.folder, "Mix");
    EXPECT_EQ (info.key, "Mix/x.vlr");
    // A root named in other letters is another folder on this file system.
    const juce::File otherCase (scratch.root.getParentDirectory().getChildFile ("PRESETS"));
    // The file does not lie under this root, so the key falls back to its own parent folder and
    // file name.
    EXPECT_EQ (makePresetKey (otherCase, atRoot), "presets/x.vlr");
}

TEST (PresetStore, SummaryAndLinesOfSingleAndRackStages)
{
    struct Case
    {
        juce::String stages;
        juce::String summary;
        juce::StringArray lines;
    };
    // Gains are rounded to one decimal: 1.26 gives +1.3, and 0.04 gives 0.0 without a sign. A rack
    // shows how many plug-ins it holds, or no number when it holds none, and lists them indented
    // below. Units inside a nested stage or a parallel branch count for the outer rack, and the
    // inner stage gets no line of its own.
    const Case cases[] = {
        {stage (0, unit ("EQ", 1.26, true)), "EQ", {u8 ("1. EQ   +1.3 dB (contourné)")}},
        {stage (0, unit ("EQ", 0.04)), "EQ", {"1. EQ   0.0 dB"}},
        {stage (0, unit ("Comp", -3.24)), "Comp", {"1. Comp   -3.2 dB"}},
        {stage (0, ""), "(vide)", {"1. (vide)"}},
        {stage (0, unit ("A")) + stage (1, unit ("B") + unit ("C") + unit ("D")),
            u8 ("A › Rack multibande"),
            {"1. A   0.0 dB", "2. Rack multibande  (3)", "     B   0.0 dB", "     C   0.0 dB", "     D   0.0 dB"}},
        {stage (0, unit ("A")) + stage (3, ""), u8 ("A › Rack"), {"1. A   0.0 dB", "2. Rack"}},
        {stage (2, "<Unit><Stage type=\"3\">" + unit ("N") + "</Stage></Unit>") + stage (4, "<PBranch b=\"0\">" + stage (3, unit ("P")) + "</PBranch>"),
            u8 ("Rack mid-side › Rack parallèle"),
            {"1. Rack mid-side  (1)", "     N   0.0 dB", u8 ("2. Rack parallèle  (1)"), "     P   0.0 dB"}},
    };
    ScratchRoot scratch;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stages);
        const auto info = readPresetInfo (scratch.write ("p.vlr", document (c.stages)), scratch.root);
        EXPECT_TRUE (info.isValid);
        EXPECT_EQ (info.summary, c.summary);
        EXPECT_EQ (info.lines, c.lines);
    }
}

// Twenty stages give 16 lines plus the ellipsis, 17 in all. The plug-in names are not cut, so a
// search still finds those past the last line shown.
TEST (PresetStore, LinesStopAtSixteenAndAnEllipsisWhileEveryNameIsKept)
{
    ScratchRoot scratch;
    juce::String stages;
    for (int i = 0; i < 20; ++i)
        stages << stage (0, unit ("P" + juce::String (i)));
    const auto info = readPresetInfo (scratch.write ("long.vlr", document (stages)), scratch.root);
    EXPECT_EQ (info.numStages, 20);
    ASSERT_EQ (info.lines.size(), 17);
    EXPECT_EQ (info.lines[15], "16. P15   0.0 dB");
    EXPECT_EQ (info.lines[16], u8 ("…"));
    EXPECT_EQ (info.pluginNames.size(), 20);
}

// Every word must occur somewhere, but each may match a different field: "eq" is found in the
// plug-in name and "Mix" in the preset name. Case and extra spaces do not matter, and one missing
// word rejects the preset.
TEST (PresetStore, SearchCoversNamesFoldersAndPluginNames)
{
    ScratchRoot scratch;
    const auto info = readPresetInfo (scratch.write ("Voix/Mix bus.vlr", document (stage (0, unit ("Pro EQ")))), scratch.root);
    EXPECT_TRUE (info.matchesSearch ("eq  Mix"));
    EXPECT_TRUE (info.matchesSearch ("  voix "));
    EXPECT_TRUE (info.matchesSearch (""));
    EXPECT_FALSE (info.matchesSearch ("eq reverb"));
}

TEST (PresetStore, HostilePresetsReadAsUnreadableWithNothingOfOtherFiles)
{
    ScratchRoot scratch;
    const auto secret = scratch.base.getChildFile ("secret.txt");
    secret.replaceWithText ("TOPSECRET");
    // A parser that resolves external entities would copy the text of secret.txt, which lies
    // outside the preset root, into the plug-in name.
    const auto entity = "<?xml version=\"1.0\"?>\n<!DOCTYPE VELMORQUIL [<!ENTITY leak SYSTEM \"file://" + secret.getFullPathName() + "\">]>\n"
                                                                                                                                     "<VELMORQUIL><Chain><Stage type=\"0\"><Unit><PLUGIN name=\"&leak;\"/></Unit></Stage></Chain></VELMORQUIL>";
    juce::String deep = "<VELMORQUIL><Chain>";
    // Makes 10000 nested elements, enough to strain a reader that recurses once per level.
    for (int i = 0; i < 5000; ++i)
        deep << "<Stage type=\"1\"><Unit>";
    for (int i = 0; i < 5000; ++i)
        deep << "</Unit></Stage>";
    deep << "</Chain></VELMORQUIL>";

    const auto huge = scratch.root.getChildFile ("huge.vlr");
    {
        // The scope closes the stream before the file is resized. The file starts with a
        // well-formed preset, so reading just its beginning would wrongly accept it.
        juce::FileOutputStream out (huge);
        out.writeText (document (stage (0, unit ("Big"))), false, false, nullptr);
        out.flush();
    }
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) 300 << 20), 0); // sparse: 300 MB at no cost

    for (const auto& file : {scratch.write ("entity.vlr", entity), scratch.write ("deep.vlr", deep), huge})
    {
        SCOPED_TRACE (file.getFileName());
        const auto info = readPresetInfo (file, scratch.root);
        EXPECT_FALSE (info.isValid);
        EXPECT_TRUE (info.summary.isEmpty());
        EXPECT_TRUE (info.lines.isEmpty());
        EXPECT_TRUE (info.pluginNames.isEmpty());
        EXPECT_FALSE (info.name.isEmpty());
    }
    for (const auto& p : scanPresets (scratch.root))
        EXPECT_FALSE (p.summary.contains ("TOPSECRET") || p.lines.joinIntoString ("").contains ("TOPSECRET"));
}

TEST (PresetStore, FavouritesAreWrittenWithCrLfAndToggledOnlyWhenNeeded)
{
    ScratchRoot scratch;
    const auto file = scratch.root.getChildFile ("favoris.txt");
    EXPECT_TRUE (toggleFavourite (scratch.root, "x.vlr", false));
    EXPECT_FALSE (file.exists()); // nothing to write, nothing written

    ASSERT_TRUE (writeFavourites (scratch.root, {"a.vlr", "Mix/b.vlr", "a.vlr"}));
    EXPECT_EQ (file.loadFileAsString(), "a.vlr\r\nMix/b.vlr\r\na.vlr\r\n");
    EXPECT_EQ (readFavourites (scratch.root), juce::StringArray ("a.vlr", "Mix/b.vlr", "a.vlr"));

    const auto before = file.getLastModificationTime();
    // A whole second after the epoch, so the value survives a clock that stores only seconds and
    // any rewrite would replace it.
    file.setLastModificationTime (juce::Time (1000));
    EXPECT_TRUE (toggleFavourite (scratch.root, "Mix/b.vlr", true));
    EXPECT_EQ (file.getLastModificationTime(), juce::Time (1000)); // already there: not rewritten
    ignoreUnused (before);

    // The new key goes to the end, and removing "a.vlr" then drops both of its copies, leaving
    // "Mix/b.vlr" and "A.vlr".
    EXPECT_TRUE (toggleFavourite (scratch.root, "A.vlr", true)); // keys are case-sensitive
    EXPECT_TRUE (toggleFavourite (scratch.root, "a.vlr", false));
    EXPECT_EQ (readFavourites (scratch.root), juce::StringArray ("Mix/b.vlr", "A.vlr"));

    // A renamed key keeps its place in the list.
    renameFavourite (scratch.root, "Mix/b.vlr", "b.vlr");
    EXPECT_EQ (readFavourites (scratch.root), juce::StringArray ("b.vlr", "A.vlr"));
    EXPECT_TRUE (toggleFavourite (scratch.root, "b.vlr", false));
    EXPECT_TRUE (toggleFavourite (scratch.root, "A.vlr", false));
    // The list is joined with CRLF and closed with one more, so an emptied list leaves a single
    // line end and the file stays.
    EXPECT_EQ (file.loadFileAsString(), "\r\n");
    // Every rewrite went through one rename: no temporary file is left behind.
    EXPECT_EQ (scratch.root.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

// Both files have the same name, so only a match on the whole key marks the right one.
TEST (PresetStore, FavouritesMarkScannedPresets)
{
    ScratchRoot scratch;
    scratch.write ("a.vlr", document (""));
    scratch.write ("Mix/a.vlr", document (""));
    writeFavourites (scratch.root, {"Mix/a.vlr"});
    for (const auto& p : scanPresets (scratch.root))
        EXPECT_EQ (p.isFavourite, p.key == "Mix/a.vlr") << p.key;
}

// The first copy has no number, so the next ones are 2 and 3.
TEST (PresetStore, CopyNamesCountFromTwo)
{
    ScratchRoot scratch;
    const auto voix = scratch.write ("Voix.vlr", document (""));
    EXPECT_EQ (makeUniqueCopyName (voix).getFileName(), "Voix copie.vlr");
    scratch.write ("Voix copie.vlr", document (""));
    scratch.write ("Voix copie 2.vlr", document (""));
    EXPECT_EQ (makeUniqueCopyName (voix), scratch.root.getChildFile ("Voix copie 3.vlr"));
}

TEST (PresetStore, AnEmptyPresetDirVariableMeansTheUserDataFolder)
{
    ScratchRoot scratch;
    EXPECT_EQ (getPresetFolder(), scratch.root);
    ::setenv ("VELMOR_PRESET_DIR", "", 1);
    EXPECT_EQ (getPresetFolder(), getUserDataFolder());
    EXPECT_EQ (getUserDataFolder().getFileName(), "Quorvane");
}

TEST (PresetStore, OnlyTheChainOfTheRootIsRead)
{
    struct Case
    {
        const char* text;
        bool valid;
        const char* summary;
    };
    // A plain text search would stop at the tag inside the attribute or the comment; only the real
    // chain may count. A chain nested in another element is ignored, yet the file stays valid.
    // Element names match in any case, but a root that merely begins with the right name is
    // refused, as is a document cut off before its closing tags.
    const Case cases[] = {
        {"<VELMORQUIL><STATE a=\"x > <Chain>\"/><!-- <Chain><Stage><Unit><PLUGIN name=\"C\"/></Unit></Stage></Chain> -->"
         "<Chain><Stage type=\"0\"><Unit><PLUGIN name=\"Real\"/></Unit></Stage></Chain></VELMORQUIL>",
            true, "Real"},
        {"<VELMORQUIL><Other><Chain><Stage><Unit><PLUGIN name=\"Deep\"/></Unit></Stage></Chain></Other></VELMORQUIL>", true, ""},
        {"<velmorquil><chain><stage><unit><plugin name=\"Lower\"/></unit></stage></chain></velmorquil>", true, "Lower"},
        {"<VELMORQUIL><Chain/></VELMORQUIL>", true, ""},
        {"<?xml version=\"1.0\"?><VELMORQUILX><Chain><Stage><Unit><PLUGIN name=\"X\"/></Unit></Stage></Chain></VELMORQUILX>", false, ""},
        {"<VELMORQUIL><Chain><Stage><Unit><PLUGIN name=\"Cut\"/></Unit></Stage>", false, ""},
    };
    ScratchRoot scratch;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto info = readPresetInfo (scratch.write ("p.vlr", c.text), scratch.root);
        EXPECT_EQ (info.isValid, c.valid);
        EXPECT_EQ (info.summary, c.summary);
    }
}
