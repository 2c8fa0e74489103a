/*
 * Runs one audio block in place through a tree of racks. processStage decides whether the block is
 * left alone, passed dry, faded or fully processed; processRack then splits it, runs each part
 * through processPositions and adds the parts up again. A position may link to another stage, so
 * the calls recurse, with a BlockContext carrying the learn switch down and the learn results back
 * up. The delayed dry signal that processStage writes to depthScratch is read again by processRack
 * as its reference, so that copy has to be made first.
 */
#include "processor/PluginProcessor.h"

#include "processor/SignalUtilities.h"
#include "processor/dsp/MidSide.h"

#include <cmath>
#include <utility>

// Rack stages on the audio thread: the stage as a whole (busy word, latency-compensated
// bypass, warm-up), the split into bands or branches, their positions, alignment and the
// recombination. Nothing here allocates or waits.

namespace
{
constexpr float halfPi = 1.57079632679f;

/** A two-channel view of the first n samples of a buffer, built on the stack. */
struct StereoView
{
    float* channels[2];
    StereoView (juce::AudioBuffer<float>& b) noexcept : channels { b.getWritePointer (0), b.getWritePointer (1) } {}
    float* const* get() noexcept { return channels; }
};
} // namespace

void PluginProcessor::processUnitJoined (UnitRecord& u, bool bypass, float* const* ch, int n, BlockContext& ctx) noexcept
{
    const auto skipsBefore = skippedBlocks.load (std::memory_order_relaxed);
    processUnit (u, bypass || u.autoBypassed.load(), ch, n, ctx);
    smoothSkipJoin (ch, 2, n, u.join, skippedBlocks.load (std::memory_order_relaxed) != skipsBefore);
}

// The skip counter is shared by the whole processor, so a unit skipped deep inside the rack also
// marks this stage's block as skipped. Relaxed loads are enough for a before-and-after test, since
// a thread always sees its own increments.
void PluginProcessor::processStageJoined (int stageIndex, bool bypass, float* const* ch, int n, BlockContext& ctx) noexcept
{
    const auto skipsBefore = skippedBlocks.load (std::memory_order_relaxed);
    processStage (stageIndex, bypass, ch, n, ctx);
    smoothSkipJoin (ch, 2, n, stages[stageIndex].join, skippedBlocks.load (std::memory_order_relaxed) != skipsBefore);
}

// A rack whose position does not learn runs on a copy of the context with learning off. Whatever
// the copy gathers in allSettled or anyReady is dropped; only processedAny is merged back.
void PluginProcessor::processNestedStage (int stageIndex, bool bypass, bool positionLearns, float* const* ch, int n, BlockContext& ctx) noexcept
{
    if (positionLearns || ! ctx.learnOn)
    {
        processStageJoined (stageIndex, bypass, ch, n, ctx);
        return;
    }

    auto copy = ctx;
    copy.learnOn = false;
    const auto skipsBefore = skippedBlocks.load (std::memory_order_relaxed);
    processStage (stageIndex, bypass, ch, n, copy);
    smoothSkipJoin (ch, 2, n, stages[stageIndex].join, skippedBlocks.load (std::memory_order_relaxed) != skipsBefore);
    ctx.processedAny = ctx.processedAny || copy.processedAny;
}

// Positions run in series on the same buffer, so position 1 receives what position 0 put out. A
// linked stage takes precedence over a plug-in: if the link is out of range or its stage is
// already single again, the signal passes unchanged.
void PluginProcessor::processPositions (StageRecord& st, int branch, int numPositions, float* const* ch, int n, BlockContext& ctx) noexcept
{
    for (int p = 0; p < numPositions; ++p)
    {
        auto& u = st.units[branch][p];
        // Read once: the message thread may unlink the rack while this block runs.
        const int nested = u.nestedStage;
        if (nested >= 0)
        {
            if (nested < numStages && stages[nested].type != (int) StageType::single)
                processNestedStage (nested, u.bypass.load(), u.learn.load(), ch, n, ctx);
        }
        else if (u.hasPlugin.load()) // the instance pointer itself is read only under the unit's word
        {
            processUnitJoined (u, u.bypass.load(), ch, n, ctx);
        }
        else
        {
            processUnit (u, true, ch, n, ctx); // empty: keeps its gain ready for a later plug-in
        }
    }
}

void PluginProcessor::processStage (int stageIndex, bool bypass, float* const* ch, int n, BlockContext& ctx) noexcept
{
    auto& st = stages[stageIndex];

    // A try and not a wait: if another thread holds the word, the input goes out untouched and the
    // raised skip count lets processStageJoined smooth the seam.
    if (! tryAcquireBusyWord (st.busy))
    {
        countSkippedBlock();
        return;
    }

    const BusyWordRelease release (st.busy);

    auto* splitter = st.splitter.get();
    if (splitter == nullptr || splitter->getCapacity() < n || splitter->getStageType() != st.type)
        return;

    // Depths 0 to 2 have a buffer each, so a nested stage one level deeper does not overwrite the
    // dry copy its parent still needs after processRack.
    auto& scratch = depthScratch[juce::jlimit (0, 2, st.depth)];
    const bool scratchFits = scratch.getNumSamples() >= n && scratch.getNumChannels() >= 2;
    const auto [oldWet, newWet, compensating, dry, fading] = stepBypassFade (st.wet, st.warmUp, bypass, st.dryDelay.getTargetDelay(), scratchFits, ctx.rampStep);

    if (dry && ! compensating)
        return;

    StereoView dryView (scratch);
    auto* const* dryCh = dryView.get();
    if (dry || compensating || fading)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (dryCh[c], ch[c], n);
        // Fed on fully wet blocks too, so the line already holds the right past when a bypass
        // begins: with a delay of 512, the first dry sample is the input from 512 samples earlier.
        if (compensating)
            st.dryDelay.process (dryCh, 2, n);
    }

    if (dry)
    {
        // Warm-up after a bypass: the rack runs with learning off and its output is replaced by
        // the dry signal below, so plug-ins and delays fill before they are heard. A warmUp of
        // 1000 with blocks of 512 goes to 488, then -24, which ends the silent runs after two
        // blocks.
        if (! bypass && st.warmUp > 0)
        {
            auto silent = ctx;
            silent.learnOn = false;
            processRack (st, *splitter, ch, n, silent);
            st.warmUp -= n;
        }
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (ch[c], dryCh[c], n);
        return;
    }

    processRack (st, *splitter, ch, n, ctx);

    if (fading)
        crossfadeDryWet (ch, dryCh, n, oldWet, newWet);
}

void PluginProcessor::processRack (StageRecord& st, RackSplitter& splitter, float* const* ch, int n, BlockContext& ctx) noexcept
{
    splitter.inUse.store (true, std::memory_order_relaxed);
    // The splitter's type, which processStage checked against the stage's: the stage's own
    // field may change under this block when the message thread clears the stage.
    const int type = splitter.getStageType();

    // The rack page's input spectrum reads a stereo input only.
    if (! monoBlock && st.spectrumOn.load (std::memory_order_acquire) && st.spectrumRing.size() == 16384)
    {
        // The position counts up without wrapping and the mask folds it into the ring, which works
        // because 16384 is a power of two: 16386 lands in slot 2. The release store after the loop
        // lets a reader that acquires the position also see the samples.
        auto pos = st.spectrumWritePos.load (std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
            st.spectrumRing[(size_t) ((pos + (uint64_t) i) & 16383)] = (ch[0][i] + ch[1][i]) * 0.5f;
        st.spectrumWritePos.store (pos + (uint64_t) n, std::memory_order_release);
    }

    auto& scratch = depthScratch[juce::jlimit (0, 2, st.depth)];
    // A latent rack puts out late audio, so its input is metered and learned from the equally
    // delayed dry copy. Without latency the reference is ch itself, valid only until the
    // recombination overwrites it.
    const bool delayedReference = st.dryDelay.getTargetDelay() > 0 && scratch.getNumSamples() >= n;
    StereoView scratchView (scratch);
    const float* const* reference = delayedReference ? scratchView.get() : ch;
    st.inMeter.process (reference, 2, n, LoudnessMeter::displayOnly);

    if (type == (int) StageType::parallel)
    {
        processParallelRack (st, splitter, reference, ch, n, ctx);
        st.outMeter.process (ch, 2, n, LoudnessMeter::displayOnly);
        return;
    }

    int numBands = 1;
    RackSplitter* draining = nullptr; // an old splitter whose surplus bands still play out
    if (type == (int) StageType::multiband)
    {
        numBands = splitter.getBandCount();
        splitter.splitIntoBands (ch, 2, n);

        // During a splitter swap both splitters take the same input and the new bands fade over
        // from the old ones. With a fade length of 1024 and blocks of 512 the swap ends after two
        // blocks. A missing or too small old splitter ends it at once.
        if (st.swapFadeActive)
        {
            auto* previous = st.retiredSplitter.get();
            if (previous != nullptr && previous->getCapacity() >= n)
            {
                // The new splitter's alignment delays start where the old ones stand, or a
                // band behind a latent neighbour would fall silent for that latency. They take
                // the old rings over rather than copy them: a few pointers, not megabytes.
                if (std::exchange (st.swapDelaysPending, false))
                    for (int b = 0; b < juce::jmin (numBands, previous->getBandCount()); ++b)
                        splitter.getBandDelay (b).takeOver (previous->getBandDelay (b));
                previous->splitIntoBands (ch, 2, n);
                splitter.crossfadeFrom (*previous, st.swapFadePos, st.swapFadeLength, n);
                st.swapFadePos += n;

                // With fewer bands, the new last band takes over the old surplus bands' input,
                // but what their alignment delays already hold must still come out.
                if (previous->getBandCount() > numBands)
                {
                    draining = previous;
                    for (int m = numBands; m < previous->getBandCount(); ++m)
                    {
                        // Feeding silence through a surplus band's delay leaves the held audio in
                        // its buffer, to be added to the sum below. Going from 4 bands to 2, this
                        // covers bands 2 and 3.
                        auto& held = previous->getBandBuffer (m);
                        held.clear (0, n);
                        StereoView view (held);
                        previous->getBandDelay (m).process (view.get(), 2, n);
                    }
                }
            }
            else
            {
                st.swapFadePos = st.swapFadeLength;
            }

            if (st.swapFadePos >= st.swapFadeLength)
            {
                // The old splitter may still be read through draining further down, so it has to
                // live until this stage's busy word is released.
                st.swapFadeActive = false;
                st.retiredReleased.store (true);
            }
        }
    }
    else if (type == (int) StageType::midSide)
    {
        numBands = 2;
        auto& mid = splitter.getBandBuffer (0);
        auto& side = splitter.getBandBuffer (1);
        encodeMidSide (ch[0], ch[1], mid.getWritePointer (0), side.getWritePointer (0), n);
        juce::FloatVectorOperations::copy (mid.getWritePointer (1), mid.getReadPointer (0), n);
        juce::FloatVectorOperations::copy (side.getWritePointer (1), side.getReadPointer (0), n);
    }
    else
    {
        auto& band = splitter.getBandBuffer (0);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (band.getWritePointer (c), ch[c], n);
    }

    const int positions = type == (int) StageType::multiband ? multibandPositions : maxRackPositions;
    for (int b = 0; b < numBands; ++b)
    {
        StereoView band (splitter.getBandBuffer (b));
        processPositions (st, b, positions, band.get(), n, ctx);
        // The delay comes after the plug-ins: bands with latencies of 0 and 512 samples line up in
        // the sum only if the first one waits 512.
        splitter.getBandDelay (b).process (band.get(), 2, n);
    }

    if (type == (int) StageType::multiband)
    {
        for (int c = 0; c < 2; ++c)
        {
            juce::FloatVectorOperations::copy (ch[c], splitter.getBandBuffer (0).getReadPointer (c), n);
            for (int b = 1; b < numBands; ++b)
                juce::FloatVectorOperations::add (ch[c], splitter.getBandBuffer (b).getReadPointer (c), n);
            if (draining != nullptr)
                for (int m = numBands; m < draining->getBandCount(); ++m)
                    juce::FloatVectorOperations::add (ch[c], draining->getBandBuffer (m).getReadPointer (c), n);
        }
    }
    else if (type == (int) StageType::midSide)
    {
        auto& mid = splitter.getBandBuffer (0);
        auto& side = splitter.getBandBuffer (1);
        decodeMidSide (mid.getReadPointer (0), mid.getReadPointer (1), side.getReadPointer (0), side.getReadPointer (1), ch[0], ch[1], n);
    }
    else
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (ch[c], splitter.getBandBuffer (0).getReadPointer (c), n);
    }

    st.outMeter.process (ch, 2, n, LoudnessMeter::displayOnly);
}

// Each active branch starts from ch, so ch has to stay the untouched input until the last loop
// writes the mix; the branches gather in the sum buffer meanwhile.
void PluginProcessor::processParallelRack (StageRecord& st, RackSplitter& splitter, const float* const* reference, float* const* ch, int n, BlockContext& ctx) noexcept
{
    // Only pools 0..3 have branch stages and learners: anything else passes unchanged. Read
    // once: clearing the rack sets it to -1 while this block runs.
    const int pool = st.parallelPool.load();
    if (pool < 0 || pool >= numParallelPools || splitter.getNumBranchBuffers() < branchesPerPool
        || splitter.getSumBuffer().getNumSamples() < n)
        return;

    struct BranchCopy
    {
        float vol, pan;
        bool muted, soloed, invert, active, learn;
    } copies[branchesPerPool];

    bool anySolo = false;
    for (int j = 0; j < branchesPerPool; ++j)
    {
        const auto& b = st.branches[j];
        // An inactive branch counts as muted and its solo is ignored, or a solo left on it would
        // silence the others.
        copies[j] = { b.vol.load(), b.pan.load(), b.mute || ! b.active, b.solo && b.active, b.invert, b.active, b.learn };
        anySolo = anySolo || copies[j].soloed;
    }

    auto& sum = splitter.getSumBuffer();
    sum.clear (0, n);
    StereoView sumView (sum);

    // A pool has 17 learners: the branches' come first and index 16 is the rack output's. Pool 1
    // starts at 17, so its output learner is number 33.
    auto* learners = &branchLearners[(size_t) (17 * pool)];
    const double sr = sampleRateValue.load();
    const float range = learnRangeDb.load();

    for (int j = 0; j < branchesPerPool; ++j)
    {
        if (! copies[j].active)
            continue;

        auto& learner = learners[j];
        // A branch that comes back learns afresh. Its learner is reset here, as all of them are
        // when the learn generation moves: the message thread never writes one while blocks run.
        if (st.branches[j].learnerResetPending.exchange (false))
            learner.fullReset();

        auto& branchStage = stages[firstBranchStage + branchesPerPool * pool + j];
        auto& buffer = splitter.getBranchBuffer (j);
        StereoView view (buffer);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (view.get()[c], ch[c], n);

        processPositions (branchStage, 0, maxRackPositions, view.get(), n, ctx);
        st.branchDelays[j].process (view.get(), 2, n);

        const bool learning = ctx.learnOn && copies[j].learn;
        learner.feedInput (reference, 2, n, learning);
        learner.feedOutput (view.get(), 2, n, learning);

        if (learning)
        {
            float volume = copies[j].vol;
            if (learner.isInputReady() && learner.isOutputReady())
            {
                const float difference = juce::jlimit (-range, range,
                    learner.getInputMeter().getLevel (ctx.meterMode) - learner.getOutputMeter().getLevel (ctx.meterMode));
                // One-pole approach with a time constant of 0.25 s whatever the block size. At
                // 48000 Hz and n = 480 the factor is 1 - exp(-0.04), about 0.039, so a volume of 0
                // with a difference of 6 moves to about 0.24 dB. The output is measured before the
                // volume is applied, so the learned value does not feed back into its own
                // measurement.
                volume += (float) (1.0 - std::exp (-n / (0.25 * sr))) * (difference - volume);
                volume = juce::jlimit (-range, range, volume);
                st.branches[j].vol.store (volume);
                copies[j].vol = volume;
            }
            const bool settled = learner.isSettled (volume, ctx.meterMode, range, quickLearn.load());
            st.branches[j].learnSettled.store (settled && learner.isInputReady());
            ctx.allSettled = ctx.allSettled && settled;
            ctx.processedAny = true;
            if (learner.isInputReady())
                ctx.anyReady = true;
        }
        else if (st.branches[j].learnSettled.load())
        {
            st.branches[j].learnSettled.store (false);
        }

        float left = 0.0f, right = 0.0f;
        // A muted or un-soloed branch has still been processed; its target gain is 0 and the ramp
        // below fades it out. Mute wins over solo.
        if (! copies[j].muted && ! (anySolo && ! copies[j].soloed))
        {
            // Pan maps to an angle from 0 to halfPi. At the centre both factors are 0.707 * 1.414
            // = 1; at 0.5 the left falls to about 0.54 while the right stays capped at 1.
            const float a = (juce::jlimit (-1.0f, 1.0f, copies[j].pan) + 1.0f) * halfPi * 0.5f;
            const float g = chainGainFromDb (copies[j].vol) * (copies[j].invert ? -1.0f : 1.0f);
            left = g * juce::jmin (1.0f, std::cos (a) * juce::MathConstants<float>::sqrt2);
            right = g * juce::jmin (1.0f, std::sin (a) * juce::MathConstants<float>::sqrt2);
        }

        mixWithGainRampMono (sumView.get()[0], view.get()[0], n, st.branchGainL[j], left);
        mixWithGainRampMono (sumView.get()[1], view.get()[1], n, st.branchGainR[j], right);
        st.branchGainL[j] = left;
        st.branchGainR[j] = right;
    }

    auto& outLearner = learners[16];
    const bool learning = ctx.learnOn;
    outLearner.feedInput (reference, 2, n, learning);
    outLearner.feedOutput (sumView.get(), 2, n, learning);
    float outDb = st.outGainDb.load();
    if (learning)
    {
        outDb = outLearner.step (outDb, ctx.meterMode, n, true, range);
        st.outGainDb.store (outDb);
        const bool settled = outLearner.isSettled (outDb, ctx.meterMode, range, quickLearn.load());
        ctx.allSettled = ctx.allSettled && settled;
        ctx.processedAny = true;
        if (outLearner.isInputReady())
            ctx.anyReady = true;
    }

    const float newGain = chainGainFromDb (outDb);
    // The ramp reaches newGain on the last sample, where the next block picks it up: from 1 to 2
    // over 4 samples gives 1.25, 1.5, 1.75, 2.
    const float step = (newGain - st.outGainLinear) / (float) n;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ch[c][i] = sumView.get()[c][i] * (st.outGainLinear + (float) (i + 1) * step);
    st.outGainLinear = newGain;
}
