#pragma once

#include "common/platform/SpaceKeyGrab.h"
#include "hosting/SpaceKeyRedirect.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The hosted plug-in's editor in a window of this program. It comes back where the user
    left the last window of a plug-in of that name ("IsoEditorPos.settings"), else centred on
    the monitor the plug-in names, hides instead of closing (the next request shows the same
    editor again) and sends the space key on to the plug-in's host application.
    [message thread] */
class EditorWindow final : public juce::DocumentWindow,
                           private juce::Timer
{
public:
    EditorWindow (const juce::String& name, juce::Component* ownedEditor);
    ~EditorWindow() override;

    void bringToFront();

    void moved() override;
    void closeButtonPressed() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

private:
    void timerCallback() override;
    void restorePosition();
    void savePosition();

    /** Takes the space key while isoSpaceToHost is on, also from the plug-in's own X window
        when it has the focus, and gives it back while it is off. */
    void followSpaceFlag();

    struct SpaceFlagWatch final : juce::Timer
    {
        explicit SpaceFlagWatch (EditorWindow& w) : window (w) {}
        void timerCallback() override { window.followSpaceFlag(); }
        EditorWindow& window;
    };

    juce::String positionKey;
    bool readyForMoves = false;
    hx::SpaceKeyRedirect spaceKey;
    platform::SpaceKeyGrab spaceGrab;
    SpaceFlagWatch spaceFlagWatch { *this };
};
