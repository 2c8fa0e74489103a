/*
 * Shows the hosted editor in a desktop window, remembers its corner per window name and passes the
 * space key on. The constructor sizes the window to the editor, places it and only then lets moves
 * be saved. Later moves are saved by the window's own timer, closing saves at once, and a second
 * timer follows the space flag, which other code may change at any moment.
 */
#include "isohost/EditorWindow.h"

#include "common/DataFolder.h"
#include "isohost/EditorPlacement.h"
#include "isohost/IsoHostContext.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

namespace
{
juce::PropertiesFile& getEditorPositionsFile()
{
    // Built on first use and shared by all editor windows; the folder must exist before the file
    // can be saved in it.
    static juce::PropertiesFile file = []
    {
        const auto folder = getAppDataFolder();
        folder.createDirectory();
        return juce::PropertiesFile (folder.getChildFile ("IsoEditorPos.settings"), juce::PropertiesFile::Options());
    }();
    return file;
}
} // namespace

EditorWindow::EditorWindow (const juce::String& name, juce::Component* ownedEditor)
    : juce::DocumentWindow (name, juce::Colour (0xff000000u), juce::DocumentWindow::closeButton, true)
    , positionKey ("wpos_" + name)
    , spaceGrab ([this] (bool isPress) {
        auto* peer = getPeer();
        platform::forwardSpaceKey ((uint32_t) isoParentProcessId.load(), peer != nullptr ? (uint64_t) (uintptr_t) peer->getNativeHandle() : 0, isPress);
    })
{
    setUsingNativeTitleBar (true);
    auto* asEditor = dynamic_cast<juce::AudioProcessorEditor*> (ownedEditor);
    // The window takes the editor's size here, which restorePosition needs for centring.
    setContentOwned (ownedEditor, true);
    setResizable (asEditor != nullptr && asEditor->isResizable(), false);
    setVisible (true);
    restorePosition();
    bringToFront();
    // Set after the placement, so that the moves made during construction do not start a save.
    readyForMoves = true;
    followSpaceFlag();
    spaceFlagWatch.startTimer (250);
}

EditorWindow::~EditorWindow()
{
    // The watch stops first, as one more tick could take the grab again on a window about to go.
    spaceFlagWatch.stopTimer();
    spaceGrab.setWindow (0);
    stopTimer();
    savePosition();
}

void EditorWindow::restorePosition()
{
    if (getPeer() == nullptr)
        return;

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Array<juce::Rectangle<int>> areas;
    for (const auto& d : displays.displays)
        areas.add (d.totalArea);

    std::optional<juce::Rectangle<int>> target;
    // The point is looked for in the whole monitor, but centring uses the area that panels and
    // taskbars leave free.
    if (const auto point = decodeTargetMonitor (isoTargetMonitor.load()))
        for (const auto& d : displays.displays)
            if (d.totalArea.contains (*point))
                target = d.userArea;

    if (const auto corner = placeEditorWindow (getEditorPositionsFile().getValue (positionKey), areas, target, getBounds()))
        setTopLeftPosition (*corner);
}

void EditorWindow::savePosition()
{
    if (! readyForMoves || ! isVisible() || getPeer() == nullptr)
        return;
    auto& file = getEditorPositionsFile();
    file.setValue (positionKey, juce::String (getX()) + " " + juce::String (getY()));
    file.saveIfNeeded();
}

void EditorWindow::bringToFront()
{
    setVisible (true);
    setMinimised (false);
    toFront (true);
}

void EditorWindow::moved()
{
    juce::DocumentWindow::moved();
    if (readyForMoves)
        startTimer (600); // dragging saves once, after the last move
}

void EditorWindow::timerCallback()
{
    stopTimer();
    savePosition();
}

void EditorWindow::closeButtonPressed()
{
    // Must come before hiding, since savePosition skips a window that is not visible.
    savePosition();
    setVisible (false);
}

void EditorWindow::followSpaceFlag()
{
    auto* peer = getPeer();
    const bool on = isoSpaceToHost.load() && peer != nullptr;
    spaceGrab.setWindow (on ? (uint64_t) (uintptr_t) peer->getNativeHandle() : 0);
}

bool EditorWindow::keyPressed (const juce::KeyPress& key)
{
    return spaceKey.keyPressed (key, isoSpaceToHost.load(), (uint32_t) isoParentProcessId.load(), *this) || juce::DocumentWindow::keyPressed (key);
}

bool EditorWindow::keyStateChanged (bool isKeyDown)
{
    // The flag is not asked here: a press already sent to the host gets its release even if the
    // flag went off in between.
    return spaceKey.keyStateChanged ((uint32_t) isoParentProcessId.load(), *this) || juce::DocumentWindow::keyStateChanged (isKeyDown);
}
