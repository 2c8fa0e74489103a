/*
 * Shows one parallel rack as a header and a scrolling column of branch rows with their cards, and
 * swaps two branches when one row is dragged onto another. open() picks the stage and clears what
 * belonged to the last one; rebuild() then reads the processor's records, makes or drops strips
 * and lays out again only when something relevant changed. layoutOnce() fills branchRows,
 * branchArea and contentHeight, which paint(), branchAt() and the wheel handler read, so these
 * depend on an up-to-date layout. With openStage out of range, stage() returns null and there is
 * no rack to show.
 */
#include "views/PluginEditorParallelView.h"
#include "views/RackPageControls.h"

#include "editor/BoxedText.h"
#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"
#include "processor/Parameters.h"

#include <utility>

namespace
{
// The unnamed namespace keeps this apart from the helper of the same name in the strip's source.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

// The widgets are added hidden and appear in rebuild() once a parallel rack is open. Their
// callbacks read openStage at the time of the click, so they follow open() without being wired
// again.
PluginEditor::ParallelView::ParallelView (PluginEditor& owner)
    : editor (owner)
{
    rackpage::setUpBack (backButton, editor, [this] { return openStage; });
    addChildComponent (backButton);

    rackpage::setUpBypassAndLearn (bypassButton, learnBox, u8 ("Contourne tout le rack : le signal passe sans traitement (l'emporte sur les solos)"));
    bypassButton.onClick = [this]
    { rackpage::bypassClicked (editor.getProcessor(), openStage, bypassButton); };
    addChildComponent (bypassButton);
    learnBox.onClick = [this]
    { rackpage::learnClicked (editor.getProcessor(), openStage, learnBox); };
    addChildComponent (learnBox);

    outputGainSlider.setSliderStyle (juce::Slider::LinearBar);
    outputGainSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    outputGainSlider.setRange (-24.0, 24.0, 0.1);
    outputGainSlider.setDoubleClickReturnValue (true, 0.0);
    outputGainSlider.setTooltip (u8 ("Gain de sortie du rack (appliqué à la somme des branches). Double-clic : 0 dB."));
    outputGainSlider.textFromValueFunction = [] (double v)
    { return formatDecibels ((float) v); };
    outputGainSlider.onDragStart = [this]
    { editor.getProcessor().pushUndoSnapshot(); };
    outputGainSlider.onValueChange = [this]
    {
        if (auto* st = stage())
            st->outGainDb.store ((float) outputGainSlider.getValue());
    };
    addChildComponent (outputGainSlider);

    addButton.setButtonText ("+  Ajouter une branche");
    addButton.setTooltip (u8 ("Ajoute une branche en parallèle (jusqu'à 16). Une branche vide laisse passer le signal d'entrée."));
    addButton.setColour (juce::TextButton::buttonColourId, Palette::control);
    addButton.setColour (juce::TextButton::textColourOffId, Palette::textDim);
    addButton.onClick = [this]
    {
        if (openStage < 0)
            return;
        const int b = editor.getProcessor().addParallelBranch (openStage);
        if (b < 0)
            return;
        // The strip is made here and not left to rebuild(), because new strips start folded and
        // this one is to open at once. Its cards turn visible in the next rebuild().
        ensureStrip (b);
        strips[(size_t) b]->unfolded = true;
        resized();
    };
    addChildComponent (addButton);
}

// Strips take their children off the page as they go, so they are destroyed while the page's other
// members still exist.
PluginEditor::ParallelView::~ParallelView()
{
    for (auto& strip : strips)
        strip.reset();
}

StageRecord* PluginEditor::ParallelView::stage() const noexcept
{
    return (openStage >= 0 && openStage < numStages) ? &editor.getProcessor().getStages()[openStage] : nullptr;
}

// Strips keep the stage they were built with, so all are dropped and rebuild() makes new, folded
// ones. The signature -1 differs from the 0 of a rack without active branches, so even that one
// gets its layout.
void PluginEditor::ParallelView::open (int newStage)
{
    openStage = newStage;
    for (auto& strip : strips)
        strip.reset();
    dragSource = dropTarget = -1;
    scrollOffset = 0.0f;
    layoutSignature = -1;
    headerSignature.clear();
}

PluginEditor::ParallelView::RackLocation PluginEditor::ParallelView::getRackLocation() const
{
    return rackpage::findRackLocation (editor.getProcessor(), openStage);
}

// A position also counts as taken while its plug-in is loading, when it holds a placeholder or
// when it leads to a nested rack. branch and pos are not checked and have to be in range.
bool PluginEditor::ParallelView::isOccupied (int branch, int pos) const
{
    const auto* st = stage();
    if (st == nullptr || st->parallelPool < 0 || st->parallelPool >= numParallelPools)
        return false;
    const auto& u = editor.getProcessor().getStages()[firstBranchStage + branchesPerPool * st->parallelPool + branch].units[0][pos];
    return u.hasPlugin.load() || u.loading.load() || u.placeholder || u.nestedStage >= 0;
}

// Gaps are passed over: with positions 0 and 3 taken the result is 3, and with none it is -1.
// Callers show the cards up to the result plus one, which keeps a free card after the last taken
// one as long as there is room.
int PluginEditor::ParallelView::lastOccupied (int branch) const
{
    int last = -1;
    for (int k = 0; k < maxRackPositions; ++k)
        if (isOccupied (branch, k))
            last = k;
    return last;
}

void PluginEditor::ParallelView::ensureStrip (int i)
{
    if (strips[(size_t) i] == nullptr)
        strips[(size_t) i] = std::make_unique<BranchStrip> (editor, *this, i);
}

int PluginEditor::ParallelView::branchAt (float y) const
{
    for (int i = 0; i < branchesPerPool; ++i)
    {
        const auto r = branchRows[(size_t) i];
        // The 3 pixels on each side share out the gap between rows: at s = 1, with one row ending
        // at 74 and the next starting at 80, y = 76 belongs to the first and 77 to the second. The
        // strip test is needed because an unused row is an empty rectangle at 0, which would claim
        // y from -3 to 3.
        if (strips[(size_t) i] != nullptr && y >= r.getY() - 3.0f && y < r.getBottom() + 3.0f)
            return i;
    }
    return -1;
}

juce::String PluginEditor::ParallelView::getLatencyText() const
{
    const auto* st = stage();
    if (st == nullptr)
        return {};
    const double rate = editor.getProcessor().getSampleRate();
    // Converts samples to milliseconds: 480 samples at 48000 Hz are 10 ms. A rate of zero counts
    // as 48000, which avoids dividing by zero.
    return formatFixed (st->latency.load() * 1000.0 / (rate > 0.0 ? rate : 48000.0), 1) + " ms";
}

// Brings the page in line with the processor's records. Values are refreshed on each call, while
// layout and repaint wait for a changed signature, which keeps repeated calls cheap.
void PluginEditor::ParallelView::rebuild()
{
    auto* st = stage();
    if (st == nullptr || st->type != (int) StageType::parallel)
        return;
    auto& p = editor.getProcessor();

    for (auto* c : std::initializer_list<juce::Component*>{&backButton, &bypassButton, &learnBox, &outputGainSlider})
        c->setVisible (true);
    // A slider held by the mouse is skipped, or the stored value could pull it back during the
    // drag.
    if (! outputGainSlider.isMouseButtonDown())
        outputGainSlider.setValue (st->outGainDb.load(), juce::dontSendNotification);

    rackpage::showBypassAndLearn (p, openStage, bypassButton, learnBox);

    uint32_t sig = 0; // wraps, as a signature may
    int count = 0;
    for (int i = 0; i < branchesPerPool; ++i)
    {
        auto& branch = st->branches[i];
        if (! (bool) branch.active)
        {
            // The fold state lives in the strip, so a branch that becomes active again starts
            // folded.
            strips[(size_t) i].reset();
            continue;
        }
        ++count;
        ensureStrip (i);
        auto& strip = *strips[(size_t) i];
        strip.update (branch, st->branchNames[i]);
        // The signature covers what moves rows: which branches are active, which are unfolded and,
        // for those, which positions are taken. Two folded branches 0 and 1 give 1, then 1 * 31 +
        // 2 = 33. With branch 0 unfolded and its position 0 taken it goes 8, 8 * 17 + 1 = 137,
        // then 137 * 31 + 2 = 4249, so resized() runs.
        sig = sig * 31u + (1u << (i % 20)) + (strip.unfolded ? 7u : 0u);
        const int last = strip.unfolded ? lastOccupied (i) : -1;
        for (int k = 0; k < maxRackPositions; ++k)
        {
            auto* card = strip.getCard (k);
            const bool shown = strip.unfolded && k <= last + 1;
            // This comes before the fold test, so that folding a branch hides its cards.
            card->setVisible (shown);
            if (! strip.unfolded)
                continue;
            if (shown)
                card->refresh();
            if (isOccupied (i, k))
                sig = sig * 17u + 1u + (uint32_t) (8 * i + k);
        }
    }

    addButton.setVisible (count < branchesPerPool);
    addButton.setEnabled (count < branchesPerPool);

    if ((int) sig != layoutSignature)
    {
        layoutSignature = (int) sig;
        resized();
    }

    // Latency and row backgrounds are painted by the page itself, so a new latency or branch count
    // needs a repaint that no child control would bring about.
    const auto header = juce::String (st->latency.load()) + "|" + juce::String (count);
    if (header != headerSignature)
    {
        headerSignature = header;
        repaint();
    }
}

// The content height is known only after a layout, so the scroll offset is checked afterwards.
// With 600 of content in an area of 500, an offset of 250 becomes 100 and a second pass moves
// everything. Two passes are enough, because the content height doesn't depend on the offset.
void PluginEditor::ParallelView::resized()
{
    if (stage() == nullptr)
        return;
    layoutOnce();
    const float largest = juce::jmax (0.0f, contentHeight - branchArea.getHeight());
    if (scrollOffset > largest)
    {
        scrollOffset = largest;
        layoutOnce();
    }
}

void PluginEditor::ParallelView::layoutOnce()
{
    const float s = editor.getUiScale();
    const float W = (float) getWidth(), H = (float) getHeight();
    rackpage::HeaderRow row (W, H, s);
    const float h0 = row.getRowHeight();
    learnArea = row.placeBackBypassAndLearn (backButton, bypassButton, learnBox, 62.0f * s, 26.0f * s);
    outputGainSlider.setBounds (row.centred (row.take (190.0f * s), 190.0f * s, 24.0f * s));
    outputGainLabelArea = row.take (86.0f * s);

    const float b0 = h0 + juce::jmin (H - h0, 2.0f * s);
    branchArea = {0.0f, b0, W, juce::jmax (0.0f, H - b0)};
    // Rows of branches without a strip must not keep their old place, so all are cleared first.
    for (auto& r : branchRows)
        r = {};
    float y = b0 - scrollOffset;
    for (int i = 0; i < branchesPerPool; ++i)
    {
        auto* strip = strips[(size_t) i].get();
        if (strip == nullptr)
            continue;
        branchRows[(size_t) i] = {0.0f, y, W, 34.0f * s};
        strip->layout (branchRows[(size_t) i], s);
        y += 34.0f * s;
        if (strip->unfolded)
        {
            const int last = lastOccupied (i);
            for (int k = 0; k < maxRackPositions; ++k)
            {
                const float c = isOccupied (i, k) ? 46.0f * s : 0.9f * 46.0f * s;
                // Hidden cards get bounds as well, but only shown ones move y on. The test below
                // has to match the one in rebuild(), or gaps and overlaps would appear. At s = 1,
                // an unfolded branch with only position 0 taken needs 34 + 46 + 41.4 + 6 = 127.4,
                // a folded one 40. y stays a float, so rounding doesn't add up from card to card.
                strip->getCard (k)->setBounds (juce::Rectangle<float> (28.0f * s, y, W - 28.0f * s, c).toNearestInt());
                if (k <= last + 1)
                    y += c;
            }
        }
        y += 6.0f * s;
    }
    addButton.setBounds (juce::Rectangle<float> (0.0f, y, juce::jmin (W, 320.0f * s), 34.0f * s).toNearestInt());
    y += 34.0f * s;
    // Subtracting the scrolled start leaves the full height of rows and button, wherever the view
    // is scrolled to.
    contentHeight = y - (b0 - scrollOffset);
}

void PluginEditor::ParallelView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float s = editor.getUiScale();
    // A positive deltaY lowers the offset and so moves towards the top: 0.5 at s = 1 is 60 pixels.
    float v = scrollOffset - s * 120.0f * wheel.deltaY;
    if (v < 0.0f)
        v = 0.0f;
    else
        v = juce::jmin (v, juce::jmax (0.0f, contentHeight - branchArea.getHeight()));
    if (v == scrollOffset)
        return;
    scrollOffset = v;
    resized();
    // The row backgrounds are painted and not components, so moving the children alone would leave
    // them behind.
    repaint();
}

// Only the height of the press counts. Outside the rows the source is -1, and mouseDrag() then
// ignores the gesture.
void PluginEditor::ParallelView::mouseDown (const juce::MouseEvent& e)
{
    dragSource = branchAt (e.position.y);
    dropTarget = -1;
}

void PluginEditor::ParallelView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragSource < 0)
        return;
    int t = branchAt (e.position.y);
    // The source row is no target, so going back to it cancels the swap.
    if (t < 0 || t == dragSource)
        t = -1;
    if (t != dropTarget)
    {
        dropTarget = t;
        repaint();
    }
}

void PluginEditor::ParallelView::mouseUp (const juce::MouseEvent&)
{
    // Both indices are cleared before the swap is called, so nothing it sets off finds a drag
    // still running. A plain click has no target and swaps nothing.
    const int a = std::exchange (dragSource, -1), b = std::exchange (dropTarget, -1);
    repaint();
    if (a >= 0 && b >= 0)
        editor.getProcessor().swapParallelBranches (openStage, a, b);
}

void PluginEditor::ParallelView::paint (juce::Graphics& g)
{
    const auto* st = stage();
    if (st == nullptr)
        return;
    const float s = editor.getUiScale();
    const float h0 = juce::jmin ((float) getHeight(), 40.0f * s);

    auto title = u8 ("RACK PARALLÈLE");
    // Depth counts from 0, so a rack at depth 1 is titled level 2; the outermost one shows no
    // level.
    if (st->depth > 0)
        title << u8 (" · NIVEAU ") << juce::String (st->depth + 1);
    const auto titleFont = makeLabelFont (16.5f * s);
    const auto latencyFont = makeUiFont (12.5f * s, false);
    const auto labelFont = makeLabelFont (10.0f * s);
    const auto latency = getLatencyText();
    const float latencyWidth = latencyFont.getStringWidthFloat (latency);
    juce::Rectangle<float> titleBox (146.0f * s, 0.0f, 330.0f * s, h0);
    // A nested rack's latency stands further right, past its longer title: where that runs
    // into "GAIN DE SORTIE" it follows the title, and goes under it when even that would.
    const float limit = outputGainLabelArea.getRight() - labelFont.getStringWidthFloat ("GAIN DE SORTIE") - 8.0f * s;
    float x = 146.0f * s + (st->parent < 0 ? 215.0f : 330.0f) * s;
    if (x + latencyWidth > limit)
        x = titleBox.getX() + titleFont.getStringWidthFloat (title) + 12.0f * s;
    juce::Rectangle<float> latencyBox (x, 0.0f, 90.0f * s, h0);
    if (x + latencyWidth > limit)
    {
        // The two lines share the header height with a small overlap: at h0 = 40 the title has 0
        // to 24.8 and the latency 23.2 to 40. x is moved along because the place of the gain label
        // is worked out from it below.
        titleBox = titleBox.withHeight (0.62f * h0);
        latencyBox = {titleBox.getX(), titleBox.getBottom() - 0.04f * h0, juce::jmax (90.0f * s, latencyWidth), 0.42f * h0};
        x = latencyBox.getX();
    }

    g.setColour (Palette::text);
    g.setFont (titleFont);
    // Through drawBoxedText, so that a check sees a header text cut or run into its neighbours.
    drawBoxedText (g, title, titleBox, juce::Justification::centredLeft);

    g.setColour (Palette::textDim);
    g.setFont (latencyFont);
    drawBoxedText (g, latency, latencyBox, juce::Justification::centredLeft);

    // At the smallest sizes the fonts stop shrinking before the slots do: LEARN reaches into
    // the gap before BYP, and "GAIN DE SORTIE" leftwards into the free room after the latency.
    g.setFont (labelFont);
    const float learnGap = juce::jmin (6.0f * s, juce::jmax (0.0f, bypassButton.getX() - learnArea.getRight()));
    drawBoxedText (g, "LEARN", learnArea.withTrimmedLeft (juce::jmin (26.0f * s, learnArea.getWidth())).withRight (learnArea.getRight() + learnGap), juce::Justification::centredLeft);
    // The label's left edge goes out just far enough for its text, but stops 8 * s short of the
    // latency. The jmin below lets the area grow only, never shrink.
    const float gainLeft = juce::jmax (x + latencyFont.getStringWidthFloat (latency) + 8.0f * s,
        outputGainLabelArea.getRight() - labelFont.getStringWidthFloat ("GAIN DE SORTIE") - 2.0f * s);
    drawBoxedText (g, "GAIN DE SORTIE", outputGainLabelArea.withLeft (juce::jmin (outputGainLabelArea.getX(), gainLeft)), juce::Justification::centredRight);

    // Scrolled rows can lie above branchArea, and without the clip their backgrounds would be
    // painted over the header. The saved state brings the old clip back on return.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (branchArea.getSmallestIntegerContainer());
    for (int i = 0; i < branchesPerPool; ++i)
    {
        if (strips[(size_t) i] == nullptr)
            continue;
        const auto r = branchRows[(size_t) i];
        g.setColour (juce::Colour (0xff353941));
        g.fillRoundedRectangle (r, 5.0f * s);
        // The colours repeat after five, so branch 5 looks like branch 0.
        g.setColour (Palette::bandColours[(size_t) (i % 5)]);
        g.fillRoundedRectangle (r.getX() + 4.0f * s, r.getY() + 6.0f * s, 4.0f * s, r.getHeight() - 12.0f * s, 2.0f * s);
        if (i == dropTarget)
        {
            g.setColour (Palette::amber);
            g.drawRoundedRectangle (r.getX() + 1.0f, r.getY() + 1.0f, juce::jmax (r.getWidth() - 2.0f, 0.0f), juce::jmax (r.getHeight() - 2.0f, 0.0f), 5.0f * s, 2.0f);
        }
    }
}
