// Prints how long the preset store takes to scan a library of 2,000 presets, each a real chain
// document of 16 gain plug-ins written by the processor, and how long the preset browser takes,
// per keystroke of a search typed letter by letter, to filter, lay its grid out and paint what
// is visible. Targets: scan below 1 s, each keystroke below 16 ms. Run it under a display
// (xvfb-run -a -s "-screen 0 1600x1200x24" quorvane_bench_presets).
#include "views/PluginEditorPresetView.h"
#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

double msSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}
} // namespace

int main()
{
    benchsupport::tolerateXErrors();
    juce::ScopedJuceInitialiser_GUI juce;

    const auto root = juce::File::createTempFile ("presetbench");
    root.createDirectory();
    ::setenv ("VELMOR_PRESET_DIR", root.getFullPathName().toRawUTF8(), 1);

    PluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    for (int slot = 0; slot < numTopLevelSlots; ++slot)
        if (! processor.installPluginInstance ({slot, -1, 0}, benchsupport::loadGain (rate, blockSize)))
        {
            std::printf ("the gain test plug-in did not load\n");
            return 1;
        }

    const auto model = root.getChildFile ("model.tmp");
    if (! processor.savePresetFile (model))
    {
        std::printf ("the chain could not be saved\n");
        return 1;
    }
    const char* folders[] = {"", "Voix/", "Batterie/", "Basse/", "Master/"};
    const char* words[] = {"Lead", "Chant", "Kick", "Snare", "Bus", "Mix", "Glue", "Air"};
    for (int i = 0; i < 2000; ++i)
    {
        const auto file = root.getChildFile (juce::String (folders[i % 5]) + words[i % 8] + " " + juce::String (i) + ".vlr");
        file.getParentDirectory().createDirectory();
        model.copyFileTo (file);
        file.setLastModificationTime (juce::Time (1700000000000 + (juce::int64) (i % 97) * 1000));
    }
    model.deleteFile();
    std::printf ("library: 2000 presets of %lld bytes (16 plug-ins each) in 5 folders\n", (long long) root.getChildFile ("Lead 0.vlr").getSize());

    double best = 1e9, worst = 0;
    for (int run = 0; run < 5; ++run)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const auto list = scanPresets (root);
        const double ms = msSince (t0);
        best = std::min (best, ms);
        worst = std::max (worst, ms);
        if (list.size() != 2000)
            std::printf ("scan found %d presets\n", (int) list.size());
    }
    std::printf ("scan (warm cache), 5 runs: best %.1f ms, worst %.1f ms  (target < 1000 ms)\n", best, worst);

    processor.uiW = 1400;
    processor.uiH = 900;
    auto editor = std::make_unique<PluginEditor> (processor);
    editor->setTab (PluginEditor::EditorTab::presets);
    auto& view = editor->getPresetView();

    const juce::String query = "chant vo";
    std::printf ("keystroke  visible  filter+layout+paint ms  (target < 16)\n");
    double slowest = 0;
    for (int n = 1; n <= query.length(); ++n)
    {
        view.searchField.setText (query.substring (0, n), false);
        const auto t0 = std::chrono::steady_clock::now();
        view.applyFilter();
        // What the message thread then paints: the page with the visible cards.
        auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
        const double ms = msSince (t0);
        slowest = std::max (slowest, ms);
        std::printf ("%-9s  %7d  %22.2f\n", ("\"" + query.substring (0, n) + "\"").toRawUTF8(), (int) view.visiblePositions.size(), ms);
    }
    std::printf ("slowest keystroke: %.2f ms\n", slowest);

    editor.reset();
    root.deleteRecursively();
    return 0;
}
