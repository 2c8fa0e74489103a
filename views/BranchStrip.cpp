/*
 * Builds, refreshes and places the controls and cards of one parallel branch, all of them children
 * of the page. A user's action runs from a control's callback through state() or rack() into the
 * processor's stage record, or straight into a processor call. The way back is update(), which
 * writes to the controls without notification, so that a refresh never counts as a user's change.
 * The stage and branch index are fixed at construction, so another rack needs a new strip.
 */
#include "views/BranchStrip.h"

#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"
#include "views/PluginEditorParallelView.h"

#include <cmath>

namespace
{
// Accented and symbol literals go through here, because juce::String's plain char constructor
// expects ASCII.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

// Turns a pan value into a side letter and a whole percentage: -0.25 gives "G 25" and 0.256 gives
// "D 26". Values within 0.005 of the centre read "C"; anything beyond rounds to at least 1, so "D
// 0" never shows.
juce::String formatPan (double v)
{
    // Halves away from zero, whatever the platform's rounding mode.
    const auto percent = [] (double x)
    { return juce::String ((int) std::floor (100.0 * x + 0.5)); };
    if (v < -0.005)
        return "G " + percent (-v);
    if (v > 0.005)
        return "D " + percent (v);
    return "C";
}

// Controls are visible at once, while the cards are added hidden and wait for the page's rebuild()
// to show those in use.
BranchStrip::BranchStrip (PluginEditor& ed, PluginEditor::ParallelView& owner, int i)
    : editor (ed)
    , page (owner)
    , branchIndex (i)
    , stage (owner.getOpenStage())
{
    foldButton.setTooltip (u8 ("Déplier / replier la chaîne de plug-ins de cette branche"));
    // resized() moves the rows below straight away; the arrow text and the cards' visibility
    // follow in the page's next rebuild().
    foldButton.onClick = [this]
    {
        unfolded = ! unfolded;
        page.resized();
        page.repaint();
    };

    nameLabel.setTooltip ("Double-clic : renommer la branche");
    nameLabel.setColour (juce::Label::textColourId, Palette::text);
    nameLabel.setEditable (false, true, false);
    // The snapshot comes before the write, since one taken afterwards would already hold the new
    // name. An emptied label stores an empty name, for which update() shows the numbered default.
    nameLabel.onTextChange = [this]
    {
        editor.getProcessor().pushUndoSnapshot();
        rack().branchNames[branchIndex] = nameLabel.getText();
    };

    const auto setUpSlider = [] (juce::Slider& slider, double lo, double hi, double step)
    {
        slider.setSliderStyle (juce::Slider::LinearBar);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (lo, hi, step);
        slider.setDoubleClickReturnValue (true, 0.0);
    };
    setUpSlider (volumeSlider, -60.0, 24.0, 0.1);
    volumeSlider.setTooltip (u8 ("Volume de la branche. Double-clic : 0 dB."));
    volumeSlider.textFromValueFunction = [] (double v)
    { return formatDecibels ((float) v); };
    // One snapshot at the start covers the whole drag; in onValueChange it would be taken again
    // for each value passed on the way.
    volumeSlider.onDragStart = [this]
    { editor.getProcessor().pushUndoSnapshot(); };
    volumeSlider.onValueChange = [this]
    { state().vol.store ((float) volumeSlider.getValue()); };

    setUpSlider (panSlider, -1.0, 1.0, 0.01);
    panSlider.setTooltip (u8 ("Pan de la branche (centre = 0 dB ; le côté éloigné est atténué). Double-clic : centre."));
    panSlider.textFromValueFunction = [] (double v)
    { return formatPan (v); };
    panSlider.onDragStart = [this]
    { editor.getProcessor().pushUndoSnapshot(); };
    panSlider.onValueChange = [this]
    { state().pan.store ((float) panSlider.getValue()); };

    muteButton.setButtonText ("M");
    configureToggle (muteButton, u8 ("Mute : la branche ne contribue plus à la somme (l'emporte sur son solo)"), Palette::amber, [this] (bool on)
        { state().mute = on; });
    soloButton.setButtonText ("S");
    configureToggle (soloButton, u8 ("Solo : seules les branches en solo sont audibles (cumulable)"), Palette::accent, [this] (bool on)
        { state().solo = on; });
    learnButton.setButtonText ("L");
    configureToggle (learnButton, u8 ("Learn : le volume de cette branche est appris pour que sa sortie ait le niveau de l'entrée du rack"), Palette::accent, [this] (bool on)
        {
            state().learn = on;
            if (! on)
                editor.getProcessor().learnConverged.exchange (false);
        });
    polarityButton.setButtonText (u8 ("Ø"));
    configureToggle (polarityButton, u8 ("Polarité inversée"), Palette::amber, [this] (bool on)
        { state().invert = on; });

    removeButton.setButtonText (u8 ("✕"));
    removeButton.setTooltip ("Retire cette branche et ses plug-ins");
    removeButton.onClick = [this]
    { editor.getProcessor().removeParallelBranch (stage, branchIndex); };

    for (juce::Component* c : std::initializer_list<juce::Component*>{&foldButton, &nameLabel, &volumeSlider, &panSlider, &muteButton,
             &soloButton, &learnButton, &polarityButton, &removeButton})
        page.addAndMakeVisible (*c);

    // rack() indexes without a check, so a stage out of range must not reach it and gives pool -1
    // instead.
    const int pool = (stage >= 0 && stage < numStages) ? (int) rack().parallelPool : -1;
    // A pool owns branchesPerPool consecutive stages: pool 2, branch 3 is firstBranchStage + 2 *
    // branchesPerPool + 3. The page's isOccupied() uses the same formula, and the two have to
    // agree, or the page would measure other units than the cards are given. With no pool, or an
    // index past 15, the cards get stage -1.
    const int branchStage = (pool < 0 || i > 15) ? -1 : firstBranchStage + branchesPerPool * pool + i;
    for (int k = 0; k < maxRackPositions; ++k)
    {
        cards[(size_t) k] = std::make_unique<PluginEditor::UnitView> (editor, PluginLocation{branchStage, 0, k}, true);
        page.addChildComponent (*cards[(size_t) k]);
    }
}

// The page lives on when rebuild() drops the strip of an inactive branch, so the children are
// taken off it before they are destroyed.
BranchStrip::~BranchStrip()
{
    for (juce::Component* c : std::initializer_list<juce::Component*>{&foldButton, &nameLabel, &volumeSlider, &panSlider, &muteButton,
             &soloButton, &learnButton, &polarityButton, &removeButton})
        page.removeChildComponent (c);
    for (auto& card : cards)
        if (card != nullptr)
            page.removeChildComponent (card.get());
    for (auto& card : cards)
        card.reset();
}

StageRecord& BranchStrip::rack() const noexcept
{
    return editor.getProcessor().getStages()[stage];
}

ParallelBranchState& BranchStrip::state() const noexcept
{
    return rack().branches[branchIndex];
}

// JUCE flips the toggle state before onClick runs, so the action receives the new state. The
// button may be captured by reference because it owns the lambda.
void BranchStrip::configureToggle (juce::TextButton& button, const juce::String& tooltip, juce::Colour onColour, std::function<void (bool)> action)
{
    button.setClickingTogglesState (true);
    button.setColour (juce::TextButton::buttonOnColourId, onColour);
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1200));
    button.setTooltip (tooltip);
    button.onClick = [this, &button, action = std::move (action)]
    {
        editor.getProcessor().pushUndoSnapshot();
        action (button.getToggleState());
    };
}

// Leaves alone what the user is busy with: a label being edited or a slider held down. Texts and
// the learn colour are compared first, so that unchanged ones are not set again.
void BranchStrip::update (const ParallelBranchState& st, const juce::String& name)
{
    const auto fold = unfolded ? u8 ("▾") : u8 ("▸");
    if (foldButton.getButtonText() != fold)
        foldButton.setButtonText (fold);

    if (! nameLabel.isBeingEdited())
    {
        const auto text = name.isNotEmpty() ? name : "Branche " + juce::String (branchIndex + 1);
        if (nameLabel.getText() != text)
            nameLabel.setText (text, juce::dontSendNotification);
    }

    if (! volumeSlider.isMouseButtonDown())
        volumeSlider.setValue (st.vol.load(), juce::dontSendNotification);
    if (! panSlider.isMouseButtonDown())
        panSlider.setValue (st.pan.load(), juce::dontSendNotification);

    muteButton.setToggleState ((bool) st.mute, juce::dontSendNotification);
    soloButton.setToggleState ((bool) st.solo, juce::dontSendNotification);
    polarityButton.setToggleState ((bool) st.invert, juce::dontSendNotification);
    learnButton.setToggleState ((bool) st.learn, juce::dontSendNotification);

    const bool learning = editor.getProcessor().learnOn.load() && (bool) st.learn;
    // Amber needs the processor's switch and the branch's own both on, with no settled result yet.
    const auto learnColour = (learning && ! st.learnSettled.load()) ? Palette::amber : Palette::accent;
    if (learnButton.findColour (juce::TextButton::buttonOnColourId) != learnColour)
        learnButton.setColour (juce::TextButton::buttonOnColourId, learnColour);
}

// Cuts the row from both ends and gives the name what is left. At s = 1, a row 800 wide from x = 0
// loses 40 on the left and 438 on the right, so the name gets 362 - 40 - 8 = 314.
void BranchStrip::layout (juce::Rectangle<float> row, float s)
{
    float left = row.getX(), right = row.getRight();
    float rest = row.getWidth();
    // Both cutters draw on the same rest and take no more than it holds, so in a narrow row the
    // controls placed last shrink to zero width instead of overlapping the others.
    const auto fromLeft = [&] (float width)
    {
        const float w = juce::jmin (rest, width);
        rest -= w;
        left += w;
        return juce::Rectangle<float> (left - w, row.getY(), w, row.getHeight());
    };
    const auto fromRight = [&] (float width)
    {
        const float w = juce::jmin (rest, width);
        rest -= w;
        right -= w;
        return juce::Rectangle<float> (right, row.getY(), w, row.getHeight());
    };
    // Trimming stops at half the height on each side, so a very low row ends at zero height and
    // not below.
    const auto shrink = [&] (juce::Rectangle<float> r, float by)
    { return r.withTrimmedTop (juce::jmin (by, r.getHeight() / 2.0f)).withTrimmedBottom (juce::jmin (by, r.getHeight() / 2.0f)); };
    const auto place = [&] (juce::Component& c, juce::Rectangle<float> r, float by)
    { c.setBounds (shrink (r, by).toNearestInt()); };

    fromLeft (12.0f * s);
    place (foldButton, fromLeft (28.0f * s), 4.0f * s);

    place (removeButton, fromRight (30.0f * s), 4.0f * s);
    fromRight (4.0f * s);
    // Goes inwards from the right edge, so on screen the order is polarity, learn, mute, solo,
    // remove.
    for (auto* b : {&soloButton, &muteButton, &learnButton, &polarityButton})
    {
        place (*b, fromRight (30.0f * s), 4.0f * s);
        fromRight (3.0f * s);
    }
    fromRight (6.0f * s);
    place (panSlider, fromRight (110.0f * s), 6.0f * s);
    fromRight (6.0f * s);
    place (volumeSlider, fromRight (150.0f * s), 6.0f * s);

    const float nameWidth = juce::jmax (0.0f, right - left - 8.0f * s);
    place (nameLabel, {left, row.getY(), nameWidth, row.getHeight()}, 3.0f * s);
    nameLabel.setFont (makeUiFont (14.0f * s, true));
}
