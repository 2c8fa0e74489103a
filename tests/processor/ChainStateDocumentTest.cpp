/*
 * Checks how the processor reads its saved XML document and writes it back. Most tests build a
 * document as text or as an element tree, feed it to a processor through read or
 * setStateInformation, wait for the plug-in loads and then inspect the stage records, parameters
 * and editor settings. The rest of the path is covered by saving again and comparing the result
 * with what went in. Out-of-range, duplicate, misplaced and undecodable content is included, since
 * each kind has its own rule: clamp, let the last entry win, drop, or keep it unchanged for the
 * next save.
 */
#include "processor/ChainTestSupport.h"

using namespace chaintest;

namespace
{
// The data folder is cleared on both sides of each test, so that files left by one run cannot
// influence the next. The static helpers build small documents as text; larger ones are assembled
// as element trees inside the tests.
class ChainStateDocument : public ::testing::Test
{
protected:
    void SetUp() override { clearDataFolder(); }
    void TearDown() override { clearDataFolder(); }

    /** Reads the document straight into the processor, on this (the message) thread. */
    static void read (PluginProcessor& p, const juce::String& text, bool chainOnly = false)
    {
        auto root = chaindoc::parseText (text);
        // A fatal assertion leaves only this helper, not the calling test, so after a parse
        // failure the caller's own expectations still run, on a processor that has read nothing.
        // The text is printed to show which document it was.
        ASSERT_NE (root, nullptr) << text;
        p.readChainState (*root, false, chainOnly);
    }

    // Attributes go in as raw XML text, so a test can leave one out entirely, which the reader
    // treats differently from one that is present but out of range.
    static juce::String doc (const juce::String& attributes, const juce::String& content = {})
    {
        return "<VELMORQUIL fmt=\"1\" " + attributes + ">" + content + "</VELMORQUIL>";
    }

    /** A "Unit" of a plug-in that does not exist: applying it leaves a placeholder there. */
    static juce::String placeholderUnit (int branch, int pos, const juce::String& name = "Absent")
    {
        auto d = missingPlugin (name);
        auto xml = d.createXml();
        // The state uses JUCE's own base64 form, a byte count, a dot and six bits per character:
        // "3.AAAA" is three bytes in four characters, so it decodes and only the plug-in itself is
        // missing.
        return "<Unit branch=\"" + juce::String (branch) + "\" pos=\"" + juce::String (pos) + "\" state=\"3.AAAA\">" + xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) + "</Unit>";
    }

    static bool sameDocument (const juce::XmlElement& a, const juce::XmlElement& b)
    {
        // The false makes the order of attributes count too, so two documents match only if they
        // were written in the same sequence.
        return a.isEquivalentTo (&b, false);
    }
};
} // namespace

TEST_F (ChainStateDocument, EverySettingOfAFullDocumentComesBackFromAFreshInstance)
{
    const auto gain = describe (QVTESTGAIN_BUNDLE);
    const auto latency = describe (QVTESTLATENCY_BUNDLE);
    const auto gainState = makePluginState (QVTESTGAIN_BUNDLE, {{"gain", 0.6f}}, "slot0");
    // Dividing by a power of two keeps 100 / 65536 exact in a float, so the value is not rounded
    // before it reaches the plug-in.
    const auto latencyState = makePluginState (QVTESTLATENCY_BUNDLE, {{"latency", 100.0f / 65536.0f}}, "lat");

    juce::XmlElement root ("VELMORQUIL");
    root.setAttribute ("fmt", 1);
    root.setAttribute ("uiW", 1300);
    root.setAttribute ("uiH", 900);
    root.setAttribute ("anOpen", 1);
    root.setAttribute ("anLong", 0);
    root.setAttribute ("cols2", 1);
    root.setAttribute ("viewMode", 2);
    root.setAttribute ("anTab", 2);
    root.setAttribute ("anRange2", 5);
    root.setAttribute ("anChan", 3);
    root.setAttribute ("anSmooth", 1);
    root.setAttribute ("anPhaseView", 2);
    root.setAttribute ("refSlot", 2);
    root.setAttribute ("refDelta", 1);
    auto* ref = root.createNewChildElement ("Ref");
    ref->setAttribute ("slot", 1);
    ref->setAttribute ("sr", 96000.0);
    ref->setAttribute ("lat", 12);
    for (auto* curve : {"freq", "mag", "ph", "gd", "in", "out", "res", "coh"})
        ref->setAttribute (curve, "20.00 1000.00 20000.00");

    auto* tree = root.createNewChildElement ("STATE");
    auto* param = tree->createNewChildElement ("PARAM");
    param->setAttribute ("id", "measure");
    param->setAttribute ("value", 2.0);
    param = tree->createNewChildElement ("PARAM");
    param->setAttribute ("id", "slot2_bypass");
    param->setAttribute ("value", 1.0);

    auto* chain = root.createNewChildElement ("Chain");
    auto* single = addStage (*chain, 0, 0);
    // Branch -1 is the unit of the stage itself. Its gain of -3.5 is set only here and not among
    // the PARAM entries, which lets the check on slot1_gain further down show that the chain's
    // value reaches the parameter.
    auto* u = addPluginUnit (*single, -1, 0, gain, gainState, -3.5f);
    u->setAttribute ("latFix", 40);

    auto* simple = addStage (*chain, 1, 3);
    // Set on the stage element but found again in the learn flag of the stage's own unit,
    // stages[1].unit. The learn attribute on the unit at position 3 is a separate flag.
    simple->setAttribute ("learn", 0);
    addPluginUnit (*simple, 0, 0, latency, latencyState, 2.0f)->setAttribute ("bypass", 1);
    addPluginUnit (*simple, 0, 3, missingPlugin ("Perdu"), juce::MemoryBlock ("perdu", 5))->setAttribute ("learn", 0);
    addPluginUnit (*simple, 0, 4, gain, gainState)->setAttribute ("isolated", 1);

    auto* multiband = addStage (*chain, 2, 1);
    multiband->setAttribute ("bands", 4);
    multiband->setAttribute ("fir", 2);
    multiband->setAttribute ("slope", 5);
    multiband->setAttribute ("phase", 1);
    // The second crossover is left out on purpose of the attributes, so the document mixes given
    // and absent frequencies. Numbering starts at 1 here and at 0 in memory: x1 ends up in
    // crossoverHz[0].
    multiband->setAttribute ("x1", 150.0);
    multiband->setAttribute ("x3", 6000.0);
    // A Unit can hold a Stage in place of a plug-in. The reader then takes a stage from the nested
    // part of the pool and stores its index in this unit's nestedStage.
    auto* nestedUnit = multiband->createNewChildElement ("Unit");
    nestedUnit->setAttribute ("branch", 1);
    nestedUnit->setAttribute ("pos", 2);
    nestedUnit->setAttribute ("bypass", 1);
    auto* nested = nestedUnit->createNewChildElement ("Stage");
    nested->setAttribute ("type", 2);
    addPluginUnit (*nested, 1, 0, gain, gainState, 1.5f);

    auto* parallel = addStage (*chain, 5, 4);
    parallel->setAttribute ("outGain", -2.0);
    // Branches 0 and 3 leave a gap, which shows that a branch is placed by its "b" attribute and
    // not by its order in the document. The values differ by branch as well: volume -4.5, muted
    // for 3, solo for 0.
    for (int b : {0, 3})
    {
        auto* branch = parallel->createNewChildElement ("PBranch");
        branch->setAttribute ("b", b);
        branch->setAttribute ("vol", -1.5 * b);
        branch->setAttribute ("pan", 0.25);
        branch->setAttribute ("mute", b == 3 ? 1 : 0);
        branch->setAttribute ("solo", b == 0 ? 1 : 0);
        branch->setAttribute ("invert", 1);
        branch->setAttribute ("learn", 0);
        // The accented letter is there to check that names survive the trip through the binary
        // state as UTF-8.
        branch->setAttribute ("name", juce::String::fromUTF8 ("Branche é") + juce::String (b));
        auto* branchStage = branch->createNewChildElement ("Stage");
        branchStage->setAttribute ("type", 3);
        if (b == 3)
            addPluginUnit (*branchStage, 0, 1, gain, gainState, -6.0f);
    }

    // The first instance restores the hand-written document; what it writes is what a host
    // would store. A second instance restores those bytes and must write the same again.
    PluginProcessor first;
    first.prepareToPlay (48000.0, 256);
    const auto given = toBinary (root);
    first.setStateInformation (given.getData(), (int) given.getSize());
    ASSERT_TRUE (waitForLoads (first));
    // Taken only after the loads have finished, so the document describes the loaded plug-ins and
    // not a chain that is still being filled.
    const auto saved = documentOf (first);
    ASSERT_NE (saved, nullptr);

    EXPECT_EQ (first.uiW, 1300);
    EXPECT_EQ (first.viewMode, 2);
    EXPECT_FALSE (first.anLong);
    EXPECT_EQ (first.analysisEngine.getChannelMode(), 3);
    EXPECT_TRUE (first.analysisReferenceFilled[1]);
    EXPECT_FALSE (first.analysisReferenceFilled[0]);
    EXPECT_EQ (first.analysisReferences[1].sampleRate, 96000.0);
    EXPECT_EQ (first.analysisReferences[1].freq.size(), 3u);
    EXPECT_EQ (first.refSlot, 2);
    EXPECT_EQ (first.getParameterTree().getRawParameterValue ("measure")->load(), 2.0f);
    EXPECT_EQ (first.getParameterTree().getRawParameterValue ("slot2_bypass")->load(), 1.0f);
    // Stage indices count from 0 and parameter names from 1, so slot1 is stage 0. The tolerance
    // allows for the conversion through the parameter's own range.
    EXPECT_NEAR (first.getParameterTree().getRawParameterValue ("slot1_gain")->load(), -3.5f, 1e-5f);

    auto* stages = first.getStages();
    ASSERT_NE (stages[0].unit.instance, nullptr);
    EXPECT_EQ (tagOf (*stages[0].unit.instance), "slot0");
    EXPECT_EQ (stages[0].unit.latFix, 40);
    EXPECT_EQ (stages[1].type, 3);
    EXPECT_FALSE (stages[1].unit.learn.load());
    EXPECT_TRUE (stages[1].units[0][0].bypass.load());
    EXPECT_TRUE (stages[1].units[0][3].placeholder);
    EXPECT_TRUE (stages[1].units[0][4].isolated);
    EXPECT_EQ (stages[2].bands, 4);
    EXPECT_EQ (stages[2].crossoverHz[0].load(), 150.0f);
    // The index is chosen by the processor while it reads, so it has to be looked up through the
    // holding unit; only its lower bound is fixed. The parent and depth fields lead back to stage
    // 2, one level up.
    const int nestedIndex = stages[2].units[1][2].nestedStage;
    ASSERT_GE (nestedIndex, firstNestedStage);
    EXPECT_EQ (stages[nestedIndex].type, 2);
    EXPECT_EQ (stages[nestedIndex].depth, 1);
    EXPECT_EQ (stages[nestedIndex].parent, 2);
    EXPECT_NE (stages[nestedIndex].units[1][0].instance, nullptr);
    EXPECT_EQ (stages[5].type, 4);
    EXPECT_TRUE (stages[5].branches[0].active);
    EXPECT_FALSE (stages[5].branches[1].active);
    EXPECT_TRUE (stages[5].branches[3].active);
    EXPECT_EQ (stages[5].branchNames[3], juce::String::fromUTF8 ("Branche é3"));
    // The rack of a parallel branch lives in a separate stage. Each parallel stage owns one block
    // of branchesPerPool consecutive stages, picked by parallelPool, and the branch number is the
    // offset inside that block.
    const int branch3 = firstBranchStage + branchesPerPool * stages[5].parallelPool + 3;
    EXPECT_NE (stages[branch3].units[0][1].instance, nullptr);

    PluginProcessor second;
    second.prepareToPlay (48000.0, 256);
    juce::MemoryBlock savedBytes;
    first.getStateInformation (savedBytes);
    // These are the bytes of the first instance, not of the hand-written tree. The first reading
    // may fill in defaults and clamp values, so only documents the processor wrote itself can be
    // expected to match exactly.
    second.setStateInformation (savedBytes.getData(), (int) savedBytes.getSize());
    ASSERT_TRUE (waitForLoads (second));
    const auto again = documentOf (second);
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (sameDocument (*saved, *again)) << saved->toString().substring (0, 2000) << "\n----\n"
                                                << again->toString().substring (0, 2000);
}

TEST_F (ChainStateDocument, EditorSettingsAreClampedAsTheyAreRead)
{
    struct Case
    {
        juce::String attributes;
        int viewMode, uiW, uiH, anRange2;
    };
    // View mode 1 is read as 0, 7 is held at 3 and -2 at 0. A size of 100 by 5000 becomes 400 by
    // 3000, while absent sizes leave 1180 by 860. The anRange attribute is translated, 3 becoming
    // 4, but gives way to anRange2 when both are present, as 9 and 1 giving 1 shows.
    const Case cases[] = {
        {"viewMode=\"1\"", 0, 1180, 860, 2},
        {"viewMode=\"7\" uiW=\"100\" uiH=\"5000\"", 3, 400, 3000, 2},
        {"viewMode=\"-2\" anRange=\"3\"", 0, 1180, 860, 4},
        {"anRange=\"9\" anRange2=\"1\"", 0, 1180, 860, 1},
        {"anRange2=\"-4\"", 0, 1180, 860, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        PluginProcessor p;
        read (p, doc (c.attributes));
        EXPECT_EQ (p.viewMode, c.viewMode);
        EXPECT_EQ (p.uiW, c.uiW);
        EXPECT_EQ (p.uiH, c.uiH);
        EXPECT_EQ (p.anRange2, c.anRange2);
        // Set even when the mode read equals the one in use, so the request to apply it does not
        // depend on a change of value.
        EXPECT_TRUE (p.viewModeReapply.load());
        EXPECT_TRUE (p.anLong);
        EXPECT_EQ (p.anSmooth, 2);
    }

    PluginProcessor p;
    p.uiW = 9000; // an absent width keeps the one in use, clamped
    // Cleared first, so that finding it set afterwards can only come from the reading. Switching
    // anLong off has to reach the engine in two ways: the fifth level is disabled and a rebuild is
    // requested.
    p.analysisEngine.rebuildPending.store (false);
    read (p, doc ("anLong=\"0\" anChan=\"9\""));
    EXPECT_EQ (p.uiW, 4000);
    EXPECT_FALSE (p.anLong);
    EXPECT_FALSE (p.analysisEngine.fifthLevelOn.load());
    EXPECT_TRUE (p.analysisEngine.rebuildPending.load());
    EXPECT_EQ (p.anChan, 3);
}

TEST_F (ChainStateDocument, OptionalAttributesAreWrittenOnlyWhenTheyDifferFromTheirDefault)
{
    PluginProcessor p;
    auto* stages = p.getStages();
    for (int s : {0, 1})
    {
        auto& u = stages[s].unit;
        // A placeholder with a kept description is written like a loaded plug-in, so the writer
        // can be tested without loading anything.
        u.placeholder = true;
        u.keptDescription = missingPlugin ("P" + juce::String (s));
    }
    auto& marked = stages[1].unit;
    marked.learn.store (false);
    marked.isolated = true;
    // The default is -1, so 0 is a correction in its own right and must be written. A test for
    // non-zero in the writer would lose it.
    marked.latFix = 0;

    const auto root = documentOf (p, false);
    ASSERT_NE (root, nullptr);
    EXPECT_FALSE (root->hasAttribute ("refSlot"));
    EXPECT_FALSE (root->hasAttribute ("anLong"));
    const auto* chain = root->getChildByName ("Chain");
    ASSERT_NE (chain, nullptr);
    // Only the two stages that were filled appear; empty ones produce no element at all.
    ASSERT_EQ (chain->getNumChildElements(), 2);

    const auto* plain = chain->getChildElement (0)->getChildByName ("Unit");
    EXPECT_FALSE (plain->hasAttribute ("learn"));
    EXPECT_FALSE (plain->hasAttribute ("isolated"));
    EXPECT_FALSE (plain->hasAttribute ("latFix"));
    EXPECT_FALSE (chain->getChildElement (0)->hasAttribute ("learn"));

    const auto* flagged = chain->getChildElement (1)->getChildByName ("Unit");
    EXPECT_EQ (flagged->getStringAttribute ("learn"), "0");
    EXPECT_EQ (flagged->getStringAttribute ("isolated"), "1");
    EXPECT_EQ (flagged->getStringAttribute ("latFix"), "0");
    // The description comes from keptDescription, which is how a plug-in that could not be loaded
    // keeps its identity across a save.
    EXPECT_EQ (flagged->getChildByName ("PLUGIN")->getStringAttribute ("name"), "P1");
}

TEST_F (ChainStateDocument, TheReaderDropsWhatTheChainCannotHold)
{
    PluginProcessor p;
    juce::String chain = "<Chain>";
    // Positions 5..7 do not exist in a multiband rack; they do in a simple one.
    chain << "<Stage index=\"0\" type=\"1\">" << placeholderUnit (2, 6) << placeholderUnit (2, 4) << "</Stage>";
    chain << "<Stage index=\"1\" type=\"3\">" << placeholderUnit (0, 6) << placeholderUnit (7, 0) << "</Stage>";
    // Three levels of racks at most: the fourth disappears with its position.
    chain << "<Stage index=\"2\" type=\"3\"><Unit branch=\"0\" pos=\"0\"><Stage type=\"3\"><Unit branch=\"0\" pos=\"0\"><Stage type=\"3\">"
          << "<Unit branch=\"0\" pos=\"1\"><Stage type=\"3\">" << placeholderUnit (0, 0) << "</Stage></Unit>"
          << placeholderUnit (0, 2) << "</Stage></Unit></Stage></Unit></Stage>";
    // Branches need a valid "b"; one without a stage is an empty simple rack.
    chain << "<Stage index=\"3\" type=\"4\"><PBranch vol=\"-3\"/><PBranch b=\"16\"/><PBranch b=\"2\" name=\"vide\"/></Stage>";
    // The same index twice: the second element replaces the first, so stage 4 ends as type 2.
    chain << "<Stage index=\"4\" type=\"3\"/><Stage index=\"4\" type=\"2\"/>";
    // An index past the top-level slots, a missing index and an element with another tag name.
    // Slot 6 is named only by the last one, so it would show up below if tag names were ignored.
    chain << "<Stage index=\"16\" type=\"3\"/><Stage type=\"3\"/><Unknown index=\"6\" type=\"3\"/>";
    chain << "</Chain>";

    read (p, doc ({}, chain), true);
    ASSERT_TRUE (waitForLoads (p));
    auto* stages = p.getStages();

    EXPECT_FALSE (stages[0].units[2][6].placeholder);
    EXPECT_TRUE (stages[0].units[2][4].placeholder);
    EXPECT_TRUE (stages[1].units[0][6].placeholder);

    // Follows the nesting down by index. The top-level rack has depth 0, so the third and deepest
    // rack has depth 2.
    const int level1 = stages[2].units[0][0].nestedStage;
    ASSERT_GE (level1, 0);
    const int level2 = stages[level1].units[0][0].nestedStage;
    ASSERT_GE (level2, 0);
    EXPECT_EQ (stages[level2].depth, 2);
    // The position that held the fourth rack is left empty, without even a placeholder, while its
    // neighbour at position 2 in the same rack is still read. Dropping one unit does not end the
    // reading of its siblings.
    EXPECT_EQ (stages[level2].units[0][1].nestedStage, -1);
    EXPECT_FALSE (stages[level2].units[0][1].placeholder);
    EXPECT_TRUE (stages[level2].units[0][2].placeholder);

    EXPECT_EQ (stages[3].type, 4);
    for (int j = 0; j < branchesPerPool; ++j)
        EXPECT_EQ (stages[3].branches[j].active, j == 2) << j;
    EXPECT_EQ (stages[3].branchNames[2], "vide");
    // The branch named "vide" carries no Stage element, yet its stage in the pool has type 3, so a
    // branch that is active has a rack ready to use.
    EXPECT_EQ (stages[firstBranchStage + branchesPerPool * stages[3].parallelPool + 2].type, 3);

    EXPECT_EQ (stages[4].type, 2);
    for (int s = 6; s < numTopLevelSlots; ++s)
        EXPECT_EQ (stages[s].type, 0) << s;
}

TEST_F (ChainStateDocument, GainsBeyondTheirRangeAreHeldAsTheyAreRead)
{
    // Only a damaged or hand-edited file holds such values; the chain must never apply them.
    PluginProcessor p;
    auto unit = placeholderUnit (0, 0);
    // The helper takes no gain, so the attribute is spliced in after the tag name. The trailing
    // space in the pattern keeps it to the opening tag.
    unit = unit.replace ("<Unit ", "<Unit gainDb=\"400\" ");
    juce::String chain = "<Chain>";
    chain << "<Stage index=\"0\" type=\"3\">" << unit << "</Stage>";
    chain << "<Stage index=\"1\" type=\"4\" outGain=\"-999\"><PBranch b=\"0\" vol=\"1000\" pan=\"5\"/></Stage>";
    chain << "</Chain>";

    read (p, doc ({}, chain), true);
    ASSERT_TRUE (waitForLoads (p));
    auto* stages = p.getStages();
    // Gains are held within 36 dB in either direction: 400 and 1000 become 36, and -999 becomes
    // -36. The pan of 5 stops at 1.
    EXPECT_FLOAT_EQ (stages[0].units[0][0].gainDb.load(), 36.0f);
    EXPECT_FLOAT_EQ (stages[1].outGainDb.load(), -36.0f);
    EXPECT_FLOAT_EQ (stages[1].branches[0].vol.load(), 36.0f);
    EXPECT_FLOAT_EQ (stages[1].branches[0].pan.load(), 1.0f);
}

TEST_F (ChainStateDocument, ReferencesNeedAValidSlotAndMatchingCurves)
{
    PluginProcessor p;
    p.analysisReferenceFilled[0] = true; // cleared by the full reading
    // Seven of the eight curves. Each Ref adds its own coh, the one curve whose length is varied.
    const juce::String curves3 = "freq=\"1 2 3\" mag=\"1 2 3\" ph=\"1 2 3\" gd=\"1 2 3\" in=\"1 2 3\" out=\"1 2 3\" res=\"1 2 3\"";
    // In turn: a slot past the last one, a coh of two values against three, no slot at all, a
    // single point for slot 2, and a complete set for slot 2. Slots 0 and 1 must stay empty, so a
    // missing slot number is not taken as 0 and unequal curves are not stored.
    read (p, doc ("refSlot=\"7\"",
                 "<Ref slot=\"3\" " + curves3 + " coh=\"1 2 3\"/>"
                                                "<Ref slot=\"1\" " +
                     curves3 + " coh=\"1 2\"/>"
                               "<Ref " +
                     curves3 + " coh=\"1 2 3\"/>"
                               "<Ref slot=\"2\" freq=\"5\" mag=\"1\" ph=\"1\" gd=\"1\" in=\"1\" out=\"1\" res=\"1\" coh=\"1\"/>"
                               "<Ref slot=\"2\" " +
                     curves3 + " coh=\"1  3\"/>"));

    EXPECT_FALSE (p.analysisReferenceFilled[0]);
    EXPECT_FALSE (p.analysisReferenceFilled[1]);
    ASSERT_TRUE (p.analysisReferenceFilled[2]);
    // The selected slot is clamped, 7 becoming 2. The rate of 44100 checked next is what a Ref
    // without "sr" gets.
    EXPECT_EQ (p.refSlot, 2);
    EXPECT_EQ (p.analysisReferences[2].sampleRate, 44100.0);
    EXPECT_EQ (p.analysisReferences[2].coh, (std::vector<float>{1.0f, 0.0f, 3.0f})); // an empty token reads as 0
}

TEST_F (ChainStateDocument, AChainOnlyReadingKeepsEditorSettingsButReplacesParameters)
{
    PluginProcessor p;
    p.analysisReferenceFilled[1] = true;
    // The format number 2 is above the 1 used in the other documents. It does not stop the
    // reading, which still applies the parameter, but leaves a message about a newer version in
    // the status text.
    read (p, "<VELMORQUIL fmt=\"2\" uiW=\"500\" viewMode=\"3\"><STATE><PARAM id=\"slot4_bypass\" value=\"1\"/></STATE></VELMORQUIL>", true);
    EXPECT_EQ (p.uiW, 1180);
    EXPECT_EQ (p.viewMode, 0);
    EXPECT_TRUE (p.analysisReferenceFilled[1]);
    EXPECT_EQ (p.getParameterTree().getRawParameterValue ("slot4_bypass")->load(), 1.0f);
    EXPECT_TRUE (p.getStatusMessage().startsWith (juce::String::fromUTF8 ("Ce projet a été enregistré avec une version plus récente de Quorvane")));
}

TEST_F (ChainStateDocument, AFullReadingResetsParametersTheDocumentDoesNotName)
{
    PluginProcessor p;
    p.getParameterTree().getParameter ("slot3_bypass")->setValueNotifyingHost (1.0f);
    // The value 30 is held at the parameter's upper end, 2. The text 1e999 is too large for a
    // double, and such a value gives the default of 0 instead of the upper end of the range.
    read (p, doc ({}, "<STATE><PARAM id=\"measure\" value=\"30\"/><PARAM id=\"slot2_bypass\" value=\"1e999\"/></STATE>"));
    EXPECT_EQ (p.getParameterTree().getRawParameterValue ("measure")->load(), 2.0f);
    EXPECT_EQ (p.getParameterTree().getRawParameterValue ("slot3_bypass")->load(), 0.0f);
    EXPECT_EQ (p.getParameterTree().getRawParameterValue ("slot2_bypass")->load(), 0.0f);
}

TEST_F (ChainStateDocument, SettingsThatCannotBeReadAreWrittenBackAsTheyCameUntilThePositionChanges)
{
    const auto gain = describe (QVTESTGAIN_BUNDLE);
    const auto good = makePluginState (QVTESTGAIN_BUNDLE, {}, "good");
    // The encoded text from its dot onward, without the byte count in front. Putting another count
    // before it gives a state whose characters are intact but whose length is wrong.
    const auto body = good.toBase64Encoding().fromFirstOccurrenceOf (".", true, false);
    const PluginLocation readable{2, 0, 4};
    const std::vector<std::pair<PluginLocation, juce::String>> unreadable{
        {{0, -1, 0}, juce::String ((int) good.getSize() + 1) + body}, // the count disagrees with the text
        {{2, 0, 2}, "70000000" + body},                               // beyond what the reader accepts
    };

    juce::XmlElement root ("VELMORQUIL");
    root.setAttribute ("fmt", 1);
    auto* chain = root.createNewChildElement ("Chain");
    // The helper encodes whatever block it gets and so cannot produce broken text; the attribute
    // is therefore overwritten afterwards.
    addPluginUnit (*addStage (*chain, 0, 0), -1, 0, gain, {})->setAttribute ("state", unreadable[0].second);
    auto* rack = addStage (*chain, 2, 3);
    addPluginUnit (*rack, 0, 2, gain, {})->setAttribute ("state", unreadable[1].second);
    addPluginUnit (*rack, readable.branch, readable.pos, gain, good);

    // Gives back the raw text, because a state that cannot be decoded can be compared only
    // character by character. The two fallback texts tell a unit without a state from a position
    // with no unit.
    const auto stateAt = [] (const juce::XmlElement& doc, const PluginLocation& loc) -> juce::String
    {
        for (auto* s : doc.getChildByName ("Chain")->getChildWithTagNameIterator ("Stage"))
            if (s->getIntAttribute ("index") == loc.stage)
                for (auto* u : s->getChildWithTagNameIterator ("Unit"))
                    if (u->getIntAttribute ("branch") == loc.branch && u->getIntAttribute ("pos") == loc.pos)
                        return u->getStringAttribute ("state", "(absent)");
        return "(no unit)";
    };
    // The unreadable states must come back as identical text. The readable one is checked by the
    // tag inside the loaded plug-in and by whether it decodes, as the plug-in writes that state
    // anew at each save.
    const auto expectKeptAsRead = [&] (PluginProcessor& p, const juce::XmlElement& doc, const char* after)
    {
        for (const auto& [loc, text] : unreadable)
        {
            EXPECT_TRUE (p.getUnit (loc).placeholder) << after;
            EXPECT_EQ (stateAt (doc, loc), text) << after;
        }
        auto* plugin = p.getUnit (readable).instance.get();
        ASSERT_NE (plugin, nullptr) << after;
        EXPECT_EQ (tagOf (*plugin), "good") << after;
        juce::MemoryBlock decoded;
        EXPECT_TRUE (chaindoc::decodeState (stateAt (doc, readable), decoded)) << after;
    };

    auto bytes = toBinary (root);
    // The bytes saved in the first pass are the input of the second, so text that survived one
    // save but was altered on the way would be caught by the next reading.
    for (int trip = 0; trip < 2; ++trip)
    {
        PluginProcessor p;
        p.prepareToPlay (48000.0, 256);
        p.setStateInformation (bytes.getData(), (int) bytes.getSize());
        ASSERT_TRUE (waitForLoads (p));
        testsupport::pumpMessages (20);
        p.getStateInformation (bytes);
        auto saved = chaindoc::parseBinary (bytes.getData(), bytes.getSize());
        ASSERT_NE (saved, nullptr);
        ASSERT_NE (saved->getChildByName ("STATE"), nullptr); // the live chain, not the host's copy
        expectKeptAsRead (p, *saved, "host save");
    }

    PluginProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());
    ASSERT_TRUE (waitForLoads (p));
    testsupport::pumpMessages (20);

    // The edit touches only the readable unit, but undo and redo restore a state of the chain, and
    // that state must carry the unreadable texts of the other positions along.
    p.beginEdit();
    p.getUnit (readable).gainDb.store (3.0f);
    p.endEdit();
    ASSERT_TRUE (p.undo());
    expectKeptAsRead (p, *documentOf (p, false), "undo");
    ASSERT_TRUE (p.redo());
    expectKeptAsRead (p, *documentOf (p, false), "redo");
    // Two switches lead back to the side it started from, so the chain passes through both stored
    // sides before it is compared again.
    ASSERT_TRUE (p.switchAB());
    ASSERT_TRUE (p.switchAB());
    ASSERT_TRUE (waitForLoads (p));
    expectKeptAsRead (p, *documentOf (p, false), "A/B");

    // Loaded anew (without those settings) or removed, the position no longer holds them.
    p.retryPlaceholderAt (unreadable[1].first);
    ASSERT_TRUE (waitForLoads (p));
    testsupport::pumpMessages (20);
    p.removePlugin (unreadable[0].first);
    ASSERT_NE (p.getUnit (unreadable[1].first).instance, nullptr);
    const auto after = documentOf (p, false);
    juce::MemoryBlock decoded;
    EXPECT_TRUE (chaindoc::decodeState (stateAt (*after, unreadable[1].first), decoded));
    EXPECT_EQ (stateAt (*after, unreadable[0].first), "(no unit)");
    // Emptying the position must also discard the stored text; otherwise a later save could attach
    // it to something else placed there.
    EXPECT_FALSE (p.getUnit (unreadable[0].first).unreadableState.has_value());
}

TEST_F (ChainStateDocument, WhatSitsAtABranchTheRackLacksIsKeptSilentAndWrittenBack)
{
    const auto gain = describe (QVTESTGAIN_BUNDLE);
    const auto tagged = [] (const char* tag)
    { return makePluginState (QVTESTGAIN_BUNDLE, {}, tag); };

    // An older document: a three-band rack with a fifth band, a mid-side rack with a third
    // branch holding a nested rack, a simple rack with a second branch.
    juce::XmlElement root ("VELMORQUIL");
    root.setAttribute ("fmt", 1);
    auto* chain = root.createNewChildElement ("Chain");
    auto* multiband = addStage (*chain, 0, 1);
    multiband->setAttribute ("bands", 3);
    // Three bands are branches 0 to 2, so branch 4 is a place the pool has but this rack does not
    // use.
    addPluginUnit (*multiband, 4, 2, gain, tagged ("band5"), -2.0f);
    auto* holder = addStage (*chain, 1, 2)->createNewChildElement ("Unit");
    holder->setAttribute ("branch", 3);
    holder->setAttribute ("pos", 0);
    auto* inner = holder->createNewChildElement ("Stage");
    inner->setAttribute ("type", 3);
    addPluginUnit (*inner, 0, 0, gain, tagged ("nested"));
    addPluginUnit (*addStage (*chain, 2, 3), 1, 7, missingPlugin(), tagged ("simple"));

    // The "Unit" a document holds along a path of (branch, pos) steps from a top-level stage.
    const auto unitAt = [] (const juce::XmlElement& doc, int index, const std::vector<std::pair<int, int>>& path) -> const juce::XmlElement*
    {
        const juce::XmlElement* stage = nullptr;
        for (auto* s : doc.getChildByName ("Chain")->getChildWithTagNameIterator ("Stage"))
            if (s->getIntAttribute ("index") == index)
                stage = s;
        const juce::XmlElement* unit = nullptr;
        for (const auto& [b, pos] : path)
        {
            if (stage == nullptr)
                return nullptr;
            unit = nullptr;
            for (auto* u : stage->getChildWithTagNameIterator ("Unit"))
                if (u->getIntAttribute ("branch") == b && u->getIntAttribute ("pos") == pos)
                    unit = u;
            stage = unit != nullptr ? unit->getChildByName ("Stage") : nullptr;
        }
        return unit;
    };
    struct Case
    {
        int index;
        std::vector<std::pair<int, int>> path;
    };
    const Case kept[] = {{0, {{4, 2}}}, {1, {{3, 0}, {0, 0}}}, {2, {{1, 7}}}};

    PluginProcessor p;
    p.prepareToPlay (48000.0, 256);
    const auto bytes = toBinary (root);
    p.setStateInformation (bytes.getData(), (int) bytes.getSize());
    ASSERT_TRUE (waitForLoads (p));
    testsupport::pumpMessages (20);

    const int nested = p.getUnit ({1, 3, 0}).nestedStage;
    ASSERT_GE (nested, firstNestedStage);
    EXPECT_EQ (p.getStages()[nested].type, 3);
    // The middle entry sits at branch 0 of a simple rack, which is in use by itself. It is silent
    // only because the unit holding that rack is at an unused branch, so isInPlay has to take the
    // parents into account.
    const PluginLocation silent[] = {{0, 4, 2}, {nested, 0, 0}, {2, 1, 7}};
    for (const auto& loc : silent)
    {
        SCOPED_TRACE (juce::String (loc.stage) + "/" + juce::String (loc.branch) + "/" + juce::String (loc.pos));
        EXPECT_FALSE (p.isInPlay (loc));
        EXPECT_TRUE (p.getUnit (loc).placeholder);
        EXPECT_EQ (p.getUnit (loc).instance, nullptr); // nothing there is ever loaded or called
    }
    EXPECT_EQ (p.getUnit ({0, 4, 2}).gainDb.load(), -2.0f);

    const auto saved = documentOf (p, false);
    for (const auto& c : kept)
    {
        SCOPED_TRACE (c.index);
        const auto* original = unitAt (root, c.index, c.path);
        const auto* written = unitAt (*saved, c.index, c.path);
        ASSERT_NE (written, nullptr);
        // Compared as text with the original document: nothing was loaded here, so the saved state
        // has to be the very string that was read.
        EXPECT_EQ (written->getStringAttribute ("state"), original->getStringAttribute ("state"));
        EXPECT_TRUE (written->getFirstChildElement()->isEquivalentTo (original->getFirstChildElement(), false));
    }

    // Given the band, the rack plays what it kept, with the settings it was saved with.
    p.setBandCount (0, 5);
    p.rebuildRackSplitter (0, false);
    ASSERT_TRUE (p.isInPlay ({0, 4, 2}));
    p.retryPlaceholderAt ({0, 4, 2});
    ASSERT_TRUE (waitForLoads (p));
    testsupport::pumpMessages (20);
    auto* plugin = p.getUnit ({0, 4, 2}).instance.get();
    ASSERT_NE (plugin, nullptr);
    // The tag is part of the saved state, so finding it shows that the plug-in received its old
    // settings and was not just created with defaults.
    EXPECT_EQ (tagOf (*plugin), "band5");
}

TEST_F (ChainStateDocument, SavedParametersAreFoundInAnyOrderAndTheLastEntryWins)
{
    // Hand-edited or foreign documents list their parameters in any order, twice, or with
    // values that are not numbers.
    const juce::String tree = "<STATE>"
                              "<PARAM id=\"measure\" value=\"1\"/>"
                              "<PARAM id=\"slot5_gain\" value=\"1\"/>"
                              "<PARAM id=\"no_such_parameter\" value=\"9\"/>"
                              "<PARAM id=\"slot7_bypass\"/>"
                              "<PARAM id=\"slot2_b3_p4_gain\" value=\"abc\"/>"
                              "<PARAM id=\"slot1_b1_p1_gain\" value=\"  6.5\"/>"
                              "<PARAM id=\"slot5_gain\" value=\"-3.1\"/>"
                              "<PARAM id=\"global_bypass\" value=\"1\"/>"
                              "</STATE>";
    // A chain-only reading gives the chain-bound parameters the chain's values: only the
    // others show what it read.
    struct Expected { const char* id; float plain; bool chainBound; };
    // The second slot5_gain entry, -3.1, replaces the 1 before it. A missing value and the text
    // "abc" both end at 0, and the blanks before 6.5 are skipped.
    const Expected named[] = {
        { "measure", 1.0f, false }, { "slot5_gain", -3.1f, true }, { "slot7_bypass", 0.0f, false },
        { "slot2_b3_p4_gain", 0.0f, true }, { "slot1_b1_p1_gain", 6.5f, true }, { "global_bypass", 1.0f, false },
    };

    for (const bool chainOnly : { true, false })
    {
        SCOPED_TRACE (chainOnly ? "chain only" : "full");
        PluginProcessor p;
        auto& params = p.getParameterTree();
        const auto set = [&params] (const char* id, float plain)
        {
            auto* param = params.getParameter (id);
            // Parameters take a position from 0 to 1 here, so the plain value is converted first:
            // 12 has to pass through the range of that gain.
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        };
        // These start away from 0, so that a reader which merely skipped entries without a usable
        // number would leave 1 and 12 behind and fail.
        set ("slot7_bypass", 1.0f);
        set ("slot2_b3_p4_gain", 12.0f);
        set ("slot3_bypass", 1.0f); // not named in the document: back to its default

        read (p, doc ({}, tree), chainOnly);
        for (const auto& e : named)
            if (! (chainOnly && e.chainBound))
                EXPECT_NEAR (params.getRawParameterValue (e.id)->load(), e.plain, 1.0e-4f) << e.id;
        // Checked in both modes: a chain-only reading also resets parameters that the document
        // leaves out.
        EXPECT_EQ (params.getRawParameterValue ("slot3_bypass")->load(), 0.0f);
    }
}
