#include "editor/PluginEditor.h"

#include "editor/Palette.h"
#include "hosting/PluginFolderScan.h"

void PluginEditor::showPluginManager()
{
    if (pluginManagerWindow != nullptr)
    {
        pluginManagerWindow->toFront (true);
        return;
    }

    auto* settings = processor.getSettings();
    auto& formats = processor.getFormatManager();

    // Until the user picks folders of their own, a scan offers the standard ones, $VST3_PATH
    // included (JUCE's own default leaves it out).
    if (settings != nullptr)
        for (auto* format : formats.getFormats())
            if (format->getName() == "VST3" && ! settings->containsKey ("lastPluginScanPath_VST3"))
                juce::PluginListComponent::setLastSearchPath (*settings, *format, hx::getStandardPluginFolders());

    auto list = std::make_unique<juce::PluginListComponent> (formats, processor.getKnownPlugins(),
        processor.getDataFolder().getChildFile ("scan.pedal"), settings, true);
    list->setNumberOfThreadsForScanning (1);
    list->setSize (760, 480);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Plug-ins";
    options.dialogBackgroundColour = Palette::panel;
    options.content.setOwned (list.release());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    // The dialog works on the processor's list and settings: it must not outlive this editor,
    // which the DAW deletes before the processor.
    pluginManagerWindow = options.launchAsync();
}

void PluginEditor::closeOwnWindows()
{
    if (pluginManagerWindow != nullptr)
        delete pluginManagerWindow.getComponent();
    // The call-out box belongs to its modal callback: ending its modal state lets that go.
    if (pluginChooserBox != nullptr)
    {
        pluginChooserBox->setVisible (false);
        pluginChooserBox->exitModalState (0);
    }
}
