// Prints what a Quorvane instance costs in memory: 20 processors in one process, prepared at
// 48 kHz and 512 samples without an editor, with an empty chain, with 16 gain plug-ins and with
// one multiband rack holding a plug-in in each of its three bands. The hosted plug-ins' own
// memory is measured apart and taken off. Then it shows where one processor's memory sits.
#include "analysis/AnalysisEngine.h"
#include "processor/PluginProcessor.h"
#include "processor/dsp/LoudnessHistogram.h"

#include "bench/BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// Must be at least 2, because printInstances divides by instances - 1.
constexpr int instances = 20;
constexpr double mb = 1024.0 * 1024.0;

// Takes the second field of statm, which counts resident pages, and multiplies it by the page
// size: 1000 pages of 4096 bytes give 4,096,000 bytes. If the file can't be opened or parsed, the
// result is 0.
double residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

/** Returns freed heap pages to the system, so that resident figures follow what is held. */
double settledResidentBytes()
{
    malloc_trim (0);
    return residentBytes();
}

// Selects what build sets up. A new value needs a matching case in both build and pluginsIn.
enum class Chain
{
    empty,
    sixteenPlugins,
    multibandRack
};

// Must return the number of plug-ins that build installs for the same chain, since printInstances
// takes off this many times the cost of one plug-in. A mismatch would shift hosted memory into the
// processor's own figures.
int pluginsIn (Chain chain)
{
    return chain == Chain::sixteenPlugins ? numTopLevelSlots : chain == Chain::multibandRack ? 3 : 0;
}

void build (PluginProcessor& p, Chain chain)
{
    p.prepareToPlay (rate, blockSize);
    if (chain == Chain::sixteenPlugins)
        for (int slot = 0; slot < numTopLevelSlots; ++slot)
            p.installPluginInstance ({ slot, -1, 0 }, benchsupport::loadGain (rate, blockSize));
    if (chain == Chain::multibandRack)
    {
        // Slot 0 is made a multiband stage before the installs below, which address its bands 0 to
        // 2 by the second field of the location. The sixteen-plug-in chain passes -1 there
        // instead.
        p.setStageType (0, (int) StageType::multiband);
        for (int band = 0; band < 3; ++band)
            p.installPluginInstance ({ 0, band, 0 }, benchsupport::loadGain (rate, blockSize));
    }
}

/** Resident bytes of one gain plug-in loaded and prepared as the chain prepares it. */
double residentPerPlugin()
{
    // Resident memory grows in whole pages, so the cost is averaged over many instances instead of
    // being read from one.
    constexpr int count = 64;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    plugins.push_back (benchsupport::loadGain (rate, blockSize)); // the module's own mapping is paid once, not per instance
    const double before = settledResidentBytes();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < count; ++i)
    {
        plugins.push_back (benchsupport::loadGain (rate, blockSize));
        plugins.back()->setPlayConfigDetails (2, 2, rate, blockSize);
        plugins.back()->prepareToPlay (rate, blockSize);
        // One silent block is run because memory becomes resident only when it is first touched.
        // Buffers that a plug-in first uses while processing are then part of its cost.
        buffer.clear();
        plugins.back()->processBlock (buffer, midi);
    }
    // The vector still holds every instance while this is evaluated, so their memory is in the
    // reading. The instance loaded before the first reading is not part of count.
    return (settledResidentBytes() - before) / count;
}

// Keeps all processors alive together and splits the growth in two: the first instance also
// carries costs paid once per process, while the others show what each further one adds. With 100
// MB at the start, 112 after the first, 207 at the end and 2 hosted, it prints 10 for the first
// and 95 / 19 - 2 = 3 for each further one.
void printInstances (const char* name, Chain chain, double pluginBytes)
{
    std::vector<std::unique_ptr<PluginProcessor>> processors;
    const double start = settledResidentBytes();
    double afterFirst = start;
    for (int i = 0; i < instances; ++i)
    {
        processors.push_back (std::make_unique<PluginProcessor>());
        build (*processors.back(), chain);
        if (i == 0)
            afterFirst = settledResidentBytes();
    }
    const double end = settledResidentBytes();
    const double hosted = pluginsIn (chain) * pluginBytes;
    const double first = afterFirst - start - hosted;
    const double additional = (end - afterFirst) / (instances - 1) - hosted;
    std::printf ("%-28s %10.2f %13.2f %11.2f\n", name, first / mb, additional / mb, hosted / mb);
}

// All fields are in bytes. unitRecords and meters are printed as parts of the stage records, so
// main leaves them out of its sum to avoid counting them twice.
struct Breakdown
{
    double poolRecords = 0, unitRecords = 0, learners = 0, meters = 0, gates = 0, delays = 0, spectrum = 0,
           unitBuffers = 0, branchLearners = 0, analysis = 0;
};

// The channel count only tells whether the delay is in use; the size comes from the fixed number
// of ring channels. With a ring length of 4096 and, say, 2 ring channels, that is 4096 x 2 x 4 =
// 32768 bytes.
double delayBytes (const CrossfadeDelay& d)
{
    return d.getNumChannels() > 0 ? (double) d.getRingLength() * CrossfadeDelay::numRingChannels * sizeof (float) : 0.0;
}

double gateBytes (const LoudnessMeter& m)
{
    return m.hasGateCapacity() ? (double) sizeof (LoudnessHistogram) : 0.0;
}

// Covers only the histograms behind the learner's two meters; measure adds the size of the learner
// object itself.
double learnerHeapBytes (const AutoGainLearner& l)
{
    return gateBytes (l.getInputMeter()) + gateBytes (l.getOutputMeter());
}

// Works the figures out from object sizes and buffer lengths without asking the allocator, so they
// can be set against the heap growth that costOf reports.
Breakdown measure (PluginProcessor& p)
{
    Breakdown b;
    // Every stage is counted whether it is used or not, so this figure is the same for all chains.
    b.poolRecords = (double) sizeof (StageRecord) * numStages;
    auto* stages = p.getStages();
    forEachUnit (stages, [&] (UnitRecord& u, PluginLocation) {
        b.unitRecords += (double) sizeof (UnitRecord);
        // A unit without a learner adds nothing here.
        if (const auto* learner = u.getLearner())
        {
            b.learners += (double) sizeof (AutoGainLearner);
            b.gates += learnerHeapBytes (*learner);
        }
        b.delays += delayBytes (u.dryDelay);
        if (u.channelBuffer != nullptr)
            b.unitBuffers += (double) u.channelBuffer->getNumChannels() * u.channelBuffer->getNumSamples() * sizeof (float);
    });
    for (int s = 0; s < numStages; ++s)
    {
        auto& st = stages[s];
        b.meters += 2.0 * sizeof (LoudnessMeter);
        b.gates += gateBytes (st.inMeter) + gateBytes (st.outMeter);
        b.delays += delayBytes (st.dryDelay);
        for (auto& d : st.branchDelays)
            b.delays += delayBytes (d);
        // Capacity is used instead of size because it is what the containers hold allocated, even
        // when they are partly filled.
        b.spectrum += (double) (st.spectrumRing.capacity() + st.spectrumFrame.capacity() + st.spectrumMagnitudes.capacity()) * sizeof (float);
    }
    b.meters += 2.0 * sizeof (LoudnessMeter) + gateBytes (p.inputMeter) + gateBytes (p.outputMeter);
    b.branchLearners = (double) numBranchLearners * sizeof (AutoGainLearner);
    // The two capture rings count only once the analysis engine has been prepared, which
    // printBreakdown does on request.
    if (p.analysisEngine.isPrepared())
        b.analysis = 2.0 * AnalysisEngine::ringSize * sizeof (float);
    return b;
}

/** Heap bytes in use and resident bytes that one processor adds, built by make. */
template <typename Make>
std::pair<double, double> costOf (Make&& make)
{
    malloc_trim (0);
    // uordblks covers blocks in use inside the heap arena and hblkhd those that malloc maps
    // separately, as it does for large buffers. Leaving out either would miss part of the cost.
    const auto heapBefore = (double) mallinfo2().uordblks + (double) mallinfo2().hblkhd;
    const double residentBefore = residentBytes();
    // The object must stay alive until the return value has been computed; otherwise its memory
    // would be freed before the second readings.
    auto held = make();
    malloc_trim (0);
    const auto heapAfter = (double) mallinfo2().uordblks + (double) mallinfo2().hblkhd;
    return { heapAfter - heapBefore, residentBytes() - residentBefore };
}

void printBreakdown (const char* name, Chain chain, bool analysis)
{
    PluginProcessor p;
    build (p, chain);
    // Has to come before measure, which checks whether the engine is prepared.
    if (analysis)
        p.analysisEngine.prepare();
    const auto b = measure (p);
    std::printf ("\n%s%s\n", name, analysis ? ", analysis prepared" : "");
    std::printf ("  stage records (sizeof %zu x %d)      %8.2f MB\n", sizeof (StageRecord), numStages, b.poolRecords / mb);
    std::printf ("    of which unit records (sizeof %zu)  %8.2f MB\n", sizeof (UnitRecord), b.unitRecords / mb);
    std::printf ("    of which stage meters               %8.2f MB\n", b.meters / mb);
    std::printf ("  unit learners (sizeof %zu)           %8.2f MB\n", sizeof (AutoGainLearner), b.learners / mb);
    std::printf ("  branch learners                      %8.2f MB\n", b.branchLearners / mb);
    std::printf ("  learning gates (histograms)          %8.2f MB\n", b.gates / mb);
    std::printf ("  delay lines                          %8.2f MB\n", b.delays / mb);
    std::printf ("  unit channel buffers                 %8.2f MB\n", b.unitBuffers / mb);
    std::printf ("  rack spectrum rings                  %8.2f MB\n", b.spectrum / mb);
    std::printf ("  analysis capture rings               %8.2f MB\n", b.analysis / mb);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    // Measured first, because each printInstances call below needs it to take the hosted plug-ins
    // off.
    const double pluginBytes = residentPerPlugin();
    std::printf ("resident MB per instance, %d instances at %.0f Hz / %d samples, no editor\n", instances, rate, blockSize);
    std::printf ("one gain plug-in alone: %.2f MB (taken off below)\n", pluginBytes / mb);
    std::printf ("%-28s %10s %13s %11s\n", "chain", "first", "each_further", "hosted");
    printInstances ("empty", Chain::empty, pluginBytes);
    printInstances ("16 gain plug-ins", Chain::sixteenPlugins, pluginBytes);
    printInstances ("multiband rack, 3 bands", Chain::multibandRack, pluginBytes);

    // The parameter tree needs a processor as its owner, so a bare one with stub overrides is
    // used. Nearly all of its heap growth then comes from the tree and its parameters.
    const auto params = costOf ([] {
        struct Holder : juce::AudioProcessor
        {
            Holder() : tree (*this, nullptr, "STATE", createParameterLayout()) {}
            const juce::String getName() const override { return {}; }
            void prepareToPlay (double, int) override {}
            void releaseResources() override {}
            void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
            double getTailLengthSeconds() const override { return 0.0; }
            bool acceptsMidi() const override { return false; }
            bool producesMidi() const override { return false; }
            juce::AudioProcessorEditor* createEditor() override { return nullptr; }
            bool hasEditor() const override { return false; }
            int getNumPrograms() override { return 1; }
            int getCurrentProgram() override { return 0; }
            void setCurrentProgram (int) override {}
            const juce::String getProgramName (int) override { return "-"; }
            void changeProgramName (int, const juce::String&) override {}
            void getStateInformation (juce::MemoryBlock&) override {}
            void setStateInformation (const void*, int) override {}
            juce::AudioProcessorValueTreeState tree;
        };
        return std::make_unique<Holder>();
    });
    // Building is part of the measured call, so the buffers allocated by preparing count as well
    // as the object.
    const auto whole = costOf ([] {
        auto p = std::make_unique<PluginProcessor>();
        build (*p, Chain::empty);
        return p;
    });
    std::printf ("\none empty processor: heap %.2f MB, resident %.2f MB; its parameters alone: heap %.2f MB\n",
        whole.first / mb, whole.second / mb, params.first / mb);
    {
        PluginProcessor p;
        build (p, Chain::empty);
        const auto b = measure (p);
        // The remainder printed below is the whole minus this sum and the parameters: 12 MB in all
        // with 9 listed and 1 for parameters leaves 2.
        const double listed = b.poolRecords + b.learners + b.branchLearners + b.gates + b.delays + b.unitBuffers + b.spectrum + b.analysis;
        std::printf ("of which the parts listed below %.2f MB, parameters %.2f MB, the rest (the processor's own bypass and test\n"
                     "delay lines, scratch buffers and meters, lists and settings) %.2f MB\n",
            listed / mb, params.first / mb, (whole.first - listed - params.first) / mb);
    }

    {
        PluginProcessor p;
        build (p, Chain::empty);
        const auto heapNow = [] { malloc_trim (0); return (double) mallinfo2().uordblks + (double) mallinfo2().hblkhd; };
        // Both printed differences are taken against this reading. The second is read after
        // release, so a value near zero means that the capture memory was given back.
        const double before = heapNow();
        p.analysisEngine.prepare();
        const double prepared = heapNow();
        p.analysisEngine.release();
        std::printf ("analysis shown: heap +%.2f MB; closed again: +%.2f MB\n", (prepared - before) / mb, (heapNow() - before) / mb);
    }

    printBreakdown ("empty chain", Chain::empty, false);
    printBreakdown ("16 gain plug-ins", Chain::sixteenPlugins, false);
    printBreakdown ("multiband rack, 3 bands", Chain::multibandRack, false);
    // Repeats the empty chain with analysis prepared, so it can be compared line by line with the
    // first breakdown.
    printBreakdown ("empty chain", Chain::empty, true);
    return 0;
}
