#include "processor/ChainDocument.h"
#include "processor/PluginProcessor.h"

#include <charconv>
#include <cmath>
#include <limits>

using chaindoc::readFloat;
using chaindoc::readInt;

namespace
{
constexpr float maxStoredGainDb = 36.0f;

std::vector<float> readRefArray (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, " ", "");
    std::vector<float> values;
    values.reserve ((size_t) tokens.size());
    for (const auto& t : tokens)
        values.push_back ((float) t.getDoubleValue());
    return values;
}

/** A number as the parameter tree writes it, read without regard to the locale; anything
    else the way the framework reads it (0 when unparsable). */
double readSavedNumber (const juce::String& text)
{
    const auto* begin = text.toRawUTF8();
    const auto* end = begin + text.getNumBytesAsUTF8();
    double value = 0.0;
    const auto [ptr, error] = std::from_chars (begin, end, value);
    if (error == std::errc() && ptr == end)
        return value;
    return text.getDoubleValue();
}

bool readFlag (const juce::XmlElement& e, const char* name, bool fallback)
{
    return readInt (e, name, fallback ? 1 : 0) != 0;
}
} // namespace

void PluginProcessor::readChainState (const juce::XmlElement& root, bool deferred, bool chainOnly)
{
    if (readInt (root, "fmt", 1) > 1)
        setStatusMessage (juce::String::fromUTF8 ("Ce projet a été enregistré avec une version plus récente de Quorvane : certains réglages peuvent être ignorés. Ne l'enregistre pas ici si tu veux les garder."));

    std::unique_ptr<ParsedReferences> references;
    std::unique_ptr<juce::XmlElement> editorSettings;
    if (! chainOnly)
    {
        // An open editor reads and writes these on the message thread: from any other thread
        // they travel with the chain (the root's attributes only) and are set there.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            readEditorSettings (root);
        }
        else
        {
            editorSettings = std::make_unique<juce::XmlElement> (root.getTagName());
            for (int i = 0; i < root.getNumAttributes(); ++i)
                editorSettings->setAttribute (root.getAttributeName (i), root.getAttributeValue (i));
        }
        references = readReferences (root);

        // The panel reads the curves on the message thread: from any other thread they
        // travel with the chain, which is applied there.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            applyReferences (*references);
            references.reset();
        }
    }

    applyingState.store (true);
    auto savedBindingValues = readParameterTree (root);

    std::vector<StageEntry> entries;
    if (auto* chain = root.getChildByName ("Chain"))
    {
        for (auto* element : chain->getChildWithTagNameIterator ("Stage"))
        {
            const int index = readInt (*element, "index", -1);
            if (index < 0 || index >= numTopLevelSlots)
                continue;

            StageEntry entry;
            entry.index = index;
            readStage (*element, entry, 0);
            entries.push_back (std::move (entry));
        }
    }

    if (deferred)
    {
        postChainEntries (std::move (entries), std::move (references), std::move (editorSettings), std::move (savedBindingValues));
        return;
    }

    const bool wasRestoring = restoringState;
    restoringState = true;
    // A host state still on its way keeps both sides from moving their older values.
    const auto lowerApplyingState = [this]
    { applyingState.store (pendingHostStates.load() > 0); };
    const juce::ScopeGuard restore{[&]
        {
            lowerApplyingState();
            restoringState = wasRestoring;
        }};

    if (editorSettings != nullptr)
        readEditorSettings (*editorSettings);
    applyStageEntries (entries);
    if (! chainOnly)
        takeUnheldValuesFromState (entries, savedBindingValues);
    pushAllToParameters();
    lowerApplyingState();
    learnGeneration.fetch_add (1);
    sendChangeMessage();
}

void PluginProcessor::readEditorSettings (const juce::XmlElement& root)
{
    uiW = juce::jlimit (400, 4000, readInt (root, "uiW", uiW));
    uiH = juce::jlimit (300, 3000, readInt (root, "uiH", uiH));
    anOpen = readFlag (root, "anOpen", false);
    anFull = readFlag (root, "anFull", false);

    anLong = readFlag (root, "anLong", true);
    if (analysisEngine.fifthLevelOn.exchange (anLong) != anLong)
        analysisEngine.rebuildPending.store (true);

    cols2 = readFlag (root, "cols2", false);
    const int mode = juce::jlimit (0, 3, readInt (root, "viewMode", 0));
    viewMode = mode == 1 ? 0 : mode;

    hideHeader = readFlag (root, "hideHeader", false);
    anTab = juce::jlimit (0, 2, readInt (root, "anTab", 0));
    anRange2 = root.hasAttribute ("anRange2") ? juce::jlimit (0, 5, readInt (root, "anRange2", 2))
                                              : juce::jlimit (0, 3, readInt (root, "anRange", 1)) + 1;
    anChan = juce::jlimit (0, 3, readInt (root, "anChan", 0));
    anSmooth = juce::jlimit (0, 3, readInt (root, "anSmooth", 2));
    anPhaseView = juce::jlimit (0, 2, readInt (root, "anPhaseView", 0));
    analysisEngine.setChannelMode (anChan);

    // Last, so that an open editor re-applies the view with every setting already in place.
    viewModeReapply.store (true);
}

std::unique_ptr<PluginProcessor::ParsedReferences> PluginProcessor::readReferences (const juce::XmlElement& root)
{
    auto result = std::make_unique<ParsedReferences>();
    auto& parsed = *result;
    parsed.delta = readFlag (root, "refDelta", false);
    parsed.slot = juce::jlimit (0, 2, readInt (root, "refSlot", 0));

    for (auto* e : root.getChildWithTagNameIterator ("Ref"))
    {
        const int slot = readInt (*e, "slot", -1);
        if (! e->hasAttribute ("slot") || slot < 0 || slot > 2)
            continue;

        AnalysisResult r;
        r.valid = true;
        r.signalPresent = true;
        const auto sr = e->hasAttribute ("sr") ? e->getStringAttribute ("sr").getDoubleValue() : 44100.0;
        r.sampleRate = std::isfinite (sr) && sr > 0.0 ? sr : 44100.0;
        r.latencySamples = readInt (*e, "lat", 0);
        r.freq = readRefArray (e->getStringAttribute ("freq"));
        r.mag = readRefArray (e->getStringAttribute ("mag"));
        r.ph = readRefArray (e->getStringAttribute ("ph"));
        r.gd = readRefArray (e->getStringAttribute ("gd"));
        r.in = readRefArray (e->getStringAttribute ("in"));
        r.out = readRefArray (e->getStringAttribute ("out"));
        r.res = readRefArray (e->getStringAttribute ("res"));
        r.coh = readRefArray (e->getStringAttribute ("coh"));

        const auto n = r.freq.size();
        bool matching = n >= 2;
        for (const auto* curve : {&r.mag, &r.ph, &r.gd, &r.in, &r.out, &r.res, &r.coh})
            matching = matching && curve->size() == n;

        if (matching)
        {
            parsed.results[slot] = std::move (r);
            parsed.filled[slot] = true;
        }
    }

    return result;
}

void PluginProcessor::applyReferences (ParsedReferences& parsed)
{
    refDelta = parsed.delta;
    refSlot = parsed.slot;
    for (size_t i = 0; i < 3; ++i)
    {
        analysisReferenceFilled[i] = parsed.filled[i];
        if (parsed.filled[i])
            analysisReferences[i] = std::move (parsed.results[i]);
    }
}

std::vector<float> PluginProcessor::readParameterTree (const juce::XmlElement& root)
{
    auto* stateXml = root.getChildByName (parameters.state.getType().toString());
    if (stateXml == nullptr)
        return {};

    // One pass over the saved parameters, then one setting of each parameter that changes:
    // hosts restore a state on every project load, preset change and undo of their own. A
    // named parameter takes its saved value, the latest entry winning; one the document does
    // not name, or whose value it cannot hold, takes its default.
    std::vector<float> plain (rangedParameters.size(), std::numeric_limits<float>::quiet_NaN());
    const juce::Identifier idName ("id"), valueName ("value");
    int expected = savedOrderFirst; // the order this processor writes them in
    for (auto* child : stateXml->getChildIterator())
    {
        const auto& id = child->getStringAttribute (idName);
        int index = expected;
        if (index < 0 || rangedParameters[(size_t) index]->paramID != id)
        {
            const auto found = parameterIndexById.find (id);
            if (found == parameterIndexById.end())
                continue;
            index = found->second;
        }
        expected = savedOrderNext[(size_t) index];
        plain[(size_t) index] = child->hasAttribute (valueName) ? (float) readSavedNumber (child->getStringAttribute (valueName))
                                                                 : std::numeric_limits<float>::quiet_NaN();
    }

    for (size_t i = 0; i < plain.size(); ++i)
    {
        auto* p = rangedParameters[i];
        if (! std::isfinite (plain[i]))
            plain[i] = p->convertFrom0to1 (p->getDefaultValue());

        const auto& range = p->getNormalisableRange();
        plain[i] = range.snapToLegalValue (plain[i]);
        const float normalised = range.convertTo0to1 (plain[i]);
        if (std::abs (normalised - p->getValue()) > 1.0e-6f)
            p->setValueNotifyingHost (normalised);
    }

    std::vector<float> saved (bindings.size());
    for (size_t k = 0; k < saved.size(); ++k)
        saved[k] = plain[(size_t) bindingParameterIndex[k]];
    return saved;
}

void PluginProcessor::readStage (const juce::XmlElement& element, StageEntry& entry, int depth)
{
    entry.type = juce::jlimit (0, 4, readInt (element, "type", 0));
    // Gains beyond what the controls and Learn reach (36 dB) only come from a damaged or
    // hand-edited file: held to that range, they can never blow up the plug-ins after them.
    entry.outGain = juce::jlimit (-maxStoredGainDb, maxStoredGainDb, readFloat (element, "outGain", 0.0f));

    for (auto* pb : element.getChildWithTagNameIterator ("PBranch"))
    {
        const int b = readInt (*pb, "b", -1);
        if (! pb->hasAttribute ("b") || b < 0 || b >= branchesPerPool)
            continue;

        BranchEntry branch;
        branch.b = b;
        branch.vol = juce::jlimit (-maxStoredGainDb, maxStoredGainDb, readFloat (*pb, "vol", 0.0f));
        branch.pan = juce::jlimit (-1.0f, 1.0f, readFloat (*pb, "pan", 0.0f));
        branch.mute = pb->getBoolAttribute ("mute", false);
        branch.solo = pb->getBoolAttribute ("solo", false);
        branch.invert = pb->getBoolAttribute ("invert", false);
        branch.learn = pb->getBoolAttribute ("learn", true);
        branch.name = pb->getStringAttribute ("name");
        branch.stage = std::make_shared<StageEntry>();
        branch.stage->index = 0;
        if (auto* s = pb->getChildByName ("Stage"))
            readStage (*s, *branch.stage, depth);
        entry.branches.push_back (std::move (branch));
    }

    entry.bands = juce::jlimit (2, 5, readInt (element, "bands", 3));
    entry.fir = juce::jlimit (0, 3, readInt (element, "fir", 1));
    entry.slope = juce::jlimit (0, 5, readInt (element, "slope", 3));
    entry.phase = juce::jlimit (0, 2, readInt (element, "phase", 0));
    entry.learn = element.getBoolAttribute ("learn", true);
    const float defaults[4]{200.0f, 2000.0f, 8000.0f, 14000.0f};
    for (int i = 0; i < 4; ++i)
        entry.x[i] = readFloat (element, "x" + juce::String (i + 1), defaults[i]);

    for (auto* ue : element.getChildWithTagNameIterator ("Unit"))
    {
        UnitEntry unit;
        unit.branch = readInt (*ue, "branch", -1);
        unit.pos = readInt (*ue, "pos", 0);
        if (unit.branch != -1)
        {
            if (unit.branch < 0 || unit.branch >= maxRackBranches || unit.pos < 0 || unit.pos >= maxRackPositions)
                continue;
            if (unit.pos >= multibandPositions && entry.type == (int) StageType::multiband)
                continue;
            // A branch the rack does not have (fewer bands, another rack type in an older
            // document) keeps what it holds: the unit is applied out of play and written back.
            // A plain slot has no rack positions at all.
            if (entry.type == (int) StageType::single)
                continue;
        }

        unit.gainDb = juce::jlimit (-maxStoredGainDb, maxStoredGainDb, readFloat (*ue, "gainDb", 0.0f));
        unit.bypass = ue->getBoolAttribute ("bypass", false);
        unit.learn = ue->getBoolAttribute ("learn", true);
        unit.isolated = ue->getBoolAttribute ("isolated", false);
        // A correction beyond what a delay line holds cannot be compensated anyway.
        unit.latFix = juce::jlimit (-1, 65535, readInt (*ue, "latFix", -1));

        if (auto* nested = ue->getChildByName ("Stage"))
        {
            if (unit.branch == -1 || depth > 1)
                continue;
            unit.nested = std::make_shared<StageEntry>();
            unit.nested->index = 0;
            readStage (*nested, *unit.nested, depth + 1);
            entry.units.push_back (std::move (unit));
            continue;
        }

        if (auto* description = ue->getFirstChildElement())
            if (! unit.description.loadFromXml (*description))
                continue;

        if (ue->hasAttribute ("state"))
        {
            const auto text = ue->getStringAttribute ("state");
            if (! chaindoc::decodeState (text, unit.state))
            {
                // Never decoded, only carried to the unit that writes it back.
                unit.stateUnreadable = true;
                unit.state.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
            }
        }

        entry.units.push_back (std::move (unit));
    }
}
