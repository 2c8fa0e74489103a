#pragma once

#include "processor/dsp/AutoGainLearner.h"
#include "processor/dsp/CrossfadeDelay.h"
#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/RackSplitter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

/** The chain's records. One fixed pool of stages is allocated with the processor and never
    moves, so the audio thread walks it without locks and every other part of the system
    addresses a hosted plug-in by three plain indices. */

constexpr int numStages = 104;
constexpr int numTopLevelSlots = 16;
constexpr int firstNestedStage = 16;
constexpr int firstBranchStage = 40;
constexpr int numParallelPools = 4;
constexpr int branchesPerPool = 16;
constexpr int maxRackBranches = 5;
constexpr int maxRackPositions = 8;
constexpr int multibandPositions = 5;
constexpr int unitsPerStage = 1 + maxRackBranches * maxRackPositions; // 41
constexpr int numEditorKeys = numStages * unitsPerStage;              // 4264
constexpr int numBranchLearners = numParallelPools * (branchesPerPool + 1);

/** Where a hosted plug-in sits. branch -1 is the stage's own unit (pos is then ignored). */
struct PluginLocation
{
    int stage = 0;
    int branch = -1;
    int pos = 0;

    bool operator== (const PluginLocation& o) const noexcept
    {
        return stage == o.stage && branch == o.branch && (branch < 0 || pos == o.pos);
    }
    bool operator!= (const PluginLocation& o) const noexcept { return ! operator== (o); }

    /** True when the indices address a unit of the pool. */
    bool isValid() const noexcept
    {
        return stage >= 0 && stage < numStages
            && (branch == -1 || (branch >= 0 && branch < maxRackBranches && pos >= 0 && pos < maxRackPositions));
    }
};

enum class StageType : int
{
    single = 0,
    multiband = 1,
    midSide = 2,
    simple = 3,
    parallel = 4
};

/** Last output samples of a unit or stage, so that the block after a skipped one can be
    joined without a step. */
struct JoinState
{
    float last[2] { 0.0f, 0.0f };
    bool pending = false;
};

// The flags are written by the message thread and read by every block of the rack.
struct ParallelBranchState
{
    std::atomic<bool> active { false }; // set last, once the branch stage is ready
    std::atomic<bool> mute { false };
    std::atomic<bool> solo { false };
    std::atomic<bool> invert { false };
    std::atomic<bool> learn { true };
    std::atomic<bool> learnSettled { false }; // audio writes, message reads
    std::atomic<bool> learnerResetPending { false }; // message raises, audio resets the learner
    std::atomic<float> vol { 0.0f };          // dB; Learn moves it
    std::atomic<float> pan { 0.0f };          // -1 left .. +1 right
};

/** One hosted-plug-in position. The busy word comes first: the audio thread takes it with
    one compare-and-swap and skips the unit for the block when it is taken. */
struct UnitRecord
{
    UnitRecord();
    ~UnitRecord();

    std::atomic<int32_t> busy { 0 };
    std::unique_ptr<juce::AudioPluginInstance> instance; // swapped only under busy
    juce::PluginDescription description;
    juce::AudioBuffer<float> channelBuffer;               // for plug-ins that are not 2 in / 2 out
    int numInputs = 2, numOutputs = 2;
    std::atomic<float> load { 0.0f };
    bool isolated = false;
    int notifiedIsolationState = 0;
    bool autoIsolateNoted = false;
    int latFix = -1;
    bool placeholder = false;
    bool placeholderAfterError = false;
    juce::PluginDescription keptDescription;
    juce::MemoryBlock keptState;
    // The installed plug-in's state as last saved for the host: newer than keptState, and
    // what moving a plug-in that can no longer be asked carries. Valid only while `instance`
    // is still `from`; installing a plug-in drops it.
    struct HostSavedState
    {
        const juce::AudioPluginInstance* from = nullptr; // compared, never dereferenced
        juce::MemoryBlock state;
    };
    std::optional<HostSavedState> hostSavedState;
    // The "state" text of a placeholder whose saved settings could not be read, exactly as it
    // came: written back in its place, so that saving never swaps those settings for the
    // plug-in's defaults. Installing a plug-in or clearing the position drops it.
    std::optional<juce::String> unreadableState;
    // What a load that will replace the installed plug-in brings, for as long as it runs: a
    // snapshot or save taken meanwhile records it, not the instance that is about to go.
    // Valid only while `loading` is set and `instance` is still replacingOver.
    bool replacing = false;
    juce::AudioPluginInstance* replacingOver = nullptr; // compared, never dereferenced
    juce::PluginDescription replacingDescription;
    juce::MemoryBlock replacingState;
    bool replacingIsolated = false;
    juce::String layoutNote;
    AutoGainLearner learner;
    std::atomic<float> gainDb { 0.0f };
    std::atomic<bool> hasPlugin { false };
    std::atomic<bool> loading { false };
    std::atomic<bool> bypass { false };
    std::atomic<bool> autoBypassed { false };
    std::atomic<bool> faulted { false };
    // A hardware fault abandoned a call inside the instance: whatever it held (its host
    // wrapper's locks included) stays held, so it is never called or deleted again.
    std::atomic<bool> wedged { false };
    int unitId = 0;
    int overruns = 0;
    // The processing time and samples of the overrun window being filled (audio thread).
    int64_t overrunWindowNanos = 0;
    int overrunWindowSamples = 0;
    std::atomic<bool> learnSettled { false };
    std::atomic<bool> learn { true };
    // Message writes, audio reads once a block: storing the index publishes the nested
    // stage that was set up before it.
    std::atomic<int> nestedStage { -1 };
    CrossfadeDelay dryDelay;
    int warmUp = 0;
    int seenResetCount = 0;
    float lastGain = 1.0f;
    JoinState join;
    float wet = 1.0f;

    JUCE_DECLARE_NON_COPYABLE (UnitRecord)
};

/** One stage of the pool: a single plug-in or a rack. */
struct alignas (32) StageRecord
{
    StageRecord();
    ~StageRecord();

    std::atomic<int> type { 0 }; // StageType; message writes, audio reads
    bool inUse = false;
    int depth = 0;
    int parent = -1;
    UnitRecord unit;
    UnitRecord units[maxRackBranches][maxRackPositions];
    std::atomic<int32_t> busy { 0 };
    std::unique_ptr<RackSplitter> splitter;
    std::unique_ptr<RackSplitter> retiredSplitter;
    bool swapFadeActive = false;
    bool swapDelaysPending = false; // the new splitter has not taken the old alignment delays yet
    int swapFadePos = 0;
    int swapFadeLength = 1;
    std::atomic<bool> retiredReleased { false };
    uint32_t retiredAtMs = 0;
    int bands = 3;
    std::atomic<float> crossoverHz[4] { { 200.0f }, { 2000.0f }, { 8000.0f }, { 14000.0f } };
    int firIndex = 1;
    int slopeIndex = 3;
    int phaseMode = 0;
    std::atomic<bool> splitterDirty { false };
    std::atomic<int> parallelPool{-1}; // read by the audio thread while a rack is cleared
    std::atomic<float> outGainDb { 0.0f };
    ParallelBranchState branches[branchesPerPool];
    juce::String branchNames[branchesPerPool];
    CrossfadeDelay branchDelays[branchesPerPool];
    float branchGainL[branchesPerPool] {};
    float branchGainR[branchesPerPool] {};
    float outGainLinear = 1.0f;
    CrossfadeDelay dryDelay;
    JoinState join;
    float wet = 1.0f;
    int warmUp = 0;
    LoudnessMeter inMeter, outMeter;
    std::atomic<bool> spectrumOn { false };
    std::vector<float> spectrumRing;
    std::atomic<uint64_t> spectrumWritePos { 0 };
    // Working storage of the rack page's input spectrum; the processor only initialises it.
    std::vector<float> spectrumFrame, spectrumMagnitudes;
    bool spectrumFrameValid = false, spectrumNeedsReset = true;
    std::atomic<int> latency { 0 };

    JUCE_DECLARE_NON_COPYABLE (StageRecord)
};

/** Key of a hosted plug-in's editor: stage * 41 + (0 for the own unit, else branch * 8 + pos + 1). */
constexpr int makeEditorKey (const PluginLocation& loc) noexcept
{
    return loc.stage * unitsPerStage + (loc.branch < 0 ? 0 : loc.branch * maxRackPositions + loc.pos + 1);
}

/** Unit id carried by incidents: stage << 16 | (branch + 1) << 8 | pos; own unit = stage << 16. */
constexpr int makeUnitId (const PluginLocation& loc) noexcept
{
    return loc.branch < 0 ? (loc.stage << 16) : ((loc.stage << 16) | ((loc.branch + 1) << 8) | loc.pos);
}

/** Decodes a unit id; false when it names no unit of the pool. */
bool decodeUnitId (int id, PluginLocation& out) noexcept;

/** Message-thread side of a busy word: one compare-and-swap, 20 more in a tight loop, then
    attempts separated by a yield. Hold it only around a pointer or buffer swap. */
void acquireBusyWord (std::atomic<int32_t>& word) noexcept;
void releaseBusyWord (std::atomic<int32_t>& word) noexcept;

/** [audio thread] One compare-and-swap from 0 to 1; false when the word is taken. */
inline bool tryAcquireBusyWord (std::atomic<int32_t>& word) noexcept
{
    int32_t expected = 0;
    return word.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

/** Gives back, when the scope ends, a busy word that tryAcquireBusyWord took. [audio thread] */
class BusyWordRelease
{
public:
    explicit BusyWordRelease (std::atomic<int32_t>& w) noexcept : word (w) {}
    ~BusyWordRelease() { releaseBusyWord (word); }

private:
    std::atomic<int32_t>& word;
    JUCE_DECLARE_NON_COPYABLE (BusyWordRelease)
};

/** Holds a busy word for the scope of a swap. [message thread] */
class ScopedBusyWord
{
public:
    explicit ScopedBusyWord (std::atomic<int32_t>& w) noexcept : word (w) { acquireBusyWord (word); }
    ~ScopedBusyWord() { releaseBusyWord (word); }

private:
    std::atomic<int32_t>& word;
    JUCE_DECLARE_NON_COPYABLE (ScopedBusyWord)
};

/** Calls fn (UnitRecord&, PluginLocation) for every unit of the pool in pool order: stages
    0..103, in each the own unit, then branches 0..4, positions 0..7. */
template <typename Stages, typename Fn>
void forEachUnit (Stages& stages, Fn&& fn)
{
    for (int s = 0; s < numStages; ++s)
    {
        fn (stages[s].unit, PluginLocation { s, -1, 0 });

        for (int b = 0; b < maxRackBranches; ++b)
            for (int p = 0; p < maxRackPositions; ++p)
                fn (stages[s].units[b][p], PluginLocation { s, b, p });
    }
}
