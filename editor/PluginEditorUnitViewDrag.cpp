/*
 * Lets a unit card be dragged onto another card to exchange their places. mouseDrag starts the
 * gesture with a text form of the card's location, isInterestedInDragSource parses that text to
 * accept or refuse the pair, and itemDropped parses it again and asks the processor to swap.
 */
#include "editor/PluginEditor.h"

#include "editor/UnitDragDescription.h"

bool PluginEditor::UnitView::isDraggable() const
{
    if (! location.isValid())
        return false;
    // A card with a rack stage goes by topLevel alone, even with no plug-in in its unit.
    if (getRackStage() >= 0)
        return topLevel;
    return unit().hasPlugin.load();
}

void PluginEditor::UnitView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging || ! isDraggable())
        return;

    const auto local = e.getEventRelativeTo (this);
    const bool onName = e.eventComponent == &nameButton;
    if (! onName && ! gripArea.contains (local.getMouseDownPosition().toFloat().roundToInt().toFloat()))
        return;
    // With less than 6 pixels of travel, a press on the name stays a click.
    if (juce::roundToInt (local.getDistanceFromDragStart()) < 6)
        return;

    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;

    // Set before startDragging, so that further mouseDrag calls in the same gesture return at
    // once.
    dragging = true;
    auto image = createComponentSnapshot (getLocalBounds(), true, 1.0f);
    image.multiplyAllAlphas (0.75f);
    container->startDragging (makeUnitDragDescription (location), this, juce::ScaledImage (image), false, nullptr);
}

void PluginEditor::UnitView::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

bool PluginEditor::UnitView::isInterestedInDragSource (const SourceDetails& details)
{
    PluginLocation source;
    if (! location.isValid() || ! parseUnitDragDescription (details.description.toString(), source) || source == location)
        return false;

    // Two locations with a negative branch are accepted without asking the processor.
    if (source.branch < 0 && location.branch < 0)
        return true;

    auto& processor = editor.getProcessor();
    if (! processor.canHoldPlugin (location))
        return false;
    if (source.branch < 0)
        return processor.getStages()[source.stage].type.load() == 0;
    // The branch is checked against the count first, so getUnit is not reached with a branch
    // beyond it.
    return source.branch < processor.getNumBranches (source.stage) && processor.getUnit (source).nestedStage.load() < 0;
}

void PluginEditor::UnitView::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void PluginEditor::UnitView::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void PluginEditor::UnitView::itemDropped (const SourceDetails& details)
{
    dragging = dragOver = false;

    PluginLocation source;
    if (location.isValid() && parseUnitDragDescription (details.description.toString(), source))
    {
        // One undo step for the whole gesture, none when the swap is refused.
        if (! editor.getProcessor().swapLocationsAndCompact (source, location))
            editor.getProcessor().setStatusMessage ("Permutation impossible entre ces deux positions.");
    }
    repaint();
}
