#include "isohost/EditorWindow.h"

#include "common/DataFolder.h"
#include "isohost/IsoHostContext.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

namespace
{
juce::PropertiesFile& getEditorPositionsFile()
{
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
{
    setUsingNativeTitleBar (true);
    auto* asEditor = dynamic_cast<juce::AudioProcessorEditor*> (ownedEditor);
    setContentOwned (ownedEditor, true);
    setResizable (asEditor != nullptr && asEditor->isResizable(), false);
    setVisible (true);
    restorePosition();
    bringToFront();
    readyForMoves = true;
}

EditorWindow::~EditorWindow()
{
    stopTimer();
    savePosition();
}

std::optional<juce::Point<int>> EditorWindow::savedPosition (const juce::String& value, const juce::Array<juce::Rectangle<int>>& displays)
{
    juce::StringArray tokens;
    tokens.addTokens (value, " ", "");
    tokens.removeEmptyStrings();
    if (tokens.size() != 2 || ! tokens[0].containsOnly ("-0123456789") || ! tokens[1].containsOnly ("-0123456789"))
        return std::nullopt;
    const juce::Point<int> corner (tokens[0].getIntValue(), tokens[1].getIntValue());
    // A point on the title bar: the window is put back only where the user can grab it.
    const auto titleBar = corner.translated (60, 15);
    for (const auto& d : displays)
        if (d.contains (titleBar))
            return corner;
    return std::nullopt;
}

void EditorWindow::restorePosition()
{
    if (getPeer() == nullptr)
        return;
    juce::Array<juce::Rectangle<int>> displays;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        displays.add (d.totalArea);
    if (const auto corner = savedPosition (getEditorPositionsFile().getValue (positionKey), displays))
        setTopLeftPosition (*corner);
    // Otherwise the window manager places it: there is no monitor to aim at on this platform.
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
    savePosition();
    setVisible (false);
}

bool EditorWindow::keyPressed (const juce::KeyPress& key)
{
    return spaceKey.keyPressed (key, isoSpaceToHost.load(), (uint32_t) isoParentProcessId.load(), *this)
        || juce::DocumentWindow::keyPressed (key);
}

bool EditorWindow::keyStateChanged (bool isKeyDown)
{
    return spaceKey.keyStateChanged ((uint32_t) isoParentProcessId.load(), *this)
        || juce::DocumentWindow::keyStateChanged (isKeyDown);
}
