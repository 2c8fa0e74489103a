/*
 * Runs the audio callback. processBlock brings the host's buffer to stereo, and processChain sends
 * it in place through the top-level slots, where processUnit handles bypass, Learn and gain around
 * the guarded call in callHostedProcess. Two delayed dry copies are taken on the way in: one from
 * before the test signal is mixed in, for runTestTail, and one from after it, for the global
 * bypass. BlockContext carries the Learn switches down to the units and collects their results for
 * the end of the block. Faults and overruns set flags on the unit that later blocks read.
 */
#include "processor/PluginProcessor.h"

#include "processor/CrashGuard.h"
#include "processor/SignalUtilities.h"
#include "common/platform/Ticks.h"

namespace
{
/** Measures one block's processing time into the smoothed CPU load. */
class CpuLoadScope
{
public:
    // A rate of zero or less gives a block length of 0, which makes the destructor leave the load
    // alone instead of dividing by zero.
    CpuLoadScope (std::atomic<float>& loadToUpdate, int numSamples, double rate) noexcept
        : load (loadToUpdate), blockSeconds (rate > 0.0 ? numSamples / rate : 0.0), start (platform::getHighResolutionNanos())
    {
    }

    ~CpuLoadScope()
    {
        if (blockSeconds <= 0.0)
            return;
        const double elapsed = (double) (platform::getHighResolutionNanos() - start) * 1.0e-9;
        const float l = (float) (elapsed / blockSeconds);
        // Moves a tenth of the way to the new reading. 512 samples at 48 kHz last 10.67 ms; if
        // they took 5.33 ms the reading is 0.5, and a load of 0.2 becomes 0.23.
        load.store (load.load() + (l - load.load()) * 0.1f);
    }

private:
    std::atomic<float>& load;
    double blockSeconds;
    int64_t start;
};

float dbToGain (float db) noexcept
{
    return chainGainFromDb (db);
}
} // namespace

//==============================================================================
void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Not every host sets flush-to-zero: the meters' filters would crawl through denormals
    // in every silence.
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (n <= 0 || numChannels <= 0)
        return;

    if (auto* head = getPlayHead())
    {
        if (auto position = head->getPosition())
        {
            const bool playing = position->getIsPlaying();
            // Only the change from stopped to playing asks for a reset of the programme meter.
            // processChain carries it out just before that meter takes the block.
            if (playing && ! wasPlaying)
                programmeResetRequested.store (true);
            wasPlaying = playing;
            transportPlaying.store (playing);
        }
    }

    // Declared after the early exits and alive until the function returns, so the mono folding
    // below is timed as well.
    const CpuLoadScope scope (cpuLoad, n, sampleRateValue.load());

    monoBlock = numChannels == 1;
    if (numChannels == 1)
    {
        auto* mono = buffer.getWritePointer (0);
        // Growing the scratch here would allocate on the audio thread, so an oversized block
        // passes through unprocessed, with only its non-finite samples scrubbed.
        if (monoScratch.getNumSamples() < n || monoScratch.getNumChannels() < 2)
        {
            scrubNonFinite (&mono, 1, n);
            return;
        }

        monoScratch.copyFrom (0, 0, mono, n);
        monoScratch.copyFrom (1, 0, mono, n);
        juce::AudioBuffer<float> view (monoScratch.getArrayOfWritePointers(), 2, n);
        processChain (view, n);

        const auto* l = monoScratch.getReadPointer (0);
        const auto* r = monoScratch.getReadPointer (1);
        // Averaging undoes the duplication: a sample x that the chain leaves alone comes back as
        // (x + x) * 0.5 = x.
        for (int i = 0; i < n; ++i)
            mono[i] = (l[i] + r[i]) * 0.5f;
        return;
    }

    // Only the first two channels are processed; further ones stay as the host delivered them.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
    processChain (view, n);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The plug-ins keep running under the host's own bypass. Whether the dry signal is heard
    // depends on the global bypass parameter, read in processChain.
    processBlock (buffer, midi);
}

//==============================================================================
void PluginProcessor::processChain (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    auto* const* ch = buffer.getArrayOfWritePointers();
    const double sr = sampleRateValue.load();

    syncParametersToChain();

    const int generation = learnGeneration.load();
    // Comparing a counter lets another thread ask for a reset while the learners are only touched
    // here. Several requests between two blocks lead to one reset.
    if (generation != learnGenerationSeen)
    {
        forEachUnit (stages, [] (UnitRecord& u, PluginLocation) {
            if (auto* learner = u.getLearner())
                learner->fullReset();
        });
        for (int i = 0; i < numBranchLearners; ++i)
            branchLearners[i].fullReset();
        learnGenerationSeen = generation;
    }

    BlockContext ctx;
    ctx.learnOn = learnOn.load();
    ctx.meterMode = juce::jlimit (0, 2, (int) measureRaw->load());
    // The share of a 10 ms fade that this block covers: at 48 kHz, 128 samples give about 0.27 and
    // 480 samples give 1.
    ctx.rampStep = (float) (n / (sr * 0.01));

    // Must come before the copies below: a NaN or infinity would otherwise enter the delays and
    // the meters' filters.
    scrubNonFinite (ch, 2, n);

    const bool haveTestDry = testDryBuffer.getNumSamples() >= n;
    if (haveTestDry)
    {
        for (int c = 0; c < 2; ++c)
            testDryBuffer.copyFrom (c, 0, ch[c], n);
        testDryDelay.process (testDryBuffer.getArrayOfWritePointers(), 2, n);
    }

    // Comes after the test dry copy, which must hold the programme alone, and before the bypass
    // copy, which must hold what the chain is really fed.
    runTestSignal (ch, n, ctx, haveTestDry);

    const float* const* meterSource = ch;
    const bool haveBypassDry = bypassDryBuffer.getNumSamples() >= n;
    if (haveBypassDry)
    {
        for (int c = 0; c < 2; ++c)
            bypassDryBuffer.copyFrom (c, 0, ch[c], n);
        bypassDryDelay.process (bypassDryBuffer.getArrayOfWritePointers(), 2, n);
        // The input meter then reads the delayed signal; without room for a copy it reads the
        // undelayed one.
        meterSource = bypassDryBuffer.getArrayOfReadPointers();
    }

    inputMeter.process (meterSource, 2, n, LoudnessMeter::displayOnly);

    // The answer is kept for the whole block so that captureInput, capture and endCapture stay
    // paired. The input has to be captured now because the slots overwrite ch.
    const bool capturing = analysisEngine.beginCapture();
    if (capturing)
        analysisEngine.captureInput (ch[0], ch[1], n);

    for (int slot = 0; slot < numTopLevelSlots; ++slot)
    {
        auto& st = stages[slot];
        const bool slotBypass = slotBypassRaw[slot]->load() > 0.5f;
        // A rise of this counter across the slot shows that a unit was skipped because it was
        // busy, and smoothSkipJoin is told so.
        const auto skipsBefore = skippedBlocks.load();

        if (st.type == (int) StageType::single)
        {
            processUnit (st.unit, slotBypass || st.unit.autoBypassed.load(), ch, n, ctx);
            smoothSkipJoin (ch, 2, n, st.unit.join, skippedBlocks.load() != skipsBefore);
        }
        else
        {
            if (! st.unit.learn.load() && ctx.learnOn)
            {
                // With Learn off for the whole stage, its units work on a copy of the context.
                // Only processedAny is taken back, so they cannot affect whether the rest counts
                // as settled.
                auto copy = ctx;
                copy.learnOn = false;
                processStage (slot, slotBypass, ch, n, copy);
                ctx.processedAny = ctx.processedAny || copy.processedAny;
            }
            else
            {
                processStage (slot, slotBypass, ch, n, ctx);
            }
            smoothSkipJoin (ch, 2, n, st.join, skippedBlocks.load() != skipsBefore);
        }
    }

    // allSettled alone proves nothing when no unit ran or no input was ready, so those conditions
    // are required too.
    learnConverged.store (ctx.learnOn && ctx.processedAny && ctx.anyReady && ctx.allSettled);

    const float target = globalBypassRaw->load() <= 0.5f ? 1.0f : 0.0f;
    const float oldWet = globalWet;
    // The wet share moves by at most rampStep per block: with 128 samples at 48 kHz, a full switch
    // to bypass takes four blocks.
    const float newWet = oldWet + juce::jlimit (-ctx.rampStep, ctx.rampStep, target - oldWet);
    if ((oldWet < 1.0f || newWet < 1.0f) && haveBypassDry)
    {
        const auto* const* dry = bypassDryBuffer.getArrayOfReadPointers();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                // The weight reaches newWet exactly on the last sample, where the next block takes
                // over without a jump.
                const float w = oldWet + (newWet - oldWet) * (float) (i + 1) / (float) n;
                ch[c][i] = (1.0f - w) * dry[c][i] + w * ch[c][i];
            }
    }
    globalWet = newWet;

    scrubNonFinite (ch, 2, n);
    outputMeter.process (ch, 2, n, LoudnessMeter::displayOnly);

    if (capturing)
    {
        analysisEngine.capture (ch[0], ch[1], n);
        analysisEngine.endCapture();
    }

    // Runs after the output meter and the capture, so these see the chain's real output while the
    // host gets the dry signal during a test.
    runTestTail (ch, n, haveTestDry);

    bool expected = true;
    // The exchange takes the request and clears it in one step, so a request arriving meanwhile is
    // not lost.
    if (programmeResetRequested.compare_exchange_strong (expected, false))
        programMeter->reset();
    programMeter->process (ch, 2, n);
}

//==============================================================================
void PluginProcessor::runTestSignal (float* const* ch, int n, BlockContext& ctx, bool haveTestDry) noexcept
{
    const double sr = sampleRateValue.load();

    // A test and a running transport exclude each other: playback withdraws the request, and the
    // signal then fades out below.
    if (testRequested.load() && transportPlaying.load())
    {
        testStoppedByTransport.store (true);
        testRequested.store (false);
        analysisEngine.rebuildPending.store (true);
    }

    const bool requested = testRequested.load() && analysisEngine.active.load();
    if (requested)
    {
        // Latched only while requested, so the generator keeps producing the same kind of signal
        // during the fade-out.
        activeTestKind = testKind.load();
        analysisEngine.testSineStep.store (activeTestKind == 1 ? TestSignalGenerator::sineStepIndex (testFrequencyHz.load(), sr) : 0);
    }
    else
    {
        analysisEngine.testSineStep.store (0);
    }

    if (activeTestKind == 0 && testFade <= 0.0f)
        return;

    const float fadeAtStart = testFade;
    // The test signal waits until runTestTail has brought the output fully to dry, so that it does
    // not reach the host's output as it fades in.
    const float fadeTarget = (requested && haveTestDry && outputToDry >= 0.9999f) ? 1.0f : 0.0f;
    const float perSample = ctx.rampStep / (float) juce::jmax (n, 1);

    // testRender holds testRenderSize samples, so a longer block is rendered in pieces. The fade
    // advances once per sample, and both channels share its value.
    for (int done = 0; done < n;)
    {
        const int chunk = juce::jmin (n - done, testRenderSize);
        if (activeTestKind != 0)
            testGenerator.generate (activeTestKind, testRender, chunk, testFrequencyHz.load(), testLevelDb.load(), testSweepSeconds.load());
        else
            std::fill (testRender, testRender + chunk, 0.0f);

        for (int i = 0; i < chunk; ++i)
        {
            testFade += juce::jlimit (-perSample, perSample, fadeTarget - testFade);
            for (int c = 0; c < 2; ++c)
                ch[c][done + i] = (1.0f - testFade) * ch[c][done + i] + testFade * testRender[i];
        }
        done += chunk;
    }

    // True only in the block where the fade-out ends. It resets the generator, asks for a plug-in
    // reset and starts the tail watch in runTestTail. With a latency of 512 at 48 kHz the
    // countdown is 512 + 2400 = 2912 samples.
    if (! requested && fadeAtStart > 0.0f && testFade <= 0.0f)
    {
        testFade = 0.0f;
        testGenerator.setSampleRate (sr);
        testGenerator.reset();
        activeTestKind = 0;
        pluginResetCounter.fetch_add (1);
        tailCheck = true;
        samplesSinceStop = 0;
        resetsHandled = 0;
        tailCountdown = chainLatency.load() + (int) (0.05 * sr);
    }

    // Covers a request withdrawn before its fade-in began, which the branch above does not catch.
    if (! requested && fadeAtStart <= 0.0f && testFade <= 0.0f)
        activeTestKind = 0;

    if (activeTestKind != 0 || testFade > 0.0f || tailCountdown > 0)
        ctx.learnOn = false;
}

void PluginProcessor::runTestTail (float* const* ch, int n, bool haveTestDry) noexcept
{
    const double sr = sampleRateValue.load();

    // As long as a test kind is set the countdown is refilled, which holds the output on dry; it
    // starts to run down only after the test ends.
    if (activeTestKind != 0)
    {
        tailCountdown = chainLatency.load() + (int) (0.03 * sr);
        tailCheck = false;
    }
    else
    {
        tailCountdown = juce::jmax (0, tailCountdown - n);
        if (! haveTestDry)
            tailCheck = false;
    }

    if (tailCheck && tailCountdown < 1 && testFade <= 0.0f)
    {
        const auto* const* dry = testDryBuffer.getArrayOfReadPointers();
        double dryEnergy = 0.0, outEnergy = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                dryEnergy += (double) dry[c][i] * dry[c][i];
                outEnergy += (double) ch[c][i] * ch[c][i];
            }
        dryEnergy /= 2.0 * n;
        outEnergy /= 2.0 * n;
        samplesSinceStop += n;

        // The tail counts as gone when the chain's mean energy is at most 16 times the dry one,
        // four times in amplitude: a dry RMS of 0.1 allows about 0.4. The small constant keeps a
        // silent input from demanding perfect silence. After three seconds of checking, the watch
        // gives up.
        if (outEnergy <= 16.0 * dryEnergy + 1.0e-7 || samplesSinceStop > (int) (3.0 * sr))
        {
            tailCheck = false;
        }
        else
        {
            // A countdown of 1 keeps the output on dry for this block and is used up by the next,
            // which checks again.
            tailCountdown = 1;
            const int halves = (int) (samplesSinceStop / (0.5 * sr));
            // Asks for one more plug-in reset for each half second the tail persists: at 48 kHz,
            // at 24000 samples and again at 48000.
            if (halves > resetsHandled)
            {
                resetsHandled = halves;
                pluginResetCounter.fetch_add (1);
            }
        }
    }

    if (! haveTestDry)
        return;

    float target = 0.0f;
    // Once any dry is mixed in, the countdown decides the direction. At zero, the mix starts only
    // while a countdown runs; otherwise the block is left untouched.
    if (outputToDry > 0.0f)
        target = tailCountdown > 0 ? 1.0f : 0.0f;
    else if (tailCountdown < 1)
        return;
    else
        target = 1.0f;

    const float perSample = (float) (n / (sr * 0.01)) / (float) n;
    const auto* const* dry = testDryBuffer.getArrayOfReadPointers();
    for (int i = 0; i < n; ++i)
    {
        outputToDry += juce::jlimit (-perSample, perSample, target - outputToDry);
        for (int c = 0; c < 2; ++c)
            ch[c][i] = ch[c][i] + (dry[c][i] - ch[c][i]) * outputToDry;
    }
}

//==============================================================================
void PluginProcessor::processUnit (UnitRecord& u, bool bypass, float* const* ch, int n, BlockContext& ctx) noexcept
{
    // The audio thread never waits for a unit in use elsewhere: the signal passes unchanged and
    // the skip is counted for smoothSkipJoin.
    if (! tryAcquireBusyWord (u.busy))
    {
        countSkippedBlock();
        return;
    }

    // Declared only after the word was acquired, so it cannot release another holder's claim; it
    // covers all the returns below.
    const BusyWordRelease release (u.busy);

    if (u.instance == nullptr)
    {
        // Leaves an empty unit ready for the next plug-in, which starts fully wet and with no gain
        // ramp from an old value.
        u.wet = 1.0f;
        u.lastGain = dbToGain (u.gainDb.load());
        return;
    }

    const auto [oldWet, newWet, compensating, dry, fading] = stepBypassFade (u.wet, u.warmUp, bypass, u.dryDelay.getTargetDelay(), unitScratch.getNumSamples() >= n, ctx.rampStep);

    // The signal in ch is already the dry one and needs no delay, so there is nothing to do.
    if (dry && ! compensating)
        return;

    auto* const* scratch = unitScratch.getArrayOfWritePointers();
    if (compensating || fading)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (scratch[c], ch[c], n);
        if (compensating)
            u.dryDelay.process (scratch, 2, n);
    }

    if (dry)
    {
        // While warming up, the plug-in processes real input but its output is thrown away and the
        // delayed dry signal is heard. With blocks of 512, a count of 1000 goes to 488 and then to
        // -24.
        if (! bypass && u.warmUp >= 1)
        {
            if (! u.faulted.load() && ! u.wedged.load())
                callHostedProcess (u, ch, n);
            u.warmUp -= n;
        }
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (ch[c], scratch[c], n);
        return;
    }

    // Every install makes the learner before the instance is swapped in; a unit without one
    // would only lose its meters and Learn, never its audio.
    auto* learner = u.getLearner();
    // In sequential Learn a unit waits until the units before it in this block have settled, since
    // their changes alter its input.
    const bool learning = learner != nullptr && ctx.learnOn && u.learn.load() && (! seqLearn.load() || ctx.allSettled);

    // Must precede the hosted call, which overwrites ch.
    if (learner != nullptr)
        learner->feedInput (compensating ? scratch : ch, 2, n, learning);

    if (! u.faulted.load() && ! u.wedged.load())
        callHostedProcess (u, ch, n);

    const float range = learnRangeDb.load();
    float gain = u.gainDb.load();
    if (learner != nullptr)
    {
        // Measured before the gain is applied below, so the learner sees the plug-in's own level
        // and not its own correction.
        learner->feedOutput (ch, 2, n, learning);
        gain = learner->step (gain, ctx.meterMode, n, learning, range);
    }

    if (learning)
    {
        u.gainDb.store (gain);
        const bool settled = learner->isSettled (gain, ctx.meterMode, range, quickLearn.load());
        u.learnSettled.store (settled && learner->isInputReady());
        ctx.allSettled = ctx.allSettled && settled;
        ctx.processedAny = true;
        if (learner->isInputReady())
            ctx.anyReady = true;
    }
    else
    {
        if (u.learnSettled.load())
            u.learnSettled.store (false);
        ctx.processedAny = true;
    }

    const float newGain = dbToGain (gain);
    // Ramping from the last gain to the new one avoids a click when Learn or the user moves it.
    applyGainRamp (ch, n, u.lastGain, newGain);
    u.lastGain = newGain;

    // Comes last, so the wet side of the crossfade already carries the gain.
    if (fading)
        crossfadeDryWet (ch, scratch, n, oldWet, newWet);
}

void PluginProcessor::callHostedProcess (UnitRecord& u, float* const* ch, int n) noexcept
{
    const auto start = platform::getHighResolutionNanos();
    // Clears whatever an earlier plug-in left in the shared MIDI buffer.
    midiScratch.clear();
    auto* plugin = u.instance.get();
    bool ok = true;

    // A render the host runs offline is offline for the hosted plug-ins too (an isolated one
    // then waits for its host as long as it takes instead of going dry); only a flag is set.
    if (const bool offline = isNonRealtime(); plugin->isNonRealtime() != offline)
        plugin->AudioProcessor::setNonRealtime (offline);

    if (u.numInputs == 2 && u.numOutputs == 2)
    {
        juce::AudioBuffer<float> view (ch, 2, n);
        ok = guardUnitCall (u, [&] { plugin->processBlock (view, midiScratch); });
    }
    else if (u.channelBuffer != nullptr && u.channelBuffer->getNumSamples() >= n)
    {
        auto& buffer = *u.channelBuffer;
        // The plug-in is given the larger of its input and output counts, as it works in place,
        // but never more channels than the buffer has.
        const int chans = juce::jmin (buffer.getNumChannels(), juce::jmax (u.numInputs, u.numOutputs));
        // Clearing first means that channels not filled below are silent rather than holding the
        // previous block.
        buffer.clear (0, n);
        auto* const* adapter = buffer.getArrayOfWritePointers();
        if (u.numInputs == 1)
        {
            for (int i = 0; i < n; ++i)
                adapter[0][i] = (ch[0][i] + ch[1][i]) * 0.5f;
        }
        else if (chans >= 2)
        {
            juce::FloatVectorOperations::copy (adapter[0], ch[0], n);
            juce::FloatVectorOperations::copy (adapter[1], ch[1], n);
        }

        juce::AudioBuffer<float> view (adapter, chans, n);
        ok = guardUnitCall (u, [&] { plugin->processBlock (view, midiScratch); });

        juce::FloatVectorOperations::copy (ch[0], adapter[0], n);
        // A plug-in with one output is heard on both sides.
        juce::FloatVectorOperations::copy (ch[1], adapter[u.numOutputs >= 2 && chans >= 2 ? 1 : 0], n);
    }
    else
    {
        // Without a large enough adapter buffer the plug-in is not called and the signal stays as
        // it was.
        return;
    }

    if (! ok)
        bypassFaultyPluginFromAudio (u);

    // Done after a fault too, since the plug-in may have left the block half written.
    scrubNonFinite (ch, 2, n);

    const double sr = sampleRateValue.load();
    const double blockSeconds = sr > 0.0 ? n / sr : 0.0;
    const auto elapsedNanos = platform::getHighResolutionNanos() - start;
    const double elapsedSeconds = (double) elapsedNanos * 1.0e-9;
    const float l = blockSeconds > 0.0 ? (float) (elapsedSeconds / blockSeconds) : 0.0f;
    u.load.store (u.load.load() + (l - u.load.load()) * 0.1f);

    // Hosts cut their blocks at automation points, and a plug-in's fixed cost per call would
    // make any sliver of a block look too slow: the time is judged over windows of at least
    // the block size the host prepared, which is each block when the host plays whole ones.
    u.overrunWindowNanos += (int64_t) elapsedNanos;
    u.overrunWindowSamples += n;
    if (u.overrunWindowSamples < blockSizeValue.load() || sr <= 0.0)
        return;

    const double windowSeconds = u.overrunWindowSamples / sr;
    // An overrun is a window that took more than twice its own duration: over 21.3 ms for 512
    // samples at 48 kHz. If the host prepared 512 but sends 128, four calls make up one window.
    const bool overrun = (double) u.overrunWindowNanos * 1.0e-9 > 2.0 * windowSeconds;
    u.overrunWindowNanos = 0;
    u.overrunWindowSamples = 0;

    if (overrun)
    {
        // Eight overrun windows in a row are needed; a single window in time sets the count back
        // to zero.
        if (++u.overruns >= 8 && ! u.autoBypassed.load())
        {
            u.autoBypassed.store (true);
            pushIncident (2, u.unitId);
        }
    }
    else
    {
        u.overruns = 0;
    }
}

void PluginProcessor::bypassFaultyPluginFromAudio (UnitRecord& u) noexcept
{
    // The exchange reports the earlier value, so repeated faults of one unit push a single
    // incident as long as the flag stays set.
    const bool wasFaulted = u.faulted.exchange (true);
    u.autoBypassed.store (true);
    if (! wasFaulted)
        pushIncident (3, u.unitId);
}
