/*
 * Shows a two-line status and a button in place of the isolated editor. A timer refreshes the text
 * from the instance, while opening and clicking share one path that picks a monitor and passes the
 * request on.
 */
#include "hosting/ProxyEditor.h"

#include "hosting/RemotePluginInstance.h"

// Loaded afresh for each request, so a change reaches the host with the next click.
std::atomic<bool> spaceToHostFlag { true };

namespace hx
{
ProxyEditor::ProxyEditor (RemotePluginInstance& owner)
    : juce::AudioProcessorEditor (owner)
    , instance (owner)
{
    setSize (360, 110);
    statusLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (statusLabel);
    showButton.setButtonText (juce::String::fromUTF8 ("Afficher l'éditeur du plug-in"));
    showButton.onClick = [this] { askForTheEditor(); };
    addAndMakeVisible (showButton);

    startTimer (500);
    // Fills the label now; the first tick comes only after 500 ms.
    timerCallback();
    askForTheEditor();
}

void ProxyEditor::askForTheEditor()
{
    // The monitor the user works on: the one of the focused window, else the mouse's.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && focused->isShowing())
        display = displays.getDisplayForRect (focused->getScreenBounds());
    if (display == nullptr)
        display = displays.getDisplayForPoint (juce::Desktop::getMousePosition());

    // Stays empty when no display is found; showEditor() then sends no monitor option.
    std::optional<juce::Point<int>> target;
    if (display != nullptr)
        target = display->totalArea.getCentre();
    // Asked on a thread of the instance: the isolated host may take seconds to answer.
    instance.requestEditor (spaceToHostFlag.load(), target);
}

ProxyEditor::~ProxyEditor()
{
    stopTimer();
}

void ProxyEditor::timerCallback()
{
    juce::PluginDescription description;
    instance.fillInPluginDescription (description);
    statusLabel.setText (description.name + juce::String::fromUTF8 (" — processus isolé") + "\n" + instance.getIsolationStatusText(),
        juce::dontSendNotification);
}

void ProxyEditor::resized()
{
    auto area = getLocalBounds().reduced (12);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    // At 360 x 110 the reduced area is 336 x 86: 44 for the text, 28 for the button, 14 between.
    // When height runs short, the text takes its share first.
    statusLabel.setBounds (area.removeFromTop (juce::jmin (44, area.getHeight())));
    showButton.setBounds (area.removeFromBottom (juce::jmin (28, area.getHeight())));
}
} // namespace hx
