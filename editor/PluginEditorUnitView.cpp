/*
 * Shows one slot of the plug-in chain as a card with name, bypass, learn, gain and level bars,
 * whether the slot is empty or holds a plug-in or a rack. The constructor wires each control to
 * the processor, and `refresh()` goes the other way: it copies processor state into the controls,
 * then compares a body snapshot and a level snapshot with those of the previous call to choose
 * between a full repaint, a few small rectangles and nothing. The meter values read there are
 * kept, so bars, texts and callers work from the same figures. Hover, press and change-of-content
 * animations run on a timer that `refresh()` starts and `timerCallback()` stops once all is at
 * rest.
 */
#include "editor/PluginEditor.h"

#include "editor/Formatters.h"
#include "editor/LevelBars.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"
#include "processor/Parameters.h"

#include <cstdio>
#include <utility>

namespace
{
// Tooltip levels are absolute, so a sign that suits a gain change would mislead there. Every plus
// in the text goes, not only a leading one.
juce::String withoutPlus (juce::String text)
{
    return text.removeCharacters ("+");
}
} // namespace

// A negative branch marks a slot of the main chain. The bypass pointer is looked up once here and
// stays null for nested units, which keep their bypass in their own record. Its initialiser reads
// `topLevel`, so `topLevel` has to be declared before it in the class.
PluginEditor::UnitView::UnitView (PluginEditor& owner, PluginLocation loc, bool onRackPage)
    : editor (owner)
    , location (loc)
    , inRack (onRackPage)
    , topLevel (loc.branch < 0)
    , slotBypassValue (topLevel ? owner.getProcessor().getParameterTree().getRawParameterValue (makeSlotBypassId (loc.stage)) : nullptr)
{
    showEditorButton.setButtonText (juce::String::fromUTF8 ("AFFICHER L'INTERFACE"));
    showEditorButton.setTooltip (juce::String::fromUTF8 ("Ce plug-in tourne dans un processus séparé : son interface s'ouvre dans sa propre fenêtre"));
    showEditorButton.getProperties().set ("tip", true);
    // The location is tested at each click rather than once here, because a card can stand for a
    // branch that has no valid location.
    showEditorButton.onClick = [this]
    { if (location.isValid()) editor.getProcessor().openEditorWindow (location); };
    addChildComponent (showEditorButton);

    learnToggle.setToggleState (true, juce::dontSendNotification);
    learnToggle.setColour (juce::ToggleButton::tickColourId, Palette::accent);
    learnToggle.setColour (juce::ToggleButton::tickDisabledColourId, Palette::textDim);
    learnToggle.setColour (juce::ToggleButton::textColourId, Palette::textDim);
    learnToggle.setTooltip (juce::String::fromUTF8 ("LEARN : coché, l'auto-gain règle le gain de ce plug-in ; décoché, son gain reste celui que tu as réglé à la main"));
    learnToggle.onClick = [this]
    { if (location.isValid()) editor.getProcessor().setUnitLearn (location, learnToggle.getToggleState()); };
    addAndMakeVisible (learnToggle);

    nameButton.getProperties().set ("leftAligned", true);
    // The button covers part of the card and takes its mouse events, so the card also listens to
    // it directly. The destructor undoes this registration.
    nameButton.addMouseListener (this, false);
    nameButton.onClick = [this] { onNameClicked(); };
    addAndMakeVisible (nameButton);

    bypassButton.setButtonText ("BYP");
    // The button flips its own state before `onClick` runs, so `onBypassClicked()` reads the state
    // the user has just asked for.
    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, Palette::amber);
    bypassButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
    bypassButton.setTooltip ("Contourne ce plug-in : le signal passe sans traitement");
    bypassButton.getProperties().set ("tip", true);
    bypassButton.onClick = [this]
    { onBypassClicked(); };
    addAndMakeVisible (bypassButton);

    rackButton.setButtonText ("+ RACK");
    rackButton.setColour (juce::TextButton::buttonColourId, Palette::control);
    rackButton.setColour (juce::TextButton::textColourOffId, Palette::textDim);
    rackButton.setTooltip (juce::String::fromUTF8 ("Ajouter un rack (simple, multibande ou mid-side) à cette place"));
    rackButton.getProperties().set ("tip", true);
    rackButton.onClick = [this]
    { editor.showRackTypeMenu (location, rackButton); };
    addChildComponent (rackButton);

    removeButton.setButtonText (juce::String::fromUTF8 ("×"));
    removeButton.setTooltip (juce::String::fromUTF8 ("Retire ce plug-in de la chaîne"));
    removeButton.getProperties().set ("tip", true);
    removeButton.onClick = [this]
    {
        if (! location.isValid())
            return;
        auto& p = editor.getProcessor();
        // A nested unit is removed by its full location, while a main-chain slot goes through a
        // separate call that takes only the stage number.
        if (! topLevel)
        {
            p.removePlugin (location);
            return;
        }
        p.clearAndCompactFrom (location.stage);
    };
    addAndMakeVisible (removeButton);

    gainSlider.setSliderStyle (juce::Slider::LinearBar);
    gainSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // `applyTypedGain()` clamps to the same 36 dB limits, so the two places must change together.
    gainSlider.setRange (-36.0, 36.0, 0.1);
    gainSlider.setDoubleClickReturnValue (true, 0.0);
    gainSlider.setSliderSnapsToMousePosition (false);
    gainSlider.setPopupDisplayEnabled (false, false, nullptr);
    // The threshold lies below half a step of 0.1: a value of 0.1 gets its plus, while a tiny
    // positive remainder of the step arithmetic around zero does not.
    gainSlider.textFromValueFunction = [] (double v)
    { return (v > 0.049 ? "+" : "") + formatFixed (v, 1) + " dB"; };
    // The undo step is taken at a drag's first change, not at the press: a click that moves
    // nothing must neither add a step nor cost the redo history.
    gainSlider.onDragStart = [this]
    { gainDragPending = true; };
    gainSlider.onDragEnd = [this]
    { gainDragPending = false; };
    // Reached by user moves and by `applyTypedGain()`, but not by `refresh()`, which sets the
    // value without notification. The exchange clears the flag, so one drag takes one snapshot,
    // and it is taken before the store so that it still holds the old gain.
    gainSlider.onValueChange = [this]
    {
        if (std::exchange (gainDragPending, false))
            editor.getProcessor().pushUndoSnapshot();
        unit().gainDb.store ((float) gainSlider.getValue());
    };
    gainSlider.onRightClick = [this] (const juce::MouseEvent&)
    { openGainEntry(); };
    addAndMakeVisible (gainSlider);

    gainEntry.setMultiLine (false);
    gainEntry.setJustification (juce::Justification::centred);
    gainEntry.setFont (makeUiFont (13.0f, true));
    gainEntry.setColour (juce::TextEditor::backgroundColourId, Palette::panel);
    gainEntry.setColour (juce::TextEditor::textColourId, Palette::text);
    gainEntry.setColour (juce::TextEditor::outlineColourId, Palette::accent);
    gainEntry.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    gainEntry.setColour (juce::CaretComponent::caretColourId, Palette::accent);
    gainEntry.setTooltip (juce::String::fromUTF8 ("Tape un gain en dB (ex. -3, +2,5), puis Entrée. Échap : annuler."));
    gainEntry.onReturnKey = [this]
    { applyTypedGain(); };
    gainEntry.onEscapeKey = [this]
    { gainEntry.setVisible (false); };
    // Leaving the field discards what was typed. Hiding it after Return may also take the focus
    // away and land here, which is harmless because this only hides it again.
    gainEntry.onFocusLost = [this]
    { gainEntry.setVisible (false); };
    addChildComponent (gainEntry);
}

PluginEditor::UnitView::~UnitView()
{
    nameButton.removeMouseListener (this);
}

// Returns a reference in every case, so callers need no null check. With an invalid location they
// get a blank record shared by all cards: what is written to it reaches no real unit.
UnitRecord& PluginEditor::UnitView::unit() const noexcept
{
    if (location.isValid())
        return editor.getProcessor().getUnit (location);
    static UnitRecord spare;
    return spare;
}

// Gives the stage whose rack this card stands for, or -1 when it is not a rack. A main-chain slot
// is a rack when its own stage has a non-zero type, so slot 3 with type 1 gives 3; a nested unit
// names another stage in its record.
int PluginEditor::UnitView::getRackStage() const
{
    if (! location.isValid())
        return -1;
    auto& p = editor.getProcessor();
    if (topLevel)
        return p.getStages()[location.stage].type != 0 ? location.stage : -1;
    return unit().nestedStage;
}

// A slot that is still loading, or that only keeps the settings of a plug-in that did not load,
// counts as empty here.
bool PluginEditor::UnitView::hasContent() const
{
    return getRackStage() >= 0 || unit().hasPlugin.load();
}

// The loading test keeps a retry from being shown as a failure: while the plug-in loads, the card
// reads as loading even though the placeholder flag is still set.
bool PluginEditor::UnitView::isUnloadedPlaceholder() const
{
    const auto& u = unit();
    return getRackStage() < 0 && u.placeholder && ! u.hasPlugin.load() && ! u.loading.load();
}

// Decides between two layouts: vertical level bars when true, the compact horizontal bar
// otherwise. Level measuring and repainting both branch on it, so they must agree within one
// refresh.
bool PluginEditor::UnitView::showsEmbeddedEditor() const
{
    return expanded && topLevel && getRackStage() < 0 && unit().hasPlugin.load();
}

// A rack is metered at the stage that holds it, a plug-in at its own record. Both use the meter
// mode chosen in the editor, so cards stay comparable with each other.
void PluginEditor::UnitView::readLevels (float& in, float& out) const
{
    const int mode = editor.getMeterModeIndex();
    const int rack = getRackStage();
    if (rack >= 0)
    {
        auto& st = editor.getProcessor().getStages()[rack];
        in = readMeter (st.inMeter, mode);
        out = readMeter (st.outMeter, mode);
        return;
    }
    in = readUnitMeter (unit(), false, mode);
    out = readUnitMeter (unit(), true, mode);
}

// Brings the card in line with the processor. The order matters: the controls are set first
// because the body snapshot reads the bypass button, and the level snapshot in turn depends on the
// body snapshot. Values are set without notification, so nothing here is written back as if the
// user had done it.
void PluginEditor::UnitView::refresh()
{
    if (! location.isValid())
    {
        // A branch of a rack without pool: nothing to show, nothing to act on.
        for (auto* c : getChildren())
            c->setVisible (false);
        return;
    }
    auto& p = editor.getProcessor();
    auto& u = unit();
    const int rack = getRackStage();
    const bool content = rack >= 0 || u.hasPlugin.load();
    const bool loading = rack < 0 && u.loading.load();
    const bool placeholder = isUnloadedPlaceholder();
    const int rackType = rack >= 0 ? p.getStages()[rack].type.load() : 0;
    const float s = scale();

    juce::String text;
    // A rack's name depends on a few numbers only: it is built again when one of them changes.
    int bandCount = 0, activeBranches = 0;
    if (rack >= 0)
    {
        bandCount = p.getNumBranches (rack);
        for (auto& branch : p.getStages()[rack].branches)
            activeBranches += branch.active ? 1 : 0;
    }
    // Holds everything the rack's name is built from, with -1 in front for a card that is no rack.
    // The width counts only as wide or not, against a limit that grows with the scale: at 1.5 the
    // long names start at 1350 pixels.
    const std::array<int, 5> rackKey{rack >= 0 ? rackType : -1, bandCount, activeBranches, getWidth() >= (int) (900.0f * s) ? 1 : 0, inRack ? 1 : 0};
    if (rack >= 0 && rackKey == shownRackKey)
    {
        text = nameButton.getButtonText();
    }
    else if (rack >= 0)
    {
        shownRackKey = rackKey;
        const auto u8 = [] (const char* t)
        { return juce::String::fromUTF8 (t); };
        const auto bands = juce::String (bandCount);
        const auto branches = juce::String (activeBranches);
        if (inRack)
            text = rackType == 1   ? u8 ("RACK MB · ") + bands + " b."
                   : rackType == 3 ? u8 ("RACK ×8")
                   : rackType == 4 ? u8 ("RACK ∥ · ") + branches + " b."
                                   : juce::String ("RACK M/S");
        else
        {
            const bool wide = getWidth() >= (int) (900.0f * s);
            if (rackType == 1)
                text = u8 (wide ? "RACK MULTIBANDE · " : "MULTIBANDE · ") + bands + " bandes";
            else if (rackType == 3)
                text = u8 (wide ? "RACK SIMPLE · 8 plug-ins" : "RACK SIMPLE ×8");
            else if (rackType == 4)
                text = u8 (wide ? "RACK PARALLÈLE · " : "PARALLÈLE · ") + branches + " branches";
            else
                text = "RACK MID-SIDE";
        }
    }
    else if (content)
    {
        text = u.description.name;
        // An internal error takes precedence over the slowness notice, so at most one of them is
        // shown. The isolation state below is added independently and can follow either.
        if (u.faulted.load())
            text << juce::String::fromUTF8 (" — ERREUR INTERNE : CONTOURNÉ");
        else if (u.autoBypassed.load())
            text << juce::String::fromUTF8 (" · TROP LENT : CONTOURNÉ");
        // A negative state means the plug-in does not run in a separate process and adds nothing.
        // Any non-negative value other than 1 and 2 reads as plainly isolated.
        const int isolation = editor.getProcessor().getIsolationState (location);
        if (isolation == 1)
            text << juce::String::fromUTF8 (" · INTERROMPU");
        else if (isolation == 2)
            text << juce::String::fromUTF8 (" · BLOQUÉ");
        else if (isolation >= 0)
            text << juce::String::fromUTF8 (" · isolé");
    }
    else if (loading)
        text = juce::String::fromUTF8 ("Chargement…");
    else if (placeholder)
        text = juce::String::fromUTF8 (u.placeholderAfterError ? "INTROUVABLE — réglages conservés · " : "NON RECHARGÉ — réglages conservés · ") + u.keptDescription.name;
    else
        text = inRack ? "+  Ajouter" : "+  Ajouter un plug-in";
    // The button now holds a text that is not a rack's. Without this, a slot going from a rack to
    // a plug-in and back to a like rack would find its old key unchanged and keep the plug-in's
    // name.
    if (rack < 0)
        shownRackKey = rackKey;
    if (nameButton.getButtonText() != text)
        nameButton.setButtonText (text);

    // Setting a colour looks up a pooled property name: only a change is applied.
    const std::array<juce::Colour, 2> nameColours{(content || placeholder) ? juce::Colour (0xff353941) : Palette::control,
        placeholder ? Palette::amber : (content ? Palette::text : Palette::textDim)};
    // The first pass applies the colours whatever the remembered ones are, since nothing has been
    // set on the button yet.
    if (! refreshedOnce || nameColours != shownNameColours)
    {
        shownNameColours = nameColours;
        nameButton.setColour (juce::TextButton::buttonColourId, nameColours[0]);
        nameButton.setColour (juce::TextButton::textColourOffId, nameColours[1]);
    }
    // A rack card's name opens the rack's page, a free card's the plug-in chooser.
    nameButton.setEnabled (! loading && (placeholder || content || rack < 0));

    bypassButton.setVisible (content);
    learnToggle.setVisible (content);
    learnToggle.setToggleState (u.learn.load(), juce::dontSendNotification);

    // Learning needs both the global switch and this unit's own tick. A rack has no settled flag
    // of its own in use here and follows the global one.
    const bool learning = p.learnOn.load() && u.learn.load();
    const bool settled = rack >= 0 ? p.learnConverged.load() : u.learnSettled.load();
    const auto tickColour = (learning && ! settled) ? Palette::amber : Palette::accent;
    if (! refreshedOnce || tickColour != shownTickColour)
    {
        shownTickColour = tickColour;
        learnToggle.setColour (juce::ToggleButton::tickColourId, tickColour);
        learnToggle.setColour (juce::ToggleButton::tickDisabledColourId, tickColour);
    }
    static const juce::String learnTips[] = {juce::String::fromUTF8 ("Learn : gain stable pour cette unité (turquoise)"),
        juce::String::fromUTF8 ("Learn en cours : le gain de cette unité s'ajuste (ambre = pas encore stable)"),
        juce::String::fromUTF8 ("Inclure cette unité dans l'apprentissage (Learn)")};
    // Index 0 is learning and stable, 1 learning but still moving, 2 not learning. A ticked unit
    // therefore shows the third text while the global switch is off.
    const auto& learnTip = learnTips[learning ? (settled ? 0 : 1) : 2];
    if (learnToggle.getTooltip() != learnTip)
        learnToggle.setTooltip (learnTip);

    // Keyboard focus counts as well as the pointer, because hiding a focused button would take the
    // focus from someone who reached it with the keys.
    removeButton.setVisible ((content || placeholder) && (isMouseOverOrDragging (true) || removeButton.hasKeyboardFocus (false)));
    // A rack added inside a rack of depth 2 would be a fourth level.
    rackButton.setVisible (! content && ! loading && ! placeholder && (topLevel || p.getStages()[location.stage].depth <= 1));
    // A rack has no gain control on its card; its gain is set at the plug-ins inside it.
    gainSlider.setVisible (rack < 0 && content);
    showEditorButton.setVisible (showsEmbeddedEditor() && u.isolated);

    if (topLevel)
    {
        // For a main-chain slot the parameter is the truth, so automation by the host shows up
        // here too.
        if (slotBypassValue != nullptr)
            bypassButton.setToggleState (slotBypassValue->load() > 0.5f, juce::dontSendNotification);
    }
    else
    {
        bypassButton.setToggleState (u.bypass.load(), juce::dontSendNotification);
    }
    // A unit switched out for being too slow looks bypassed, but the stored bypass is left alone.
    // Clicking the lit button thus turns it off and, in `onBypassClicked()`, clears the fault.
    if (content && u.autoBypassed.load())
        bypassButton.setToggleState (true, juce::dontSendNotification);

    // The text describes live levels: it is only worth building while the pointer is on the
    // card, where it can be asked for, and once so that the card always has one.
    const auto now = juce::Time::getMillisecondCounter();
    if (lastTooltip.isEmpty() || isMouseOverOrDragging (true))
        applyTooltip (content, placeholder, learning, now);

    // While learning runs, the gain follows the processor and the user cannot move it.
    // `openGainEntry()` checks the same enabled state, which also blocks typing.
    gainSlider.setEnabled (! learning);
    // Writing the stored gain back during a press would pull the slider out of the user's hand.
    if (! gainSlider.isMouseButtonDown())
        gainSlider.setValue (u.gainDb.load(), juce::dontSendNotification);

    // What the card stands for: a plug-in by its name, a rack by its type.
    const juce::String& identity = (rack < 0 && content) ? u.description.name : juce::String();
    const int identityRack = rack >= 0 ? rackType : -1;
    // Zero means that no animation is running, so a clock reading of exactly 0 is stored as 1. The
    // first refresh starts none: a card that has just been created has not changed.
    if (refreshedOnce && (identity != identityText || identityRack != identityRackType))
        identityChangedAt = juce::jmax (now, (juce::uint32) 1);
    if (identity != identityText)
        identityText = identity;
    identityRackType = identityRack;
    refreshedOnce = true;

    // The animation timer runs only while there is something to animate: sixteen cards
    // starting and stopping it on every tick cost more than their levels.
    if (! isTimerRunning() && (identityChangedAt != 0 || hoverAmount > 0.0f || pressAmount > 0.0f || isMouseOverOrDragging (true)))
        startTimer (16);
    // A slot that turns from plug-in to rack (or back) changes layout in the expanded modes.
    const bool embedded = showsEmbeddedEditor();
    if (content != hadContent || embedded != hadEmbeddedLayout)
    {
        hadContent = content;
        hadEmbeddedLayout = embedded;
        resized();
        shownBody = {};
    }

    // A card paints the editor's background under itself, and the editor paints nothing
    // there: in the chain's columns and in the scrolling card list of the expanded modes.
    const bool opaque = getParentComponent() == &editor || getParentComponent() == &editor.cardContent;
    if (isOpaque() != opaque)
    {
        setOpaque (opaque);
        repaint();
    }
    // Every scroll step of the card list repaints the controls of its headers, which then copy
    // an image of themselves instead of drawing their shapes again.
    const bool inList = getParentComponent() == &editor.cardContent;
    // The name button's cached image stands for the state of all six controls. Acting only when it
    // differs keeps the images from being thrown away and rebuilt on every tick.
    if (inList != (nameButton.getCachedComponentImage() != nullptr))
        for (juce::Component* c : {(juce::Component*) &nameButton, (juce::Component*) &bypassButton, (juce::Component*) &removeButton,
                 (juce::Component*) &showEditorButton, (juce::Component*) &learnToggle, (juce::Component*) &gainSlider})
            c->setBufferedToImage (inList);

    // The meters are read once per refresh and everything later uses these copies, so the bar, the
    // delta and the sum cannot come from different moments.
    readLevels (shownIn, shownOut);
    shownReference = readMeter (p.inputMeter, editor.getMeterModeIndex());
    levelsRead = true;

    // Sixteen cards at 30 Hz with moving levels: a card whose content did not change repaints
    // only its level bars and readouts, and an unchanged card nothing at all.
    const auto body = makeBodyState();
    const bool bodyChanged = ! (body == shownBody);
    // This must be stored before the level snapshot is made, because `makeLevelState()` looks at
    // `shownBody.active` and returns an empty state for an empty card.
    if (bodyChanged)
        shownBody = body;
    // A figure that changes on every tick cannot be read: the delta and sum follow the levels
    // when the editor says so (about ten times a second), the bars on every tick.
    const auto levels = makeLevelState (bodyChanged || editor.areLevelTextsDue());
    if (bodyChanged)
    {
        shownLevels = levels;
        repaint();
    }
    else if (! (levels == shownLevels))
    {
        // Needs the old levels as well as the new ones, so the remembered state is replaced only
        // afterwards. A full repaint above makes this step unnecessary.
        repaintLevels (shownLevels, levels);
        shownLevels = levels;
    }
}

// Builds the whole text on each call and hands it on only if it differs from the last one and
// enough time has passed.
void PluginEditor::UnitView::applyTooltip (bool content, bool placeholder, bool learning, juce::uint32 now)
{
    auto& p = editor.getProcessor();
    auto& u = unit();
    const int rack = getRackStage();
    juce::String tip;
    if (! content && ! placeholder)
        tip = juce::String::fromUTF8 ("Clique pour charger un plug-in (ou dépose un fichier .vst3 ici)");
    else if (placeholder)
        tip = u.keptDescription.name + juce::String::fromUTF8 (u.placeholderAfterError ? " : plug-in introuvable ou inutilisable ici." : " : chargement interrompu auparavant.") + juce::String::fromUTF8 ("\nSes réglages sont conservés et réécrits dans le projet. Clic : réessayer ou retirer.");
    else
    {
        float in = 0.0f, out = 0.0f;
        readLevels (in, out);
        tip = juce::String::fromUTF8 ("Entrée ") + withoutPlus (formatDecibels (in)) + juce::String::fromUTF8 ("  ·  Sortie ") + withoutPlus (formatDecibels (out));
        if (rack < 0)
            tip << "\nCompensation " << formatDecibels (u.gainDb.load());
        else
        {
            // Latency is counted in samples. Until a rate has been prepared, 48000 stands in and
            // avoids a division by zero: 480 samples then read as 10.0 ms.
            const double rate = p.getPreparedSampleRate() > 0.0 ? p.getPreparedSampleRate() : 48000.0;
            tip << "\nLatence " << formatFixed (p.getStages()[rack].latency.load() * 1000.0 / rate, 1) << " ms";
        }
        const float load = u.load.load();
        // The load is a fraction, so 0.125 reads as 12.5 %. A value that is not finite is shown as
        // 0.
        tip << "\nCPU " << formatFixed (std::isfinite (load) ? load * 100.0 : 0.0, 1) << " %";
        if (p.getIsolationState (location) >= 0)
            tip << juce::String::fromUTF8 ("\nProcessus isolé : ") << p.getIsolationStatusText (location);
        if (learning && rack < 0)
            tip << juce::String::fromUTF8 ("\nGain piloté par LEARN : le curseur est verrouillé tant que LEARN tourne");
        if (u.layoutNote.isNotEmpty())
            tip << "\n"
                << u.layoutNote;
        tip << juce::String::fromUTF8 ("\nBarre = niveau de sortie · trait blanc = niveau d'entrée\nΔ = effet du plug-in sur le niveau, avant compensation\nΣ = cumul depuis l'entrée de la chaîne");
        if (rack >= 0)
            tip << juce::String::fromUTF8 ("\nClic : la page du rack");
    }
    // Live levels would change the text constantly, so it is replaced at most about every 350 ms;
    // a text that comes too early is dropped and built again by a later call. The unsigned
    // subtraction stays right when the millisecond counter wraps.
    if (tip != lastTooltip && now - lastTooltipMs > 350)
    {
        lastTooltip = tip;
        lastTooltipMs = now;
        setTooltip (tip);
        nameButton.setTooltip (tip);
        gainSlider.setTooltip (tip);
    }
}

namespace
{
/** The text of formatLevelChange, into a fixed buffer. */
std::array<char, 16> levelChangeText (double dB)
{
    // Filled with zeros so that the characters after the end of the text are equal too: the arrays
    // are compared whole to find out whether a text has changed.
    std::array<char, 16> text{};
    // Values that would round to zero become exactly 0, so -0.04 gives "0.0" and not "-0.0", while
    // 3.26 gives "+3.3".
    if (! std::isfinite (dB) || std::abs (dB) < 0.05)
        dB = 0.0;
    std::snprintf (text.data(), text.size(), dB > 0.049 ? "+%.1f" : "%.1f", dB);
    return text;
}
} // namespace

// Hands out the level that the last refresh stored, so that a caller shows the same figure as the
// card. Before the first refresh it reads the meters directly.
float PluginEditor::UnitView::getShownOutputLevel() const
{
    if (levelsRead)
        return shownOut;
    float in = 0.0f, out = 0.0f;
    readLevels (in, out);
    return out;
}

// Collects what the card's look depends on apart from the levels. Anything new that changes the
// drawing must be added here, or the card will not repaint when it changes.
PluginEditor::UnitView::BodyState PluginEditor::UnitView::makeBodyState() const
{
    BodyState state;
    const int rack = getRackStage();
    state.active = (rack >= 0 || unit().hasPlugin.load()) ? 1 : 0;
    // Taken from the button, not from the parameter, so that an automatic bypass counts as well.
    // The button must therefore be up to date before this is called.
    state.bypass = bypassButton.getToggleState() ? 1 : 0;
    state.rack = rack;
    state.width = getWidth();
    state.height = getHeight();
    state.embedded = showsEmbeddedEditor() ? 1 : 0;
    if (rack >= 0)
    {
        state.type = editor.getProcessor().getStages()[rack].type;
        state.latency = (float) editor.getProcessor().getStages()[rack].latency.load();
    }
    return state;
}

// Turns the stored levels into pixel places and short texts, so that comparing two states tells
// whether anything visible has moved. With `texts` false the bars still follow, while the figures
// stay as they were.
PluginEditor::UnitView::LevelState PluginEditor::UnitView::makeLevelState (bool texts) const
{
    LevelState state;
    if (shownBody.active <= 0)
        return state;
    const float in = shownIn, out = shownOut, reference = shownReference;
    // A level at or below -99 dB counts as no signal, and the change is then 0 rather than a huge
    // difference. With -12 in and -9.5 out it is +2.5.
    const float delta = (in > -99.0f && out > -99.0f) ? out - in : 0.0f;
    // The bars stand upright in the embedded layout, so their length is the height there and the
    // width otherwise.
    const float barWidth = showsEmbeddedEditor() ? inputBarArea.getHeight() : meterArea.getWidth();
    // The bars are drawn at the level's exact place, so a move of less than a pixel is not
    // worth a repaint.
    const auto pixel = [barWidth] (float v)
    { return (int) std::floor (levelBarProportion (v) * barWidth); };
    // -1 means that there is no input marker at all, which differs from a marker at pixel 0.
    state.inPixel = in > -99.0f ? pixel (in) : -1;
    state.outPixel = pixel (out);
    if (! texts)
    {
        state.delta = shownLevels.delta;
        state.sum = shownLevels.sum;
        return state;
    }
    state.delta = levelChangeText (delta);
    // The sum compares this card's output with the input of the whole chain: an output of -9.5
    // against a chain input of -20 gives +10.5. Without both signals a dash is shown.
    if (out > -99.0f && reference > -99.0f)
        state.sum = levelChangeText (out - reference);
    else
        state.sum[0] = '-';
    return state;
}

// Marks only the parts of the card where two level states differ. It relies on a full repaint
// having been done whenever the body changed, since it looks at nothing but levels and texts.
void PluginEditor::UnitView::repaintLevels (const LevelState& before, const LevelState& now)
{
    // In the chain's columns the editor merges the repaints of all cards and connectors at the
    // end of its tick; elsewhere one rectangle per card: every rectangle of a frame's region
    // makes each shape that the editor draws in that frame dearer to clip.
    const bool batched = getParentComponent() == &editor;
    juce::Rectangle<int> dirty;
    const auto add = [this, batched, &dirty] (juce::Rectangle<float> r)
    {
        // One pixel more on each side catches soft edges, and the cut to the card's bounds keeps a
        // marker at the end of a bar from touching its neighbours.
        const auto area = r.getSmallestIntegerContainer().expanded (1).getIntersection (getLocalBounds());
        if (batched)
            editor.levelRepaints.add (area + getPosition());
        else if (! area.isEmpty())
            dirty = dirty.isEmpty() ? area : dirty.getUnion (area);
    };
    // Requests the combined repaint on every way out, including the early return of the embedded
    // layout. It holds a reference to `dirty`, which is declared first and so outlives it.
    struct Flush
    {
        UnitView& card;
        juce::Rectangle<int>& area;
        ~Flush()
        {
            if (! area.isEmpty())
                card.repaint (area);
        }
    } flush{*this, dirty};
    // Only the stretch of a bar between its old and new level changes; the input marker
    // reaches a pixel beyond its place on either side.
    const auto horizontalSpan = [] (juce::Rectangle<float> bar, int a, int b)
    { return juce::Rectangle<float> (bar.getX() + (float) juce::jmin (a, b) - 2.0f, bar.getY(), (float) std::abs (a - b) + 4.0f, bar.getHeight()); };
    // Levels grow upwards, so places are counted from the bottom edge. With the bottom at 120, a
    // move from 40 to 46 covers 72 to 82, two pixels beyond the two levels at 80 and 74.
    const auto verticalSpan = [] (juce::Rectangle<float> bar, int a, int b)
    { return juce::Rectangle<float> (bar.getX(), bar.getBottom() - (float) juce::jmax (a, b) - 2.0f, bar.getWidth(), (float) std::abs (a - b) + 4.0f); };
    // A missing marker is -1, but the bar it stands for simply has length 0.
    const auto lit = [] (int pixel)
    { return juce::jmax (pixel, 0); };

    if (showsEmbeddedEditor())
    {
        if (before.inPixel != now.inPixel)
            add (verticalSpan (inputBarArea, lit (before.inPixel), lit (now.inPixel)));
        if (before.outPixel != now.outPixel)
            add (verticalSpan (outputBarArea, lit (before.outPixel), lit (now.outPixel)));
        if (before.delta != now.delta)
            add (deltaArea);
        return;
    }

    // On a card narrower than 500 pixels only the delta and sum texts are repainted.
    if (getWidth() > 499)
    {
        const auto bar = getCompactBar();
        if (before.outPixel != now.outPixel)
            add (horizontalSpan (bar, lit (before.outPixel), lit (now.outPixel)));
        if (before.inPixel != now.inPixel)
        {
            // The input marker sticks out above and below the bar: for a bar 20 high it starts 7
            // pixels higher and is 34 tall.
            const auto marker = bar.withY (bar.getY() - 0.35f * bar.getHeight()).withHeight (1.7f * bar.getHeight());
            // The old and the new place are marked separately because the bar between them has not
            // changed. A place of -1 had no marker to erase or draw.
            for (const int pixel : {before.inPixel, now.inPixel})
                if (pixel >= 0)
                    add (horizontalSpan (marker, pixel, pixel));
        }
    }

    // The delta and sum texts are centred in their boxes: the old and the new text's width.
    const auto textSpan = [] (juce::Rectangle<float> box, const juce::Font& font, const std::array<char, 16>& a, const std::array<char, 16>& b, const char* prefix)
    {
        // The wider of the two texts sets the width, otherwise a shrinking text such as "-10.5" to
        // "0.0" would leave its outer characters behind. This holds only while the texts are drawn
        // with the same font and box.
        const float w = juce::jmax (font.getStringWidthFloat (juce::String::fromUTF8 (prefix) + a.data()), font.getStringWidthFloat (juce::String::fromUTF8 (prefix) + b.data()));
        const float h = juce::jmin (font.getHeight(), box.getHeight());
        return box.withSizeKeepingCentre (juce::jmin (w + 6.0f, box.getWidth()), h + 4.0f);
    };
    // The sum appears only on main-chain cards off the rack page that are not bypassed. The delta
    // then keeps the upper 70 % of its box: of 40 pixels, 28 go to the delta and 12 to the sum.
    const bool sumLine = topLevel && ! inRack && ! bypassButton.getToggleState();
    const auto deltaBox = sumLine ? deltaArea.withHeight (0.7f * deltaArea.getHeight()) : deltaArea;
    if (before.delta != now.delta)
        add (textSpan (deltaBox.toNearestInt().toFloat(), makeUiFont (0.4f * deltaArea.getHeight()), before.delta, now.delta, ""));
    if (sumLine && before.sum != now.sum)
        add (textSpan (deltaArea.withTrimmedTop (0.7f * deltaArea.getHeight()).toNearestInt().toFloat(),
            makeUiFont (juce::jmax (0.22f * deltaArea.getHeight(), 12.0f)), before.sum, now.sum, "\xce\xa3 "));
}

// The bar takes 42 % of the meter area's height and is centred in it, but sits 17 % higher on a
// rack card. In an area 100 high it starts at 29, or at 12 for a rack.
juce::Rectangle<float> PluginEditor::UnitView::getCompactBar() const
{
    const auto area = meterArea;
    const float b = 0.42f * area.getHeight();
    const float o = getRackStage() >= 0 ? -0.17f * area.getHeight() : 0.0f;
    return {area.getX(), area.getY() + area.getHeight() / 2.0f - b / 2.0f + o, area.getWidth(), b};
}

// The button has already flipped, so its state is the wanted one. The undo snapshot comes before
// the change so that it holds the previous bypass.
void PluginEditor::UnitView::onBypassClicked()
{
    if (! location.isValid())
        return;
    auto& p = editor.getProcessor();
    const bool on = bypassButton.getToggleState();
    // An automatic bypass is cleared first; otherwise the next refresh would light the button
    // again whatever the user chose.
    if (unit().autoBypassed.load())
        p.resetUnitFault (location);
    p.pushUndoSnapshot();
    if (topLevel)
    {
        if (auto* parameter = p.getParameterTree().getParameter (makeSlotBypassId (location.stage)))
        {
            // The begin and end calls frame the change as one user gesture, which hosts rely on
            // when they record automation.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
            parameter->endChangeGesture();
        }
    }
    else
    {
        unit().bypass.store (on);
    }
}

// Lays the text field exactly over the slider and selects its content, so that typing replaces the
// old value. It does nothing while the slider is locked by learning or not on screen.
void PluginEditor::UnitView::openGainEntry()
{
    if (! gainSlider.isEnabled() || ! gainSlider.isShowing())
        return;
    gainEntry.setBounds (gainSlider.getBounds());
    gainEntry.setText (formatFixed (gainSlider.getValue(), 1), false);
    gainEntry.setVisible (true);
    gainEntry.toFront (true);
    gainEntry.grabKeyboardFocus();
    gainEntry.selectAll();
}

// Accepts a decimal comma and an optional unit in any case: "+2,5 dB" becomes "+2.5". The field is
// closed before the check, so a refused entry closes it too and leaves the gain alone.
void PluginEditor::UnitView::applyTypedGain()
{
    auto text = gainEntry.getText().trim().replace (",", ".");
    text = text.replace ("dB", "", true).trim();
    gainEntry.setVisible (false);
    // The digit test refuses entries such as "-" or ".", which consist of allowed characters but
    // hold no number.
    if (text.isEmpty() || ! text.containsOnly ("+-.0123456789") || ! text.containsAnyOf ("0123456789"))
        return;
    editor.getProcessor().pushUndoSnapshot();
    // The synchronous notification runs `onValueChange`, which is what stores the gain in the
    // unit. A typed 50 ends up as 36.
    gainSlider.setValue (juce::jlimit (-36.0, 36.0, text.getDoubleValue()), juce::sendNotificationSync);
}

// Advances the animations by one frame of about 16 ms. Hover applies only to a card with a plug-in
// or rack, and a press only counts while hovering.
void PluginEditor::UnitView::timerCallback()
{
    const bool over = isMouseOverOrDragging (true);
    const float hoverTarget = (over && (getRackStage() >= 0 || unit().hasPlugin.load())) ? 1.0f : 0.0f;
    const float pressTarget = (hoverTarget > 0.0f && juce::ModifierKeys::currentModifiers.isLeftButtonDown()) ? 1.0f : 0.0f;
    bool changed = false;
    auto step = [&changed] (float& amount, float target)
    {
        // The step is limited to 1/7.2 per frame, so a full fade takes eight frames, about 130 ms.
        // The last step is the exact remainder, so the target is hit and the amount stops
        // changing.
        const float next = amount + juce::jlimit (-1.0f / 7.2f, 1.0f / 7.2f, target - amount);
        if (next != amount)
        {
            amount = next;
            changed = true;
        }
    };
    step (hoverAmount, hoverTarget);
    step (pressAmount, pressTarget);

    if (identityChangedAt != 0)
    {
        // Progress comes from the clock, not from counted frames, so the change lasts 150 ms even
        // when timer calls are late.
        const float h = (float) (juce::Time::getMillisecondCounter() - identityChangedAt) / 150.0f;
        if (h >= 1.0f)
        {
            identityChangedAt = 0;
            setAlpha (1.0f);
            setTransform ({});
        }
        else
        {
            // Fast at first, then slowing. Halfway, at 75 ms, this gives 0.875: the card is at
            // about 92 % opacity and has 0.75 scaled pixels left to slide down.
            const float e = 1.0f - (1.0f - h) * (1.0f - h) * (1.0f - h);
            setAlpha (0.35f + 0.65f * e);
            setTransform (juce::AffineTransform::translation (0.0f, -6.0f * scale() * (1.0f - e)));
            repaint();
        }
    }

    // The timer goes on while a filled card is hovered, even with nothing moving, so that a press
    // or the pointer leaving is noticed. It stops only once both fades are at zero and no content
    // change is running.
    if (changed)
        repaint();
    else if (identityChangedAt == 0 && hoverTarget == 0.0f && pressTarget == 0.0f)
        stopTimer();
}
