#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A hosted plug-in's editor in a top-level window of its own. It centres itself on a target
    screen area, and keeps doing so for a few seconds while the plug-in settles its size,
    until the user drags it away. The close button only calls onClose: the owner deletes the
    window later, never from inside its own handler. [message thread] */
class HostedEditorWindow final : public juce::DocumentWindow
{
public:
    HostedEditorWindow (juce::Component* ownedEditor, const juce::String& title,
        juce::Rectangle<int> target, std::function<void()> onClose);
    ~HostedEditorWindow() override;

    void moved() override;
    void closeButtonPressed() override;

    /** Centred in the target area (the main display's when the target is empty), never left
        of or above it. */
    void centreOnTarget();

    bool isUserPlaced() const noexcept { return userPlaced; }

private:
    struct Helper final : juce::Timer
    {
        explicit Helper (HostedEditorWindow& w) : window (w) {}
        void timerCallback() override;
        HostedEditorWindow& window;
    };

    Helper recentreTimer { *this };
    bool selfPositioning = false;
    bool userPlaced = false;
    uint32_t createdMs = 0;
    std::function<void()> onClose;
    juce::Rectangle<int> target;
};
