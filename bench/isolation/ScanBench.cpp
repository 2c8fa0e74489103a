// Scans a folder of 50 copies of the gain test plug-in through the out-of-process scanner, on a
// thread of its own as the plug-in manager does, while the message thread keeps a 5 ms timer
// running. Prints the total time and the longest gap between two timer calls (target: under
// 15 s in total, no gap above 50 ms).
#include "hosting/IsoScanner.h"
#include "hosting/PluginFolderScan.h"

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int numBundles = 50;

class GapTimer final : public juce::Timer
{
public:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0.0)
            longestGapMs = juce::jmax (longestGapMs, now - last);
        last = now;
    }
    double last = 0.0, longestGapMs = 0.0;
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    setenv ("VELMOR_ISOHOST", ISOHOST_PATH, 1);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorvane_scan_bench", {});
    folder.createDirectory();
    // A bundle's module is named after the bundle: each copy keeps the name, in a folder of its own.
    for (int i = 0; i < numBundles; ++i)
        if (! juce::File (QVTESTGAIN_BUNDLE).copyDirectoryTo (folder.getChildFile ("copy" + juce::String (i)).getChildFile ("QvTestGain.vst3")))
        {
            std::fprintf (stderr, "cannot copy the gain test plug-in\n");
            return 1;
        }

    juce::KnownPluginList list;
    list.setCustomScanner (std::make_unique<hx::IsoScanner>());
    juce::VST3PluginFormat format;

    GapTimer timer;
    timer.startTimer (5);

    std::atomic<bool> done{false};
    hx::FolderScanOutcome outcome;
    const double start = juce::Time::getMillisecondCounterHiRes();
    std::thread scan ([&]
    {
        outcome = hx::scanPluginFolders (list, format, juce::FileSearchPath (folder.getFullPathName()), {});
        done = true;
    });
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const double totalMs = juce::Time::getMillisecondCounterHiRes() - start;
    scan.join();
    timer.stopTimer();

    std::printf ("scanned %d bundles: %d found, %d failed\n", numBundles, outcome.numFound, outcome.failedFiles.size());
    std::printf ("total %.2f s (target < 15 s), %.1f ms per bundle\n", totalMs / 1000.0, totalMs / numBundles);
    std::printf ("longest message-thread gap %.1f ms (target < 50 ms)\n", timer.longestGapMs);

    folder.deleteRecursively();
    return outcome.numFound == numBundles ? 0 : 1;
}
