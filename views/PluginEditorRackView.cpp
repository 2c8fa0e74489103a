/*
 * Shows one rack stage as columns of plug-in cards, one column per branch, with a crossover graph
 * and band controls when the rack is multiband. The page is bound to a stage by showStage, which
 * makes new cards; rebuild then has to run, and is repeated to bring the page in line with the
 * processor's stage record. To stay cheap, rebuild compares keys kept from the last pass and lays
 * out or repaints only when they differ. User choices go the other way: they are written into the
 * record, splitterDirty is raised, and the next rebuild shows the result.
 */
#include "views/PluginEditorRackView.h"

#include "editor/BoxedText.h"
#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"
#include "processor/Parameters.h"

namespace
{
// The French labels and symbols are UTF-8 literals, which juce::String's plain char constructor
// does not decode.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

const char* const qualityNames[] = {"Faible", "Normal", "Haut", "Ultra"};
// Indexed by the record's slopeIndex. The menu loop and both clamps to 5 count on six entries, so
// a new slope needs them changed too.
const int slopesDbPerOct[] = {12, 24, 36, 48, 72, 96};
} // namespace

// Every child is added hidden. The header controls appear at the first refreshHeader, and the
// cards do not exist until showStage makes them.
PluginEditor::RackView::RackView (PluginEditor& owner)
    : editor (owner)
{
    // One page serves many stages in turn, so the callbacks read shownStage when they run instead
    // of capturing its value now.
    rackpage::setUpBack (backButton, editor, [this] { return shownStage; });
    addChildComponent (backButton);

    for (int i = 0; i < 4; ++i)
    {
        auto& b = bandButtons[(size_t) i];
        // Button i stands for i + 2 bands, so the four buttons offer 2 to 5. The same offset
        // returns in chooseBandCount and refreshHeader.
        b.setButtonText (juce::String (i + 2));
        b.setTooltip (u8 ("Nombre de bandes de fréquence du rack multibande"));
        b.onClick = [this, i]
        { chooseBandCount (i); };
        addChildComponent (b);
    }

    settingsButton.getProperties().set ("chevron", true);
    settingsButton.getProperties().set ("leftAligned", true);
    settingsButton.setTooltip (u8 ("Réglages des coupures : qualité (taille du FIR), pente et mode de phase.\n"
                                   "Qualité : plus c'est haut, plus les coupures graves sont nettes, mais plus la latence et le CPU augmentent.\n"
                                   "Pente : plus c'est raide, plus les bandes sont nettement séparées.\n"
                                   "Phase linéaire : aucune distorsion de phase, mais pré-écho et latence élevée ; naturelle : phase minimale, latence d'un bloc ; dynamique : phase minimale, blocs de 64 échantillons."));
    settingsButton.onClick = [this]
    { showCrossoverMenu(); };
    addChildComponent (settingsButton);

    rackpage::setUpBypassAndLearn (bypassButton, learnBox, u8 ("Contourne tout le rack : le signal passe sans traitement"));
    bypassButton.getProperties().set ("tip", true);
    bypassButton.onClick = [this]
    { rackpage::bypassClicked (editor.getProcessor(), shownStage, bypassButton); };
    addChildComponent (bypassButton);
    learnBox.onClick = [this]
    { rackpage::learnClicked (editor.getProcessor(), shownStage, learnBox); };
    addChildComponent (learnBox);

    frequencyEntry.setMultiLine (false);
    frequencyEntry.setJustification (juce::Justification::centred);
    frequencyEntry.setFont (makeUiFont (13.0f, true));
    frequencyEntry.setColour (juce::TextEditor::backgroundColourId, Palette::panel);
    frequencyEntry.setColour (juce::TextEditor::textColourId, Palette::text);
    frequencyEntry.setColour (juce::TextEditor::outlineColourId, Palette::accent);
    frequencyEntry.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    frequencyEntry.setColour (juce::CaretComponent::caretColourId, Palette::accent);
    frequencyEntry.setTooltip (u8 ("Tape une fréquence (ex. 250, 1.2k, 8 kHz), puis Entrée. Échap : annuler."));
    frequencyEntry.onReturnKey = [this]
    { commitFrequencyEntry(); };
    frequencyEntry.onEscapeKey = [this]
    { cancelFrequencyEntry(); };
    // Only Return commits a typed frequency; clicking elsewhere drops it, just as Escape does.
    frequencyEntry.onFocusLost = [this]
    { cancelFrequencyEntry(); };
    addChildComponent (frequencyEntry);
    // Index 0 puts the graph layer behind the other children, so controls that overlap it stay
    // visible and clickable.
    addChildComponent (graphLayer, 0);
}

// Switches off the spectrum feed that rebuild may have left on, since no later rebuild will do it.
// The cards are freed here, while the page's other members still exist.
PluginEditor::RackView::~RackView()
{
    if (auto* st = stage())
        RackSpectrum::setFeed (*st, false);
    for (auto& column : cards)
        for (auto& card : column)
            card.reset();
}

// Null until a valid stage is shown. The pointer refers into the processor's own array and is not
// owned. highestOccupied and paintColumns use it unchecked, so their callers must have tested it
// first.
StageRecord* PluginEditor::RackView::stage() const noexcept
{
    return (shownStage >= 0 && shownStage < numStages) ? &editor.getProcessor().getStages()[shownStage] : nullptr;
}

// Falls back to 48 kHz while the processor has no rate yet, which also keeps the latency text from
// dividing by zero.
double PluginEditor::RackView::getRate() const
{
    const double rate = editor.getProcessor().getSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}

// Asking for the stage already shown does nothing, so its cards survive. A new stage drops the
// pending choice, any drag and the typed frequency, then clears the cached keys so that the next
// rebuild does its full work.
void PluginEditor::RackView::showStage (int newStage)
{
    if (newStage == shownStage)
        return;
    // Has to come before shownStage changes, because stage() looks the record up through it;
    // afterwards the old rack's feed would stay on.
    if (auto* st = stage())
        RackSpectrum::setFeed (*st, false);
    shownStage = newStage;
    pendingBandChoice = -1;
    hoveredHandle = draggedHandle = -1;
    cancelFrequencyEntry();
    occupancySet = 0;
    // No branch count equals -1, so the next rebuild is sure to lay the page out even when the new
    // rack is empty and its occupancy is 0 as well.
    lastBandCount = -1;
    // An empty signature defeats the early return in rebuild, so the page is repainted even if the
    // new rack has the same settings as the old one.
    drawingSignature.clear();
    headerKey = {};
    spectrumShown = false;
    for (int b = 0; b < maxRackBranches; ++b)
        for (int p = 0; p < maxRackPositions; ++p)
        {
            // A card is tied to its location for life, so a change of stage needs new ones.
            // Assigning over the old pointer destroys the former card, which also removes it from
            // this page.
            auto card = std::make_unique<UnitView> (editor, PluginLocation{newStage, b, p}, true);
            addChildComponent (*card);
            cards[(size_t) b][(size_t) p] = std::move (card);
        }
}

PluginEditor::RackView::RackLocation PluginEditor::RackView::getRackLocation() const
{
    return rackpage::findRackLocation (editor.getProcessor(), shownStage);
}

// A slot counts as taken from the moment a load starts, not only once the plug-in is there.
// Placeholders and nested racks take a slot too; a negative nestedStage means there is none.
bool PluginEditor::RackView::isOccupied (const UnitRecord& u) const noexcept
{
    return u.hasPlugin.load() || u.loading.load() || u.placeholder || u.nestedStage >= 0;
}

// Gaps are allowed: with slots 0 and 3 taken the result is 3, and with none taken it is -1.
// Callers add 1 to get the first free slot after the last occupied one.
int PluginEditor::RackView::highestOccupied (int branch, int slots) const
{
    const auto* st = stage();
    int highest = -1;
    for (int p = 0; p < slots; ++p)
        if (isOccupied (st->units[branch][p]))
            highest = p;
    return highest;
}

// Brings the page in line with the record and can be called as often as wanted; without a stage it
// does nothing. The steps run from the header through the spectrum and the cards to the final
// repaint test.
void PluginEditor::RackView::rebuild()
{
    auto* st = stage();
    if (st == nullptr)
        return;
    auto& p = editor.getProcessor();
    const int type = st->type;
    const bool multiband = type == (int) StageType::multiband;
    const int branches = p.getNumBranches (shownStage);
    const int slots = multiband ? multibandPositions : maxRackPositions;

    const auto now = juce::Time::getMillisecondCounter();
    // An unconfirmed band choice lapses after 4 s, noticed at the next rebuild. The unsigned
    // difference stays right when the counter wraps: from 4294966296 to 2000 it gives 3000 ms.
    // This runs before refreshHeader so that the question mark goes in the same pass.
    if (pendingBandChoice >= 0 && (juce::uint32) (now - pendingSince) > 4000)
        pendingBandChoice = -1;
    refreshHeader (*st, branches, multiband);
    rackpage::showBypassAndLearn (p, shownStage, bypassButton, learnBox);

    // The feed runs only while a multiband rack is on screen. A rebuild made while the page is
    // still hidden therefore switches it off, and another is needed once the page is visible.
    RackSpectrum::setFeed (*st, multiband && isVisible());
    if (multiband && spectrum.update (*st, getRate()))
        spectrumAnalysed();

    // One bit per occupied slot, so that a plug-in moved from the first slot to the second is
    // noticed although the number of plug-ins stays the same.
    int occupancy = 0;
    for (int b = 0; b < maxRackBranches; ++b)
    {
        const int highest = b < branches ? highestOccupied (b, slots) : -1;
        for (int q = 0; q < maxRackPositions; ++q)
        {
            auto* card = cards[(size_t) b][(size_t) q].get();
            if (card == nullptr)
                continue;
            // Each column shows its cards up to one past the last occupied slot, gaps included.
            // With slot 2 the highest, cards 0 to 3 show; an empty branch has -1 and shows card 0
            // alone.
            const bool shown = b < branches && q < slots && q <= highest + 1;
            card->setVisible (shown);
            if (shown)
                card->refresh();
            if (b < branches && q < slots && isOccupied (st->units[b][q]))
                occupancy |= 1 << ((8 * b + q) % 31);
        }
    }
    // Card heights and positions depend on which slots are taken, so the layout is run by hand
    // here: the page's own size has not changed and JUCE would not call it.
    if (occupancy != occupancySet || branches != lastBandCount)
    {
        occupancySet = occupancy;
        lastBandCount = branches;
        resized();
    }

    // The signature's text is built only when a value it is made of has moved.
    const std::array<int, 6> values{st->latency.load(), branches, st->firIndex, st->slopeIndex, st->phaseMode, type};
    const std::array<float, 4> hz{st->crossoverHz[0].load(), st->crossoverHz[1].load(), st->crossoverHz[2].load(), st->crossoverHz[3].load()};
    if (values == signatureValues && hz == signatureHz && drawingSignature.isNotEmpty())
        return;
    signatureValues = values;
    signatureHz = hz;
    juce::StringArray parts{juce::String (values[0]), juce::String (branches), juce::String (values[2]), juce::String (values[3]), juce::String (values[4])};
    for (const float f : hz)
        parts.add (formatFixed (f, 1));
    parts.add (juce::String (type));
    const auto signature = parts.joinIntoString ("|");
    // The raw values may differ while the text is the same, for instance when a crossover moved by
    // less than its formatted text shows. The page is then not repainted.
    if (signature != drawingSignature)
    {
        drawingSignature = signature;
        repaint();
    }
}

// The key must hold every value this method reads, including those getCrossoverSummary uses; one
// left out would leave the header showing an old state.
void PluginEditor::RackView::refreshHeader (const StageRecord& st, int branches, bool multiband)
{
    // The first entry is 1 or 2 in every real key, so the zeroed headerKey left by showStage can
    // never match and the header is filled in again.
    const std::array<int, 7> key{st.parent < 0 ? 1 : 2, pendingBandChoice, branches, st.firIndex, st.slopeIndex, st.phaseMode, multiband ? 1 : 0};
    if (key == headerKey)
        return;
    headerKey = key;

    backButton.setVisible (true);
    backButton.setButtonText (st.parent < 0 ? u8 ("←  CHAÎNE") : u8 ("←  RACK PARENT"));
    for (int i = 0; i < 4; ++i)
    {
        auto& b = bandButtons[(size_t) i];
        b.setVisible (multiband);
        b.setButtonText (juce::String (i + 2) + (i == pendingBandChoice ? " ?" : ""));
        // While a choice waits, the current count and the requested one are both lit: going from 4
        // bands to 2 shows "2 ?" and "4" on. The state is set without notification so that it does
        // not act like a click.
        b.setToggleState (i + 2 == branches || i == pendingBandChoice, juce::dontSendNotification);
    }
    settingsButton.setVisible (multiband);
    if (multiband)
        settingsButton.setButtonText (getCrossoverSummary());
    bypassButton.setVisible (true);
    learnBox.setVisible (true);
}

// Turns the latest levels into curve points and marks for repaint only the parts of the graph that
// changed. The points are compared with those last sent for drawing, not with the previous
// analysis, so slow drift adds up: at 0.2 pixels a frame, the third frame reaches 0.6 and is
// drawn.
void PluginEditor::RackView::spectrumAnalysed()
{
    ++spectrumFrames;
    spectrumStrips.clear();
    const float s = editor.getUiScale();
    const float t = graphArea.getY() + 22.0f * s, m = graphArea.getBottom() - 18.0f * s;
    const bool drawable = spectrum.isDrawable();
    // With nothing to draw n is 0 and the points stay zero, which the comparisons below never read
    // as a curve because they test drawable first.
    const int n = drawable ? juce::jmin ((int) spectrum.getLevels().size(), RackSpectrum::numPoints) : 0;
    std::array<float, RackSpectrum::numPoints> xs{}, ys{};
    const auto& axis = getSpectrumAxis();
    for (int i = 0; i < n; ++i)
    {
        xs[(size_t) i] = axis[(size_t) i];
        // Levels are clamped to -90 to 0 dB. The floor lands on m and 0 dB lands 10 scaled pixels
        // above t. At scale 1 with t = 22 and m = 182, -45 dB gives 182 - 170 * 0.5 = 97.
        ys[(size_t) i] = m - (m - t + 10.0f * s) * juce::jlimit (0.0f, 1.0f, (spectrum.getLevels()[(size_t) i] + 90.0f) / 90.0f);
    }

    // The curve appears, goes, or the graph moved under it: the whole graph.
    if (drawable != spectrumShown || (drawable && (graphArea != shownSpectrumArea || xs != shownSpectrumX)))
    {
        if (drawable || spectrumShown)
        {
            ++spectrumRepaints;
            spectrumStrips.add (graphLayer.getLocalBounds());
            spectrumStale.add (graphLayer.getLocalBounds());
            graphLayer.repaint();
        }
        // From here the whole new curve counts as drawn. The strip code below relies on this,
        // since it compares only heights and needs both curves to share the same x positions.
        spectrumShown = drawable;
        shownSpectrumArea = graphArea;
        shownSpectrumX = xs;
        shownSpectrumY = ys;
        return;
    }
    if (! drawable)
        return;

    // Otherwise only what lies between the curve drawn and the new one changes, and not where
    // no point moved by half a pixel: the graph is repainted in strips of a few points, each
    // from the higher to the lower of the two curves (their segments stay inside their
    // control points) with room for the broad stroke and its smoothed edge.
    const float pad = 2.0f * s + 2.0f;
    // The vertical range of the curve between points i and i + 1, including its two control
    // points, because a smooth curve can bulge past its ends. Heights 40, 10, 10, 40 put both
    // control points of the middle segment at 5, so the range is 5 to 10. Beyond either end of the
    // curve the last point is repeated.
    const auto extent = [n] (const std::array<float, RackSpectrum::numPoints>& y, int i)
    {
        const auto at = [&] (int j)
        { return y[(size_t) juce::jlimit (0, n - 1, j)]; };
        const float y1 = at (i), y2 = at (i + 1);
        const float c1 = y1 + (y2 - at (i - 1)) / 6.0f, c2 = y2 - (at (i + 2) - y1) / 6.0f;
        return juce::Range<float> (juce::jmin (y1, y2, juce::jmin (c1, c2)), juce::jmax (y1, y2, juce::jmax (c1, c2)));
    };
    // The curve is cut into strips of two points, those that moved are joined while the area
    // a join adds costs less than one more rectangle: the window then paints, clears and sends
    // each rectangle to the display apart, and clips every drawing to all of them.
    constexpr int perStrip = 2;
    constexpr int rectangleCost = 1000; // in pixels blitted
    const auto bounds = graphLayer.getBounds();
    struct Strip
    {
        int i0, i1;
        juce::Rectangle<int> area;
    };
    // The array cannot overflow: strips start at every second point before the last, so 8 points
    // give 4 strips and 7 points give 3.
    std::array<Strip, RackSpectrum::numPoints / perStrip> strips;
    int numStrips = 0;
    for (int i0 = 0; i0 < n - 1; i0 += perStrip)
    {
        // The end point is inclusive and is also the next strip's start, so a moved point on the
        // boundary marks both of its neighbours.
        const int i1 = juce::jmin (n - 1, i0 + perStrip);
        bool moved = false;
        for (int i = i0; i <= i1; ++i)
            moved = moved || std::abs (ys[(size_t) i] - shownSpectrumY[(size_t) i]) >= 0.5f;
        if (! moved)
            continue;
        auto range = extent (ys, i0);
        for (int i = i0; i < i1; ++i)
            range = range.getUnionWith (extent (ys, i)).getUnionWith (extent (shownSpectrumY, i));
        const auto strip = juce::Rectangle<float> (xs[(size_t) i0] - pad, range.getStart() - pad, xs[(size_t) i1] - xs[(size_t) i0] + 2.0f * pad, range.getLength() + 2.0f * pad);
        // The points are in page coordinates, while the layer's repaint wants its own. The strip
        // is clipped to the layer first and then shifted by the layer's position.
        const auto dirty = strip.getSmallestIntegerContainer().getIntersection (bounds) - bounds.getPosition();
        const auto areaOf = [] (juce::Rectangle<int> r)
        { return (int64_t) r.getWidth() * r.getHeight(); };
        if (numStrips > 0)
        {
            auto& last = strips[(size_t) numStrips - 1];
            const auto joined = last.area.getUnion (dirty);
            // Strips arrive from left to right, so only the last one can be worth joining. Two of
            // 10 by 20 pixels starting 30 apart join, as 800 is below 200 + 200 + 1000. At 10 by
            // 200 the union is 8000 against 5000, so they stay apart.
            if (areaOf (joined) <= areaOf (last.area) + areaOf (dirty) + rectangleCost)
            {
                last = {last.i0, i1, joined};
                continue;
            }
        }
        strips[(size_t) numStrips++] = {i0, i1, dirty};
    }
    if (numStrips == 0)
        return;
    ++spectrumRepaints;
    for (int j = 0; j < numStrips; ++j)
    {
        const auto& strip = strips[(size_t) j];
        // spectrumStrips was cleared on entry and describes this analysis alone; spectrumStale is
        // not cleared in this method, so it keeps gathering areas from one analysis to the next.
        spectrumStrips.add (strip.area);
        spectrumStale.add (strip.area);
        graphLayer.repaint (strip.area);
        // A joined strip is drawn again whole, the points it took in that had not moved too;
        // the strips not repainted keep the points they were drawn through.
        for (int i = strip.i0; i <= strip.i1; ++i)
            shownSpectrumY[(size_t) i] = ys[(size_t) i];
    }
}

// Sets the rack to i + 2 bands. When that would remove installed plug-ins, the first click only
// counts them and asks, and a second click on the same button carries it out. Going from 4 bands
// to 2 looks at branches 2 and up.
void PluginEditor::RackView::chooseBandCount (int i)
{
    auto* st = stage();
    if (st == nullptr || i < 0 || i > 3)
        return;
    auto& p = editor.getProcessor();
    const int n = i + 2;

    int count = 0;
    for (int b = n; b < maxRackBranches; ++b)
        for (int q = 0; q < maxRackPositions; ++q)
            count += st->units[b][q].hasPlugin.load() ? 1 : 0;

    // A click on a different count that also loses plug-ins does not confirm the first one: it
    // becomes the new question and restarts the 4 s.
    if (count > 0 && i != pendingBandChoice)
    {
        pendingBandChoice = i;
        pendingSince = juce::Time::getMillisecondCounter();
        p.setStatusMessage (juce::String (count) + u8 (" plug-in(s) seront retirés : clique à nouveau sur ") + juce::String (n) + " pour confirmer.");
        rebuild();
        return;
    }

    pendingBandChoice = -1;
    // Choosing the count already in use changes no record and opens no edit, but still raises
    // splitterDirty.
    if (n == st->bands)
    {
        st->splitterDirty.store (true);
        return;
    }

    // Only installed plug-ins go: placeholders, loads under way and nested racks of the
    // dropped bands stay in their records and come back with the bands.
    p.beginEdit();
    for (int b = n; b < maxRackBranches; ++b)
        for (int q = 0; q < maxRackPositions; ++q)
            if (st->units[b][q].hasPlugin.load())
                p.removePlugin ({shownStage, b, q});
    // Lowered after the removals and before endEdit, so that a single edit holds both the plug-ins
    // taken out and the new band count.
    st->bands = n;
    st->splitterDirty.store (true);
    p.endEdit();
}

// Item numbers carry the group in their hundreds and the table index in the rest: 100 for quality,
// 200 for slope, 300 for phase. handleCrossoverMenuResult decodes them, so the two must change
// together.
void PluginEditor::RackView::showCrossoverMenu()
{
    const auto* st = stage();
    if (st == nullptr)
        return;
    juce::PopupMenu menu;
    menu.addSectionHeader (u8 ("Qualité"));
    for (int i = 0; i < 4; ++i)
        menu.addItem (100 + i, qualityNames[i], true, st->firIndex == i);
    menu.addSeparator();
    menu.addSectionHeader ("Pente");
    for (int i = 0; i < 6; ++i)
        menu.addItem (200 + i, juce::String (slopesDbPerOct[i]) + " dB/oct", true, st->slopeIndex == i);
    menu.addSeparator();
    menu.addSectionHeader ("Phase");
    menu.addItem (300, u8 ("Phase linéaire"), true, st->phaseMode == 0);
    menu.addItem (301, u8 ("Phase naturelle"), true, st->phaseMode == 1);
    menu.addItem (302, u8 ("Phase minimale (latence faible)"), true, st->phaseMode == 2);

    // The menu answers later, when the page may be gone or show another rack. The safe pointer
    // covers the first case, and the stage noted here lets the handler drop an answer meant for
    // another rack.
    const int openedFor = shownStage;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton),
        [page = juce::Component::SafePointer<RackView> (this), openedFor] (int result)
        {
            if (page != nullptr)
                page->handleCrossoverMenuResult (openedFor, result);
        });
}

void PluginEditor::RackView::handleCrossoverMenuResult (int openedFor, int result)
{
    auto* st = stage();
    if (result <= 0 || st == nullptr || openedFor != shownStage)
        return;
    // The groups are tested from the highest down, since 300 also passes the test for 200. A
    // result of 203 sets slopeIndex 3, which is 48 dB/oct. A dismissed menu gives 0 and has
    // already returned.
    if (result >= 300)
        st->phaseMode = juce::jmin (result - 300, 2);
    else if (result >= 200)
        st->slopeIndex = juce::jmin (result - 200, 5);
    else
        st->firIndex = juce::jlimit (0, 3, result - 100);
    // Raised after the new value is written, so that whoever sees the flag finds the choice in
    // place. The button's text follows at the next rebuild, through the header key.
    st->splitterDirty.store (true);
}

// With firIndex 1, slopeIndex 3 and phaseMode 0 this reads "Normal · 48 dB/oct · Lin.". The
// indices are clamped so that an odd value in the record cannot read past the tables.
juce::String PluginEditor::RackView::getCrossoverSummary() const
{
    const auto* st = stage();
    if (st == nullptr)
        return {};
    static const char* const phases[] = {"Lin.", "Nat.", "Min."};
    return u8 (qualityNames[juce::jlimit (0, 3, st->firIndex)]) + u8 (" · ") + juce::String (slopesDbPerOct[juce::jlimit (0, 5, st->slopeIndex)])
         + u8 (" dB/oct · ") + phases[juce::jlimit (0, 2, st->phaseMode)];
}

// Places the header controls, the graph and the cards, and stores the areas that paint and
// spectrumAnalysed use later. It also depends on which slots are occupied, so rebuild calls it
// when they change, not just when the page is resized.
void PluginEditor::RackView::resized()
{
    const auto* st = stage();
    if (st == nullptr)
        return;
    const float s = editor.getUiScale();
    const float W = (float) getWidth(), H = (float) getHeight();
    const bool multiband = st->type == (int) StageType::multiband;
    rackpage::HeaderRow row (W, H, s);
    const float h0 = row.getRowHeight();
    learnArea = row.placeBackBypassAndLearn (backButton, bypassButton, learnBox, (float) juce::roundToInt (62.0f * s), (float) juce::roundToInt (26.0f * s));
    // Emptied first because the same page may have shown a multiband rack before; graphArea is
    // cleared below for the same reason.
    settingsLabelArea = {};
    if (multiband)
    {
        settingsButton.setBounds (row.centred (row.take (216.0f * s), 216.0f * s, 26.0f * s));
        settingsLabelArea = row.take (78.0f * s);
        row.take (10.0f * s);
    }
    for (int i = 3; i >= 0; --i)
    {
        bandButtons[(size_t) i].setBounds (row.take (34.0f * s).toNearestInt());
        row.take (2.0f * s);
    }
    bandLabelArea = row.take (62.0f * s);

    float y = h0, rest = H - h0;
    graphArea = {};
    graphLayer.setVisible (multiband);
    if (multiband)
    {
        // This gap, the graph and the space after it are each capped by what is left, so a low
        // page shrinks them instead of pushing the columns past its bottom.
        const float gap = juce::jmin (rest, 6.0f * s);
        y += gap;
        rest -= gap;
        // The graph takes 42 % of the remaining height, held between 84 and 230 scaled pixels. At
        // scale 1, 500 gives 210, 700 is held at 230 and 150 is raised to 84.
        const float g = juce::jmin (rest, juce::jmax (84.0f * s, juce::jmin (0.42f * rest, 230.0f * s)));
        graphArea = {0.0f, y, W, g};
        // With a pixel to spare for the outline's smoothed edge.
        graphLayer.setBounds (graphArea.getSmallestIntegerContainer().expanded (1).getIntersection (getLocalBounds()));
        y += g;
        rest -= g;
        const float after = juce::jmin (rest, 8.0f * s);
        y += after;
        rest -= after;
    }

    const int branches = editor.getProcessor().getNumBranches (shownStage);
    // At least one column, so that the width below never divides by zero.
    const int n = juce::jmax (1, branches);
    float w = (W - (float) (n - 1) * 10.0f * s) / (float) n;
    float offset = 0.0f;
    if (st->type == (int) StageType::simple)
    {
        // A simple rack has a single column, which would be needlessly wide; it is limited to 640
        // scaled pixels and centred. A page 1000 wide at scale 1 gets an offset of 180.
        w = juce::jmin (w, 640.0f * s);
        offset = (W - w) / 2.0f;
    }
    const int slots = multiband ? multibandPositions : maxRackPositions;
    for (int i = 0; i < maxRackBranches; ++i)
    {
        columnAreas[(size_t) i] = {(float) i * (w + 10.0f * s) + offset, y, w, rest};
        const auto column = columnAreas[(size_t) i];
        // The top 40 scaled pixels of a column belong to its title and headings, and the slots
        // share the rest equally. At scale 1, a column 340 high with 8 slots gives 37.5 each; one
        // 600 high gives 70, which is then capped at 50.
        const float q = (column.getHeight() - 40.0f * s) / (float) slots;
        const float c = juce::jmin (q, 50.0f * s);
        const int highest = i < branches ? highestOccupied (i, slots) : -1;
        float cy = column.getY() + 40.0f * s;
        for (int p = 0; p < maxRackPositions; ++p)
        {
            auto* card = cards[(size_t) i][(size_t) p].get();
            const bool occupied = p < slots && i < branches && isOccupied (st->units[i][p]);
            // A free slot is a little lower than an occupied one, 46 against 50 scaled pixels,
            // until the column is so short that both take the equal share.
            const float h = (p >= slots || ! occupied) ? juce::jmin (46.0f * s, c) : c;
            if (card != nullptr)
                card->setBounds (juce::Rectangle<float> (column.getX(), cy, w, juce::jmax (h, 0.0f)).toNearestInt());
            // Only the cards that rebuild shows move the position down. With slot 1 the highest,
            // cards 0 to 2 are stacked and the hidden ones from 3 on all rest at the same place
            // below them.
            if (p <= highest + 1)
                cy += h;
        }
    }
}

juce::String PluginEditor::RackView::getColumnTitle (int i) const
{
    const auto* st = stage();
    if (st == nullptr)
        return {};
    if (st->type == (int) StageType::simple)
        return u8 ("PLUG-INS EN SÉRIE   (8 emplacements)");
    if (st->type != (int) StageType::multiband)
        return i == 0 ? u8 ("MID   centre (L+R)") : u8 ("SIDE   côtés (L−R)");
    // Band i lies between crossovers i - 1 and i, with 20 Hz and 20 kHz as the outer ends. With
    // three bands and crossovers at 250 and 2000 Hz, the middle title runs from 250 to 2000. Four
    // bands or more use tighter spacing, as their columns are narrower.
    const int bands = editor.getProcessor().getNumBranches (shownStage);
    const auto lower = formatFrequency (i == 0 ? 20.0 : (double) st->crossoverHz[i - 1].load());
    const auto upper = formatFrequency (i >= bands - 1 ? 20000.0 : (double) st->crossoverHz[i].load());
    const auto title = "BANDE " + juce::String (i + 1);
    if (bands < 4)
        return title + "   " + lower + u8 (" – ") + upper;
    return title + "  " + lower + u8 ("–") + upper;
}

// Each heading is centred on a span given as fractions of the column's width, chosen by how wide
// the column is. A span too narrow for its text is widened around its centre: LEARN in a column of
// 300 at scale 1 would get 24 pixels and takes 44.
void PluginEditor::RackView::paintColumnHeadings (juce::Graphics& g, juce::Rectangle<float> column, float s)
{
    const float w = column.getWidth();
    struct Spans
    {
        float d0, d1, g0, g1, l0, l1;
    };
    Spans spans;
    if (w < 360.0f)
        spans = {0.355f, 0.465f, 0.47f, 0.69f, 0.695f, 0.775f};
    else if (w < 500.0f)
        spans = {0.375f, 0.475f, 0.48f, 0.69f, 0.70f, 0.78f};
    else if (w < 900.0f * s)
        spans = {0.57f, 0.645f, 0.655f, 0.755f, 0.765f, 0.845f};
    else
        spans = {0.555f, 0.625f, 0.635f, 0.765f, 0.775f, 0.845f};

    g.setColour (Palette::textDim);
    g.setFont (makeLabelFont (10.5f * s));
    const float y = column.getY() + 24.0f * s;
    const auto heading = [&] (const juce::String& text, float a, float b, float least)
    {
        const float centre = column.getX() + w * (a + b) / 2.0f;
        const float width = juce::jmax (w * (b - a), least);
        g.drawText (text, juce::Rectangle<float> (centre - width / 2.0f, y, width, 16.0f * s), juce::Justification::centred, false);
    };
    heading (u8 ("Δ dB"), spans.d0, spans.d1, 34.0f * s);
    heading ("GAIN", spans.g0, spans.g1, 34.0f * s);
    heading ("LEARN", spans.l0, spans.l1, 44.0f * s);
}

void PluginEditor::RackView::paint (juce::Graphics& g)
{
    const auto* st = stage();
    if (st == nullptr)
        return;
    const float s = editor.getUiScale();
    const float h0 = juce::jmin ((float) getHeight(), 40.0f * s);
    const bool multiband = st->type == (int) StageType::multiband;

    // The crossover graph paints itself on its own layer; a repaint of a card or a column
    // leaves the header alone.
    if (! g.clipRegionIntersects (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), h0).getSmallestIntegerContainer()))
    {
        paintColumns (g, s);
        return;
    }

    // The level counts from 1 while depth counts from 0, and the outermost rack shows none: a rack
    // at depth 1 reads "NIVEAU 2".
    juce::String title = multiband ? "RACK MULTIBANDE" : (st->type == (int) StageType::simple ? "RACK SIMPLE" : "RACK MID-SIDE");
    if (st->depth > 0)
        title << u8 (" · NIVEAU ") << juce::String (st->depth + 1);
    const auto titleFont = makeLabelFont (16.5f * s);
    juce::Rectangle<float> titleBox (146.0f * s, 0.0f, juce::jmax (330.0f * s, 0.0f), h0);

    if (multiband)
    {
        const auto labelFont = makeLabelFont (10.0f * s);
        g.setFont (labelFont);
        g.setColour (Palette::textDim);
        drawBoxedText (g, "BANDES", bandLabelArea, juce::Justification::centredRight);
        // The label may reach into the gap after the band-count buttons: at the smallest sizes
        // the fonts stop shrinking before the slots do.
        drawBoxedText (g, u8 ("RÉGLAGES"), settingsLabelArea.withLeft (settingsLabelArea.getX() - juce::jmin (settingsLabelArea.getX(), 10.0f * s)), juce::Justification::centredRight);

        // Unless the page is much wider than tall, the header holds no room between the title
        // and "BANDES" where the latency was meant to stand: it goes right after the title,
        // and under it when even that would run into the band-count label.
        const auto latencyFont = makeUiFont (12.5f * s, false);
        // The record holds the latency in samples: 4096 at 48 kHz is shown as 85.3 ms.
        const auto latency = formatFixed (st->latency.load() * 1000.0 / getRate(), 1) + " ms";
        const float latencyWidth = latencyFont.getStringWidthFloat (latency);
        // "BANDES" is set against the right edge of its area, so the free room ends where its text
        // starts and not where the area starts.
        const float limit = bandLabelArea.getRight() - labelFont.getStringWidthFloat ("BANDES") - 8.0f * s;
        // A nested rack's title, longer by its level, would run into "BANDES" and the band
        // counts: the level goes under the rack's name, the latency after it.
        juce::String level;
        if (st->depth > 0 && titleBox.getX() + titleFont.getStringWidthFloat (title) > limit)
        {
            // The level has to be taken out before the next line cuts it off the title.
            level = title.fromFirstOccurrenceOf (u8 (" · "), false, false);
            title = title.upToFirstOccurrenceOf (u8 (" · "), false, false);
        }
        float x = 146.0f * s + (st->parent < 0 ? 215.0f : 330.0f) * s;
        if (x + latencyWidth > limit)
            x = titleBox.getX() + titleFont.getStringWidthFloat (title) + 12.0f * s;
        juce::Rectangle<float> latencyBox (x, 0.0f, 90.0f * s, h0);
        if (level.isNotEmpty() || x + latencyWidth > limit)
        {
            // The two lines overlap slightly to fit the row. With a height of 40 the title takes
            // 24.8, and the second line runs from 23.2 to the bottom at 40.
            titleBox = titleBox.withHeight (0.62f * h0);
            latencyBox = {titleBox.getX(), titleBox.getBottom() - 0.04f * h0, juce::jmax (90.0f * s, latencyWidth), 0.42f * h0};
        }
        if (level.isNotEmpty())
        {
            const auto levelFont = makeLabelFont (12.5f * s);
            const float levelWidth = levelFont.getStringWidthFloat (level);
            g.setColour (Palette::text);
            g.setFont (levelFont);
            drawBoxedText (g, level, latencyBox.withWidth (levelWidth + 2.0f * s), juce::Justification::centredLeft);
            latencyBox.setX (latencyBox.getX() + levelWidth + 10.0f * s);
            g.setColour (Palette::textDim);
        }
        g.setFont (latencyFont);
        drawBoxedText (g, latency, latencyBox, juce::Justification::centredLeft);
    }

    // The title is drawn after the latency because the steps above may have shortened its text or
    // lowered its box.
    g.setColour (Palette::text);
    g.setFont (titleFont);
    drawBoxedText (g, title, titleBox, juce::Justification::centredLeft);

    g.setFont (makeLabelFont (10.0f * s));
    g.setColour (Palette::textDim);
    // Into the gap before BYP as well, for the same reason as "RÉGLAGES".
    const float learnGap = juce::jmin (6.0f * s, juce::jmax (0.0f, bypassButton.getX() - learnArea.getRight()));
    drawBoxedText (g, "LEARN", learnArea.withTrimmedLeft (juce::jmin (26.0f * s, learnArea.getWidth())).withRight (learnArea.getRight() + learnGap), juce::Justification::centredLeft);

    paintColumns (g, s);
}

// Draws only each column's title and headings; the cards are child components and paint
// themselves. It does not test the stage, so paint must have done so.
void PluginEditor::RackView::paintColumns (juce::Graphics& g, float s)
{
    const auto* st = stage();
    const bool multiband = st->type == (int) StageType::multiband;
    const int branches = editor.getProcessor().getNumBranches (shownStage);
    for (int i = 0; i < juce::jmin (branches, maxRackBranches); ++i)
    {
        const auto column = columnAreas[(size_t) i];
        // Only the 40 scaled pixels above the cards matter here, so a repaint caused by a card
        // further down skips the column's text.
        if (! g.clipRegionIntersects (column.withHeight (40.0f * s).getSmallestIntegerContainer()))
            continue;
        const auto mark = multiband ? Palette::bandColours[(size_t) juce::jmin (i, 4)] : (i == 0 ? Palette::accent : Palette::amber);
        g.setColour (mark);
        g.fillRoundedRectangle (column.getX(), column.getY() + 7.0f * s, 10.0f * s, 10.0f * s, 3.0f * s);
        g.setColour (Palette::text);
        // Five bands get a smaller title to fit their narrower columns: 12 instead of 14.4 at
        // scale 1.
        g.setFont (makeUiFont ((branches < 5 ? 0.6f : 0.5f) * 24.0f * s, true));
        g.drawText (getColumnTitle (i), juce::Rectangle<float> (column.getX() + 16.0f * s, column.getY(), juce::jmax (column.getWidth() - 16.0f * s, 0.0f), 24.0f * s),
            juce::Justification::centredLeft, true);
        paintColumnHeadings (g, column, s);
    }
}
