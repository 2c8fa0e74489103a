/*
 * Shows a plug-in's editor in a desktop window of its own. For the first seconds a timer keeps it
 * centred on the target area, until moved sees the user drag it. Resizing runs under the crash
 * guard and is given up after the first fault. The space key reaches the host in two ways: through
 * a grab that follows the shared flag, and through the key callbacks when the window itself gets
 * the key.
 */
#include "hosting/HostedEditorWindow.h"

#include "processor/CrashGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// A plug-in often settles its size some time after it is shown: the window follows it for
// this long unless the user places it.
constexpr uint32_t recentreForMs = 8000;
// Window managers move a new window once or twice on their own while mapping it.
constexpr uint32_t ignoreMovesForMs = 1500;
// How soon a change of spaceToHost takes or gives back the space key.
constexpr int spaceFlagCheckMs = 250;
} // namespace

HostedEditorWindow::HostedEditorWindow (juce::Component* ownedEditor, const juce::String& title,
    juce::Rectangle<int> targetArea, std::function<void()> closeAction,
    const std::atomic<bool>* spaceToHostFlag, uint32_t processId)
    : juce::DocumentWindow (title, juce::Colour (0xFF10141Bu), juce::DocumentWindow::closeButton, true)
    , onClose (std::move (closeAction))
    , target (targetArea)
    , spaceToHost (spaceToHostFlag)
    , hostProcessId (processId)
{
    setUsingNativeTitleBar (true);
    auto* asEditor = dynamic_cast<juce::AudioProcessorEditor*> (ownedEditor);
    setContentOwned (ownedEditor, true);
    // Content that is not an AudioProcessorEditor cannot say whether it may be resized, so its
    // window stays fixed.
    setResizable (asEditor != nullptr && asEditor->isResizable(), false);
    createdMs = juce::Time::getMillisecondCounter();

    centreOnTarget();
    setVisible (true);
    // Showing the window may shift it or change its size, so it is centred again; the call does
    // nothing if the position still fits.
    centreOnTarget();
    toFront (true);
    recentreTimer.startTimer (100);

    if (spaceToHost != nullptr)
    {
        spaceGrab = std::make_unique<platform::SpaceKeyGrab> ([this] (bool isPress) { forwardSpace (isPress); });
        followSpaceFlag();
        spaceFlagWatch.startTimer (spaceFlagCheckMs);
    }
}

HostedEditorWindow::~HostedEditorWindow()
{
    // The timers and the grab call back into this window, so they are ended before its members go.
    spaceFlagWatch.stopTimer();
    spaceGrab = nullptr;
    recentreTimer.stopTimer();
    onClose = nullptr;
}

void HostedEditorWindow::followSpaceFlag()
{
    auto* peer = getPeer();
    // Without the flag or a native window the grab is given 0, for no window, which returns the
    // key to the plug-in.
    const bool on = spaceToHost != nullptr && spaceToHost->load() && peer != nullptr;
    if (spaceGrab != nullptr)
        spaceGrab->setWindow (on ? (uint64_t) (uintptr_t) peer->getNativeHandle() : 0);
}

void HostedEditorWindow::centreOnTarget()
{
    // Tells moved that this change is the window's own; the setter restores the old value on
    // leaving.
    const juce::ScopedValueSetter<bool> self (selfPositioning, true);
    auto area = target;
    if (area.getWidth() < 1 || area.getHeight() < 1)
        if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            area = main->userArea;

    const int dx = (area.getWidth() - getWidth()) / 2;
    const int dy = (area.getHeight() - getHeight()) / 2;
    // A window larger than the area is aligned with its top-left corner instead of starting
    // outside it. In an area 1000 wide, a width of 600 gives an offset of 200, and 1200 gives 0.
    const int x = area.getX() + (dx >= 1 ? dx : 0);
    const int y = area.getY() + (dy >= 1 ? dy : 0);
    if (x != getX() || y != getY())
        setBounds (x, y, getWidth(), getHeight());
}

void HostedEditorWindow::Helper::timerCallback()
{
    // The unsigned subtraction stays right when the millisecond counter wraps round.
    if (! window.userPlaced && juce::Time::getMillisecondCounter() - window.createdMs <= recentreForMs)
        window.centreOnTarget();
    else
        stopTimer();
}

void HostedEditorWindow::moved()
{
    juce::DocumentWindow::moved();
    if (selfPositioning || juce::Time::getMillisecondCounter() - createdMs < ignoreMovesForMs)
        return;
    // Only a move with the left button held counts as the user's; it ends the recentring for good.
    if (juce::ModifierKeys::currentModifiers.isLeftButtonDown())
        userPlaced = true;
}

void HostedEditorWindow::resized()
{
    // Resizing the window resizes the plug-in's editor, which is the plug-in's code.
    if (editorFaulted)
        return;
    // callGuarded returns true when the call went through without a fault.
    if (callGuarded ([this] { juce::DocumentWindow::resized(); }))
        return;
    // Set before the callback, so a resize that the callback causes does not enter the plug-in
    // again.
    editorFaulted = true;
    if (onEditorFault)
        onEditorFault();
}

void HostedEditorWindow::closeButtonPressed()
{
    // The window does not close itself: the owner's action decides what happens to it.
    if (onClose)
        onClose();
}

void HostedEditorWindow::forwardSpace (bool isPress)
{
    auto* peer = getPeer();
    const auto own = peer != nullptr ? (uint64_t) (uintptr_t) peer->getNativeHandle() : 0;
    platform::forwardSpaceKey (hostProcessId, own, isPress);
}

bool HostedEditorWindow::keyPressed (const juce::KeyPress& key)
{
    const bool flag = spaceToHost != nullptr && spaceToHost->load();
    // The base class sees the key only if the space handling did not take it.
    return spaceKey.keyPressed (key, flag, hostProcessId, *this) || juce::DocumentWindow::keyPressed (key);
}

bool HostedEditorWindow::keyStateChanged (bool isKeyDown)
{
    return spaceKey.keyStateChanged (hostProcessId, *this) || juce::DocumentWindow::keyStateChanged (isKeyDown);
}
