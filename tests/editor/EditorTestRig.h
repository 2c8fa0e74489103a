#pragma once

#include "editor/PluginEditor.h"
#include "support/MessagePump.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

/** A live processor with an editor of a chosen size, test plug-ins put straight into units,
    and an optional audio thread that plays a sine through the chain. */
namespace editortest
{
constexpr double rigRate = 48000.0;
constexpr int rigBlock = 512;

class EditorRig : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (rigRate, rigBlock); }

    void TearDown() override
    {
        stopAudio();
        editor.reset();
        processor.releaseResources();
    }

    PluginEditor& openEditor (int w, int h)
    {
        processor.uiW = w;
        processor.uiH = h;
        editor = std::make_unique<PluginEditor> (processor);
        return *editor;
    }

    void install (const char* bundle, int slot)
    {
        juce::String error;
        auto plugin = testsupport::PluginHost::load (bundle, error, rigRate, rigBlock, false);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (processor.installPluginInstance ({slot, -1, 0}, std::move (plugin)));
    }

    /** Runs blocks of a stereo sine of the given peak (dBFS) through the processor. */
    void playSine (float peakDb, double seconds)
    {
        juce::AudioBuffer<float> buffer (2, rigBlock);
        juce::MidiBuffer midi;
        const float amplitude = juce::Decibels::decibelsToGain (peakDb);
        const int blocks = (int) (seconds * rigRate / rigBlock);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < rigBlock; ++i)
            {
                const float v = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) phase++ / rigRate);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
        }
    }

    /** Plays a quiet sine on its own thread, as a host's audio thread would. */
    void startAudio()
    {
        audioRunning = true;
        audio = std::thread ([this]
            {
            juce::AudioBuffer<float> buffer (2, rigBlock);
            juce::MidiBuffer midi;
            int64_t n = 0;
            while (audioRunning.load())
            {
                for (int i = 0; i < rigBlock; ++i)
                {
                    const float v = 0.1f * (float) std::sin (0.13 * (double) n++);
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                }
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            } });
    }

    void stopAudio()
    {
        audioRunning = false;
        if (audio.joinable())
            audio.join();
    }

    static juce::Rectangle<int> rectOf (juce::Rectangle<float> r) { return r.toNearestInt(); }

    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;
    std::atomic<bool> audioRunning{false};
    std::thread audio;
    int64_t phase = 0;
};

inline void click (juce::Button& b)
{
    b.triggerClick();
    testsupport::pumpMessages (30);
}

/** Runs the editor until every editor its cards show has faded in. */
inline bool settleFades (PluginEditor& ed)
{
    return testsupport::pumpUntil ([&ed]
        {
            for (int i = 0; i < numTopLevelSlots; ++i)
                if (ed.getCard (i).isHostedEditorShown() && ed.getHostedEditorFade (i) < 1.0f)
                    return false;
            return true; },
        3000);
}
} // namespace editortest
