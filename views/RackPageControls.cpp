/*
 * Finds where a rack sits in the chain and drives its header controls from that place. A click or
 * a refresh passes a stage number to findRackLocation, and the result decides the route: a
 * top-level rack's bypass goes through a parameter, a nested rack's through its unit's own flag,
 * while LEARN uses the unit in both cases. HeaderRow lays the controls out from two running
 * values, so its calls must come in visual order, from the right edge inwards.
 */
#include "views/RackPageControls.h"

#include "editor/Palette.h"
#include "editor/PluginEditor.h"
#include "processor/Parameters.h"

namespace rackpage
{
RackLocation findRackLocation (PluginProcessor& processor, int stage)
{
    if (stage < 0 || stage >= numStages)
        return {};
    const auto& st = processor.getStages()[stage];
    // A negative parent marks a top-level rack, which is addressed with branch -1 instead of a
    // position inside another rack.
    if (st.parent < 0)
        return {{stage, -1, 0}, true};
    if (st.parent >= numStages)
        return {};
    auto& parent = processor.getStages()[st.parent];
    // The child stores only its parent's number, so the branch and position come from searching
    // the parent's units; the first match wins.
    for (int b = 0; b < maxRackBranches; ++b)
        for (int p = 0; p < maxRackPositions; ++p)
            if (parent.units[b][p].nestedStage == stage)
                return {{st.parent, b, p}, false};
    return {};
}

void setUpBack (juce::TextButton& back, PluginEditor& editor, std::function<int()> shownStage)
{
    back.setButtonText (juce::String::fromUTF8 ("←  CHAÎNE"));
    back.setTooltip (juce::String::fromUTF8 ("Retour à la vue de la chaîne"));
    back.onClick = [&editor, shownStage]
    {
        // The stage is asked for at click time, so one button can serve whichever rack is then
        // shown. The editor is held by reference and must outlive this callback.
        const int stage = shownStage();
        const int parent = (stage >= 0 && stage < numStages) ? editor.getProcessor().getStages()[stage].parent : -1;
        if (parent >= 0)
            editor.openRackView (parent);
        else
            editor.closeRackView();
    };
}

void setUpBypassAndLearn (juce::TextButton& bypass, juce::ToggleButton& learn, const juce::String& bypassTooltip)
{
    bypass.setButtonText ("BYP");
    // The button flips before its click callback runs, so bypassClicked reads the wanted state,
    // not the old one.
    bypass.setClickingTogglesState (true);
    bypass.setColour (juce::TextButton::buttonOnColourId, Palette::amber);
    bypass.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
    bypass.setTooltip (bypassTooltip);

    learn.setColour (juce::ToggleButton::tickColourId, Palette::accent);
    learn.setColour (juce::ToggleButton::textColourId, Palette::textDim);
    learn.setTooltip (juce::String::fromUTF8 ("LEARN : coché, l'auto-gain règle ce rack ; décoché, ses gains restent ceux que tu as réglés à la main"));
}

void showBypassAndLearn (PluginProcessor& processor, int stage, juce::Button& bypass, juce::ToggleButton& learn)
{
    const auto where = findRackLocation (processor, stage);
    if (! where.found())
        return;
    if (where.topLevel)
    {
        // No notification is sent, so a refresh can't pass for a click and write the value back.
        if (const auto* raw = processor.getParameterTree().getRawParameterValue (makeSlotBypassId (stage)))
            bypass.setToggleState (raw->load() > 0.5f, juce::dontSendNotification);
    }
    else
    {
        bypass.setToggleState (processor.getUnit (where.location).bypass.load(), juce::dontSendNotification);
    }
    const bool learning = processor.getUnit (where.location).learn.load();
    learn.setToggleState (learning, juce::dontSendNotification);
    const auto tick = (processor.learnOn.load() && learning && ! processor.learnConverged.load()) ? Palette::amber : Palette::accent;
    // Setting a colour makes the component repaint, so it is done only when the tick really
    // changes.
    if (learn.findColour (juce::ToggleButton::tickColourId) != tick)
    {
        learn.setColour (juce::ToggleButton::tickColourId, tick);
        learn.setColour (juce::ToggleButton::tickDisabledColourId, tick);
    }
}

void bypassClicked (PluginProcessor& processor, int stage, juce::Button& bypass)
{
    const bool on = bypass.getToggleState();
    const auto where = findRackLocation (processor, stage);
    // A nested rack also leaves param null, so null alone is no failure; the test below checks
    // topLevel as well.
    auto* param = (where.found() && where.topLevel) ? processor.getParameterTree().getParameter (makeSlotBypassId (stage)) : nullptr;
    if (! where.found() || (where.topLevel && param == nullptr))
    {
        bypass.setToggleState (! on, juce::dontSendNotification);
        return;
    }
    // Taken after the early return and before either write, so it holds the old bypass state.
    processor.pushUndoSnapshot();
    if (param != nullptr)
    {
        // The gesture lets the host record the change as one complete edit.
        param->beginChangeGesture();
        param->setValueNotifyingHost (on ? 1.0f : 0.0f);
        param->endChangeGesture();
        return;
    }
    processor.getUnit (where.location).bypass.store (on);
}

void learnClicked (PluginProcessor& processor, int stage, const juce::ToggleButton& learn)
{
    const auto where = findRackLocation (processor, stage);
    if (where.found())
        processor.setUnitLearn (where.location, learn.getToggleState());
}

HeaderRow::HeaderRow (float width, float height, float scale)
    : s (scale)
    , h0 (juce::jmin (height, 40.0f * scale))
    , hc (juce::jmax (h0 - 4.0f * scale, 0.0f))
    , right (width)
    , room (width)
{
}

juce::Rectangle<float> HeaderRow::take (float width)
{
    // With width 200 and scale 1, back leaves room 70; BYP takes 62, the gap 6, and LEARN gets the
    // last 2, at x 130, exactly where back ends.
    const float w = juce::jmin (room, width);
    room -= w;
    right -= w;
    return {right, 0.0f, w, hc};
}

juce::Rectangle<int> HeaderRow::centred (juce::Rectangle<float> slot, float w, float h) const
{
    return juce::Rectangle<float> (slot.getCentreX() - w / 2.0f, (hc - h) / 2.0f, w, h).toNearestInt();
}

juce::Rectangle<float> HeaderRow::placeBackBypassAndLearn (juce::Component& back, juce::Component& bypass, juce::Component& learn, float bypassWidth, float bypassHeight)
{
    const float backW = juce::jmin (room, 130.0f * s);
    back.setBounds (juce::Rectangle<float> (0.0f, 0.0f, backW, hc).toNearestInt());
    room -= backW;

    bypass.setBounds (centred (take (62.0f * s), bypassWidth, bypassHeight));
    take (6.0f * s);
    const auto learnArea = take (74.0f * s);
    const float box = juce::jmin (hc, 24.0f * s);
    // When the label's place is narrower than the box, the box is centred on it and overhangs both
    // sides; otherwise it sits at the left edge.
    const float boxX = learnArea.getWidth() < box ? learnArea.getCentreX() - box / 2.0f : learnArea.getX();
    learn.setBounds (juce::Rectangle<float> (boxX, (hc - box) / 2.0f, box, box).toNearestInt());
    take (14.0f * s);
    return learnArea;
}
} // namespace rackpage
