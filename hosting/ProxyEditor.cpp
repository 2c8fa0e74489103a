#include "hosting/ProxyEditor.h"

#include "hosting/RemotePluginInstance.h"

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
    showButton.onClick = [this] { instance.showEditor (spaceToHostFlag.load()); };
    addAndMakeVisible (showButton);

    startTimer (500);
    timerCallback();
    instance.showEditor (spaceToHostFlag.load());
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
    statusLabel.setBounds (area.removeFromTop (juce::jmin (44, area.getHeight())));
    showButton.setBounds (area.removeFromBottom (juce::jmin (28, area.getHeight())));
}
} // namespace hx
