// Prints what a host pays when it hands Quorvane a saved state (project load, preset change,
// undo in the DAW): the setStateInformation call itself and the call with the chain applied
// on the message thread, for an empty chain and for 16 gain plug-ins with non-default gains.
#include "processor/ChainDocument.h"
#include "processor/PluginProcessor.h"
#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

/** A state as the processor writes it, with every gain and bypass parameter moved away from
    its default, optionally with a gain plug-in in every slot. */
juce::MemoryBlock makeState (bool withPlugins, int seed)
{
    PluginProcessor source;
    source.prepareToPlay (rate, block);
    juce::Random random (seed);
    if (withPlugins)
        for (int slot = 0; slot < numTopLevelSlots; ++slot)
        {
            source.installPluginInstance ({ slot, -1, 0 }, benchsupport::loadGain (rate, block));
            source.getUnit ({ slot, -1, 0 }).gainDb.store ((float) juce::roundToInt (random.nextFloat() * 200.0f - 100.0f) / 10.0f);
        }
    for (auto* p : source.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    if (withPlugins)
        source.pushAllToParameters();
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

struct Figures
{
    double callMs, appliedMs;
};

/** Median time of parsing the document alone: the part no parameter handling can save. */
double parseMs (const juce::MemoryBlock& state)
{
    std::vector<double> times;
    for (int i = 0; i < 101; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        auto root = chaindoc::parseBinary (state.getData(), state.getSize());
        times.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element (times.begin(), times.begin() + 50, times.end());
    return times[50];
}

/** Median of the call alone and of the call with its chain applied, over runs that alternate
    between two states so that every run really changes the parameters. */
Figures measure (const juce::MemoryBlock& a, const juce::MemoryBlock& b, int runs, bool applyChain)
{
    PluginProcessor target;
    target.prepareToPlay (rate, block);
    std::vector<double> calls, totals;
    for (int i = 0; i < runs; ++i)
    {
        const auto& state = (i % 2 == 0) ? a : b;
        const auto start = std::chrono::steady_clock::now();
        target.setStateInformation (state.getData(), (int) state.getSize());
        const auto called = std::chrono::steady_clock::now();
        if (applyChain)
        {
            // Posted after the state, so it runs once the state has been applied.
            bool done = false;
            juce::MessageManager::callAsync ([&done] { done = true; });
            while (! done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        }
        const auto end = std::chrono::steady_clock::now();
        calls.push_back (std::chrono::duration<double, std::milli> (called - start).count());
        totals.push_back (std::chrono::duration<double, std::milli> (end - start).count());
    }
    const auto median = [] (std::vector<double>& v)
    {
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return { median (calls), applyChain ? median (totals) : 0.0 };
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto emptyA = makeState (false, 5);
    const auto emptyB = makeState (false, 6);
    const auto fullA = makeState (true, 5);
    const auto fullB = makeState (true, 6);

    std::printf ("state                 bytes   parse_ms  setState_ms  applied_ms\n");
    const auto empty = measure (emptyA, emptyB, 200, true);
    std::printf ("empty chain        %8zu   %8.3f  %11.3f  %10.3f\n", emptyA.getSize(), parseMs (emptyA), empty.callMs, empty.appliedMs);
    // The 16 plug-ins load asynchronously: only the call is timed.
    const auto full = measure (fullA, fullB, 40, false);
    std::printf ("16 gain plug-ins   %8zu   %8.3f  %11.3f  %10s\n", fullA.getSize(), parseMs (fullA), full.callMs, "-");
    return 0;
}
