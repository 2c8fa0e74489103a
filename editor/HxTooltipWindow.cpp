/*
 * Puts a component filter in front of the framework's tooltip lookup: a refused component yields
 * an empty text, which the framework shows as no tip.
 */
#include "editor/HxTooltipWindow.h"

HxTooltipWindow::HxTooltipWindow (juce::Component* parent, int millisecondsBeforeTipAppears)
    : juce::TooltipWindow (parent, millisecondsBeforeTipAppears)
{
}

bool HxTooltipWindow::carriesTipProperty (juce::Component& component)
{
    return component.getProperties().contains ("tip");
}

juce::String HxTooltipWindow::getTipFor (juce::Component& component)
{
    if (filter && ! filter (component))
        return {};
    return juce::TooltipWindow::getTipFor (component);
}
