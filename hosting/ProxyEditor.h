#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** Whether the space key of a hosted plug-in's editor window goes to the host application;
    one value per process, set from the user's settings. */
extern std::atomic<bool> spaceToHostFlag;

namespace hx
{
class RemotePluginInstance;

/** What the plug-in shows for an isolated plug-in's editor, whose real one lives in a window
    of the isolated host: the plug-in's name, whether its process still runs and how many
    blocks came late, and a button that brings the real editor to the front. Opening it
    already asks for the real editor once. [message thread] */
class ProxyEditor final : public juce::AudioProcessorEditor,
                          private juce::Timer
{
public:
    explicit ProxyEditor (RemotePluginInstance& instance);
    ~ProxyEditor() override;

    void resized() override;

    const juce::Label& getStatusLabel() const noexcept { return statusLabel; }
    juce::TextButton& getShowButton() noexcept { return showButton; }

private:
    void timerCallback() override;
    void askForTheEditor();

    RemotePluginInstance& instance; // outlives its editor
    juce::Label statusLabel;
    juce::TextButton showButton;
};
} // namespace hx
