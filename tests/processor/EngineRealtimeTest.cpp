#include "common/platform/FaultGuard.h"
#include "processor/PluginProcessor.h"
#include "support/AllocationGuard.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using testsupport::AllocationGuard;
using testsupport::PluginHost;

namespace
{
struct RealtimeCase
{
    double rate;
    int preparedBlock;
    int blockSize;
};

void PrintTo (const RealtimeCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, blocks of " << c.blockSize << " prepared for " << c.preparedBlock;
}

class EngineRealtime : public ::testing::TestWithParam<RealtimeCase>
{
};
} // namespace

// The audio thread never allocates, whatever the chain does: gains and bypasses moving,
// Learn, meter modes, a block skipped because the message thread held a unit, a global
// bypass fade and a hosted plug-in that crashes.
TEST_P (EngineRealtime, ProcessBlockNeverAllocates)
{
    const auto c = GetParam();
    PluginProcessor processor;
    processor.prepareToPlay (c.rate, c.preparedBlock);

    auto install = [&] (const char* bundle, PluginLocation loc) {
        juce::String error;
        auto plugin = PluginHost::load (bundle, error, c.rate, c.preparedBlock, false);
        EXPECT_NE (plugin, nullptr) << error;
        auto* raw = plugin.get();
        EXPECT_TRUE (processor.installPluginInstance (loc, std::move (plugin)));
        return raw;
    };
    install (QVTESTGAIN_BUNDLE, { 0, -1, 0 });
    install (QVTESTLATENCY_BUNDLE, { 1, -1, 0 });
    install (QVTESTMONO_BUNDLE, { 2, -1, 0 });
    auto* crasher = install (QVTESTCRASH_BUNDLE, { 3, -1, 0 });

    // The test plug-ins' JUCE wrapper allocates inside its own processing; only ours counts.
    AllocationGuard::ignoreModulesNamed ("/QvTest");

    auto& tree = processor.getParameterTree();
    auto set = [&] (const char* id, float normalised) { tree.getParameter (id)->setValueNotifyingHost (normalised); };

    auto signal = PluginHost::makeSine (2, c.blockSize, 997.0, c.rate, 0.3f);
    juce::MidiBuffer midi;

    int64_t allocations = 0;
    for (int step = 0; step < 40; ++step)
    {
        // Message-thread work between blocks, outside the count.
        switch (step)
        {
            case 2: set ("slot1_gain", 0.3f); break;
            case 5: set ("slot2_bypass", 1.0f); break;
            case 8: set ("learn", 1.0f); break;
            case 11: set ("measure", 0.5f); break;
            case 14: set ("measure", 1.0f); break;
            case 17: set ("global_bypass", 1.0f); break;
            case 20: set ("global_bypass", 0.0f); break;
            case 23: PluginHost::setParameter (*crasher, "crash", 1.0f); break;
            case 26: set ("slot2_bypass", 0.0f); break;
            case 29: set ("learn", 0.0f); break;
            default: break;
        }

        const bool holdUnit = step == 32;
        if (holdUnit)
            acquireBusyWord (processor.getUnit ({ 0, -1, 0 }).busy);

        {
            AllocationGuard guard;
            processor.processBlock (signal, midi);
            allocations += guard.getCount();
        }

        if (holdUnit)
            releaseBusyWord (processor.getUnit ({ 0, -1, 0 }).busy);
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (processor.getUnit ({ 3, -1, 0 }).faulted.load());
    EXPECT_EQ (processor.skippedBlocks.load(), 1);
    processor.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, EngineRealtime, ::testing::Values (
    RealtimeCase { 44100.0, 512, 512 },
    RealtimeCase { 48000.0, 512, 1 },
    RealtimeCase { 48000.0, 64, 63 },
    RealtimeCase { 96000.0, 4096, 4096 }));

// Positions that never held a plug-in carry no meters or Learn state; the first plug-in to
// arrive at one, by a load into a new slot, into a new rack's band or by a swap, finds them
// made on the message thread, so that the audio thread, learning in LUFS, never allocates and
// meters it from its first block there.
TEST (EngineRealtimeNewPositions, APlugInArrivingWhereNoneEverWasIsMeteredWithoutAllocating)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    PluginProcessor processor;
    processor.prepareToPlay (rate, block);

    auto& tree = processor.getParameterTree();
    tree.getParameter ("learn")->setValueNotifyingHost (1.0f);
    tree.getParameter ("measure")->setValueNotifyingHost (0.5f);

    auto signal = PluginHost::makeSine (2, block, 997.0, rate, 0.3f);
    juce::MidiBuffer midi;
    auto play = [&] {
        int64_t allocations = 0;
        for (int i = 0; i < 8; ++i)
        {
            AllocationGuard guard;
            processor.processBlock (signal, midi);
            allocations += guard.getCount();
        }
        return allocations;
    };
    auto install = [&] (PluginLocation loc) {
        juce::String error;
        auto plugin = PluginHost::load (QVTESTGAIN_BUNDLE, error, rate, block, false);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (processor.installPluginInstance (loc, std::move (plugin)));
        AllocationGuard::ignoreModulesNamed ("/QvTest"); // once mapped: only our allocations count
    };
    auto outputLevel = [&] (PluginLocation loc) {
        const auto* learner = processor.getUnit (loc).getLearner();
        return learner == nullptr ? LoudnessMeter::silenceDb : learner->getOutputMeter().rmsDb.load();
    };

    const PluginLocation slot { 5, -1, 0 }, band { 6, 2, 0 }, swappedTo { 6, 1, 3 };
    for (const auto& loc : { slot, band, swappedTo })
        EXPECT_EQ (processor.getUnit (loc).getLearner(), nullptr);
    EXPECT_EQ (play(), 0);

    install (slot);
    EXPECT_EQ (play(), 0);
    EXPECT_GT (outputLevel (slot), -40.0f);

    processor.setStageType (6, (int) StageType::multiband);
    install (band);
    EXPECT_EQ (play(), 0);
    EXPECT_GT (outputLevel (band), -60.0f);

    ASSERT_TRUE (processor.swapLocations (band, swappedTo));
    EXPECT_EQ (play(), 0);
    EXPECT_GT (outputLevel (swappedTo), -60.0f);

    const auto* learner = processor.getUnit (swappedTo).getLearner();
    ASSERT_NE (learner, nullptr);
    EXPECT_TRUE (learner->getInputMeter().hasGateCapacity());
    EXPECT_TRUE (learner->getOutputMeter().hasGateCapacity());
    EXPECT_EQ (processor.getUnit ({ 7, -1, 0 }).getLearner(), nullptr);
    processor.releaseResources();
}

// A parallel rack made while the chain plays learns its branches and its output in LUFS: the
// learners of the pool it takes get their gates then, not only those in use at the last prepare.
TEST (EngineRealtimeNewPositions, AParallelRackMadeAfterPreparingHasGatedBranchLearners)
{
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (processor.getBranchLearner (0).getInputMeter().hasGateCapacity()); // no rack yet, no gates

    processor.setStageType (2, (int) StageType::parallel);
    const int pool = processor.getStages()[2].parallelPool;
    ASSERT_GE (pool, 0);
    for (int i = 0; i <= branchesPerPool; ++i)
    {
        const auto& learner = processor.getBranchLearner ((branchesPerPool + 1) * pool + i);
        EXPECT_TRUE (learner.getInputMeter().hasGateCapacity() && learner.getOutputMeter().hasGateCapacity()) << "learner " << i;
    }
}

// A host's audio thread is known only at its first block, and that block, the first its
// plug-ins play too, is real time as well: whatever the fault guard sets up for the thread
// there (its alternate signal stack) was mapped beforehand, and nothing is allocated, by us,
// by JUCE's hosting wrapper or by the C library for us.
TEST (EngineRealtimeFirstBlock, TheFirstBlockOfANewAudioThreadNeitherAllocatesNorMaps)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    PluginProcessor processor;
    processor.prepareToPlay (rate, block);

    for (int slot = 0; slot < 3; ++slot)
    {
        juce::String error;
        auto plugin = PluginHost::load (slot == 1 ? QVTESTCRASH_BUNDLE : QVTESTGAIN_BUNDLE, error, rate, block, false);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (processor.installPluginInstance ({slot, -1, 0}, std::move (plugin)));
    }
    AllocationGuard::ignoreModulesNamed ("/QvTest");

    auto signal = PluginHost::makeSine (2, block, 997.0, rate, 0.3f);
    juce::MidiBuffer midi;

    int64_t allocations = -1, cLibraryAllocations = -1;
    uint64_t stacksMapped = 0;
    bool hasAlternateStack = false;
    std::atomic<bool> blockPlayed { false }, mayEnd { false };

    std::thread audio ([&]
        {
        const auto mappedBefore = platform::FaultGuard::getStacksMapped();
        {
            AllocationGuard guard;
            processor.processBlock (signal, midi);
            allocations = guard.getCount();
            cLibraryAllocations = guard.getCLibraryCount();
        }
        stacksMapped = platform::FaultGuard::getStacksMapped() - mappedBefore;
        stack_t current {};
        hasAlternateStack = sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
        blockPlayed = true;
        while (! mayEnd) // an ended thread would give its stack back
            std::this_thread::yield(); });

    while (! blockPlayed)
        std::this_thread::yield();

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (cLibraryAllocations, 0);
    EXPECT_EQ (stacksMapped, 0u);
    EXPECT_TRUE (hasAlternateStack); // taken from the ones mapped ahead

    // The timer maps the next one for the next new thread.
    const auto mappedBefore = platform::FaultGuard::getStacksMapped();
    processor.onTimerTick();
    EXPECT_GT (platform::FaultGuard::getStacksMapped(), mappedBefore);
    mayEnd = true;
    audio.join();
    processor.releaseResources();
}
