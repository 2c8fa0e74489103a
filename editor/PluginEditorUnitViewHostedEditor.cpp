/*
 * Keeps a plug-in's editor component as a child of the card and lays it out under the header.
 * holdHostedEditor adds it, setHostedEditorShown shows or hides it, and releaseHostedEditor
 * detaches it and forgets the edge colours that sampleHostedEditorEdges measured from its window
 * for paintBody.
 */
#include "editor/PluginEditor.h"

#include "common/platform/WindowCapture.h"

void PluginEditor::UnitView::holdHostedEditor (juce::Component& component)
{
    if (hostedEditor.getComponent() == &component)
        return;
    hostedEditor = &component;
    // Added hidden: the plug-in's window shows only once the card asks for it.
    component.setVisible (false);
    addChildComponent (component);
    component.setVisible (hostedEditorShown);
    resized();
    repaint();
}

void PluginEditor::UnitView::setHostedEditorShown (bool shown)
{
    hostedEditorShown = shown;
    if (auto* component = hostedEditor.getComponent())
        component->setVisible (shown);
    resized();
    repaint();
}

void PluginEditor::UnitView::releaseHostedEditor()
{
    if (auto* component = hostedEditor.getComponent())
    {
        // If the component is no longer a child of this card the index is -1 and nothing is
        // removed.
        const int index = getIndexOfChildComponent (component);
        if (index >= 0)
            removeChildComponent (index);
    }
    hostedEditor = nullptr;
    hostedEditorShown = false;
    edgeColours = {};
    edgeProbes.restart();
    resized();
    repaint();
}

void PluginEditor::UnitView::placeHostedEditor (float headerHeight)
{
    auto* component = hostedEditor.getComponent();
    if (component == nullptr)
        return;
    // A transform leaves getWidth unscaled, so the width taken up in the card comes from the
    // bounds in the parent.
    const int width = component->isTransformed() ? component->getBoundsInParent().getWidth() : component->getWidth();
    // Centred, but never left of the margin: at scale 1, a 600-wide component in a 1000-wide card
    // goes to 200, in a 610-wide card to 10.
    const int x = juce::jmax ((getWidth() - width) / 2, juce::roundToInt (10.0f * scale()));
    component->setTopLeftPosition (x, juce::roundToInt (headerHeight));
}

void PluginEditor::UnitView::sampleHostedEditorEdges (uint64_t window, juce::uint32 nowMs)
{
    if (! edgeProbes.take (nowMs))
        return;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (! platform::captureWindow (window, width, height, pixels))
        return;
    const auto measured = measureEdgeColours (pixels.data(), width, height);
    if (! measured)
        return;
    if (edgeColours.valid && edgeColours.left == measured->left && edgeColours.right == measured->right)
        return;
    edgeColours = *measured;
    repaint();
}
