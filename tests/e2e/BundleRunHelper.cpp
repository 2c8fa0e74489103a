// A host process of its own for one bundle, with the display chosen by the test: loads the
// bundle as a DAW does and runs its processor (prepare, a few blocks, state, release, delete),
// without ever asking for its editor.
//     qv_bundle_run <bundle> <DISPLAY value, or "-" to leave it unset>
// Exit code 0 when every step worked.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    // Before anything of JUCE's runs, as for a DAW started that way.
    if (std::strcmp (argv[2], "-") == 0)
        unsetenv ("DISPLAY");
    else
        setenv ("DISPLAY", argv[2], 1);

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (argv[1]));
    if (found.isEmpty())
        return 3;

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
    if (plugin == nullptr)
        return 4;

    plugin->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        plugin->processBlock (buffer, midi);
    }
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    plugin->releaseResources();
    plugin.reset();
    return state.getSize() > 0 ? 0 : 5;
}
