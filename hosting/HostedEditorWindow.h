#pragma once

#include "common/platform/SpaceKeyGrab.h"
#include "hosting/SpaceKeyRedirect.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

/** A hosted plug-in's editor in a top-level window of its own. It centres itself on a target
    screen area, and keeps doing so for a few seconds while the plug-in settles its size,
    until the user drags it away. The close button only calls onClose: the owner deletes the
    window later, never from inside its own handler. While spaceToHost is on, the space key
    that reaches the window goes to the main window of the host (the process processId, 0 for
    this one) instead, so that its transport keeps working; that holds too while the focus is
    in the plug-in's own X window inside, whose keys JUCE never sees. [message thread] */
class HostedEditorWindow final : public juce::DocumentWindow
{
public:
    HostedEditorWindow (juce::Component* ownedEditor, const juce::String& title,
        juce::Rectangle<int> target, std::function<void()> onClose,
        const std::atomic<bool>* spaceToHost = nullptr, uint32_t processId = 0);

    /** Called after the plug-in's editor faulted while the window resized it: the window
        resizes it no more. */
    std::function<void()> onEditorFault;
    ~HostedEditorWindow() override;

    void moved() override;
    void resized() override;
    void closeButtonPressed() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    /** Centred in the target area (the main display's when the target is empty), never left
        of or above it. */
    void centreOnTarget();

    bool isUserPlaced() const noexcept { return userPlaced; }

    /** The window whose space key is taken away for the host, 0 while spaceToHost is off. */
    uint64_t getSpaceGrabWindow() const noexcept { return spaceGrab != nullptr ? spaceGrab->getWindow() : 0; }

private:
    struct Helper final : juce::Timer
    {
        explicit Helper (HostedEditorWindow& w) : window (w) {}
        void timerCallback() override;
        HostedEditorWindow& window;
    };

    struct SpaceFlagWatch final : juce::Timer
    {
        explicit SpaceFlagWatch (HostedEditorWindow& w) : window (w) {}
        void timerCallback() override { window.followSpaceFlag(); }
        HostedEditorWindow& window;
    };

    Helper recentreTimer { *this };
    bool selfPositioning = false;
    bool userPlaced = false;
    bool editorFaulted = false;
    uint32_t createdMs = 0;
    std::function<void()> onClose;
    juce::Rectangle<int> target;
    const std::atomic<bool>* spaceToHost;
    uint32_t hostProcessId;
    hx::SpaceKeyRedirect spaceKey;
    std::unique_ptr<platform::SpaceKeyGrab> spaceGrab;
    SpaceFlagWatch spaceFlagWatch { *this };

    void forwardSpace (bool isPress);
    /** Takes the space key while spaceToHost is on, gives it back while it is off. */
    void followSpaceFlag();
};
