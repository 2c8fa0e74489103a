#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The editor's tooltip window. A filter decides which components may show their tooltip at
    all; the editor installs carriesTipProperty, so that only controls carrying the property
    "tip" show one, whatever tooltip text the others have. Without a filter the framework's rules
    apply alone. [message thread] */
class HxTooltipWindow : public juce::TooltipWindow
{
public:
    using Filter = std::function<bool (juce::Component&)>;

    explicit HxTooltipWindow (juce::Component* parent = nullptr, int millisecondsBeforeTipAppears = 500);

    void setFilter (Filter newFilter) { filter = std::move (newFilter); }

    /** True when the component's properties hold "tip", whatever its value. */
    static bool carriesTipProperty (juce::Component& component);

    juce::String getTipFor (juce::Component&) override;

private:
    Filter filter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HxTooltipWindow)
};
