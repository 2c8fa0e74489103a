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
    setResizable (asEditor != nullptr && asEditor->isResizable(), false);
    createdMs = juce::Time::getMillisecondCounter();

    centreOnTarget();
    setVisible (true);
    centreOnTarget();
    toFront (true);
    recentreTimer.startTimer (100);
}

HostedEditorWindow::~HostedEditorWindow()
{
    recentreTimer.stopTimer();
    onClose = nullptr;
}

void HostedEditorWindow::centreOnTarget()
{
    const juce::ScopedValueSetter<bool> self (selfPositioning, true);
    auto area = target;
    if (area.getWidth() < 1 || area.getHeight() < 1)
        if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            area = main->userArea;

    const int dx = (area.getWidth() - getWidth()) / 2;
    const int dy = (area.getHeight() - getHeight()) / 2;
    const int x = area.getX() + (dx >= 1 ? dx : 0);
    const int y = area.getY() + (dy >= 1 ? dy : 0);
    if (x != getX() || y != getY())
        setBounds (x, y, getWidth(), getHeight());
}

void HostedEditorWindow::Helper::timerCallback()
{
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
    if (juce::ModifierKeys::currentModifiers.isLeftButtonDown())
        userPlaced = true;
}

void HostedEditorWindow::resized()
{
    // Resizing the window resizes the plug-in's editor, which is the plug-in's code.
    if (editorFaulted)
        return;
    if (callGuarded ([this] { juce::DocumentWindow::resized(); }))
        return;
    editorFaulted = true;
    if (onEditorFault)
        onEditorFault();
}

void HostedEditorWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

bool HostedEditorWindow::keyPressed (const juce::KeyPress& key)
{
    const bool flag = spaceToHost != nullptr && spaceToHost->load();
    return spaceKey.keyPressed (key, flag, hostProcessId, *this) || juce::DocumentWindow::keyPressed (key);
}

bool HostedEditorWindow::keyStateChanged (bool isKeyDown)
{
    return spaceKey.keyStateChanged (hostProcessId, *this) || juce::DocumentWindow::keyStateChanged (isKeyDown);
}
