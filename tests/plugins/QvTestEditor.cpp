#include "TestPluginBase.h"

namespace
{
volatile uintptr_t nullAddress = 0;

[[gnu::noinline]] void writeThroughNull()
{
    *reinterpret_cast<volatile int*> (nullAddress) = 0x5eed;
}

/** A gain with an editor of its own: a window it paints itself (a gradient and its name),
    a gain slider bound to the parameter and a mute toggle. The parameter "editorFault"
    picks a misdeed of the editor: 1 writes through a null pointer while it is created,
    2 while it is resized, 3 while it is deleted. A plain wheel over the editor is counted
    in the "wheels" attribute of the state, so that a host can tell it reached the plug-in.
    The number of editors alive is kept in the "editors" attribute; an "editorWidth" attribute
    set through the state makes the editors that width (360 otherwise). */
class EditorPlugin final : public TestPluginBase
{
public:
    EditorPlugin()
        : TestPluginBase (stereoBuses(), createLayout())
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
        clearUnusedOutputs (buffer);
        const float gainDb = valueOf ("mute") > 0.5f ? -100.0f : valueOf ("gain");
        applyGainDb (buffer, getTotalNumOutputChannels(), gainDb);
    }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int fault() const { return (int) std::lround (valueOf ("editorFault")); }

    int madeSoFar = 0;

    void countEditor (int delta)
    {
        parameters.state.setProperty ("editors", (int) parameters.state.getProperty ("editors", 0) + delta, nullptr);
    }

    void countWheel()
    {
        parameters.state.setProperty ("wheels", (int) parameters.state.getProperty ("wheels", 0) + 1, nullptr);
    }

    juce::AudioProcessorValueTreeState& state() { return parameters; }

    int editorWidth() { return juce::jlimit (200, 1600, (int) parameters.state.getProperty ("editorWidth", 360)); }

private:
    static Layout createLayout()
    {
        Layout layout;
        layout.add (makeGainParameter());
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{"mute", 1}, "mute", false));
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID{"editorFault", 1}, "editorFault", 0, 3, 0));
        return layout;
    }
};

class EditorView final : public juce::AudioProcessorEditor
{
public:
    explicit EditorView (EditorPlugin& p)
        : AudioProcessorEditor (p)
        , plugin (p)
        , gainAttachment (p.state(), "gain", gainSlider)
        , muteAttachment (p.state(), "mute", muteButton)
    {
        if (plugin.fault() == 1)
            writeThroughNull();

        gainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        addAndMakeVisible (gainSlider);
        muteButton.setButtonText ("mute");
        addAndMakeVisible (muteButton);
        setResizable (true, false);
        setResizeLimits (200, 120, 1600, 900);
        setSize (plugin.editorWidth(), 220);
        plugin.countEditor (1);
        ordinal = ++plugin.madeSoFar;
        constructed = true;
    }

    ~EditorView() override
    {
        plugin.countEditor (-1);
        if (plugin.fault() == 3 && ordinal > 1)
            writeThroughNull();
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a6f97), 0.0f, 0.0f,
            juce::Colour (0xff14213d), 0.0f, (float) getHeight(), false));
        g.fillAll();
        g.setColour (juce::Colours::white);
        g.drawText (JucePlugin_Name, getLocalBounds().removeFromTop (40), juce::Justification::centred);
    }

    void resized() override
    {
        if (plugin.fault() == 2 && constructed && getWidth() != plugin.editorWidth())
            writeThroughNull();
        auto area = getLocalBounds().reduced (16);
        area.removeFromTop (40);
        gainSlider.setBounds (area.removeFromTop (40));
        muteButton.setBounds (area.removeFromTop (30));
    }

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override
    {
        plugin.countWheel();
    }

private:
    EditorPlugin& plugin;
    int ordinal = 0;
    bool constructed = false; // the resize fault is one of a host's resizes, not of its own set-up
    juce::Slider gainSlider;
    juce::ToggleButton muteButton;
    juce::AudioProcessorValueTreeState::SliderAttachment gainAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment muteAttachment;
};

juce::AudioProcessorEditor* EditorPlugin::createEditor()
{
    return new EditorView (*this);
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EditorPlugin();
}
