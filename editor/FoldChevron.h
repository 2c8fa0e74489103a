#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The chevron that folds the editor's mode row away: it points up at fold amount 0 and down
    at 1, flattening and turning over in between. Its size follows the scale. [message thread] */
class FoldChevron : public juce::Button
{
public:
    explicit FoldChevron (const juce::String& name = {});

    /** Clamped to 0..1 when drawn. Repaints when it changes. */
    void setFoldAmount (float amount);
    float getFoldAmount() const noexcept { return foldAmount; }

    /** The editor's layout unit; drawn no smaller than at 0.5. Repaints when it changes. */
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    float foldAmount = 0.0f;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FoldChevron)
};
