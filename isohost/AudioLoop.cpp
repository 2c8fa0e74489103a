#include "isohost/AudioLoop.h"

#include "common/platform/FaultGuard.h"
#include "common/platform/ThreadPriority.h"
#include "isohost/IsoHostContext.h"
#include "isohost/IsoHostCrashHandling.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
/** Takes on the scheduling the plug-in's audio thread asked for (its own), as far as this
    user may, and says what it got. Until the plug-in has said anything, and for a plug-in
    thread in the normal class, that is the lowest nice value the limits allow. */
void takeOnPriority (IsoSharedRegion& region, uint32_t wanted) noexcept
{
    const auto got = platform::raiseCallingThread (platform::ThreadPriority::unpack (wanted).value_or (platform::ThreadPriority{}));
    region.hostAudioPriority.store (got.pack(), std::memory_order_release);
}
} // namespace

AudioLoop::AudioLoop (IsoHostContext& c)
    : juce::Thread ("iso audio")
    , context (c)
{
}

AudioLoop::~AudioLoop()
{
    stopThread (2000);
}

void AudioLoop::run()
{
    auto& region = *context.region;
    uint32_t priorityTakenOn = region.audioPriority.load (std::memory_order_acquire);
    takeOnPriority (region, priorityTakenOn);
    platform::FaultGuard::prepareThread();

    juce::AudioBuffer<float> buffer (isoNumChannels, isoMaxChunkSamples);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    auto& block = *context.block;

    while (! context.quitRequested.load (std::memory_order_acquire))
    {
        context.reqEvent.wait (-1);

        // Shutdown and the end of the plug-in's process both set "req" after the flag.
        if (context.quitRequested.load (std::memory_order_acquire))
            break;

        // One load a chunk; system calls only when the plug-in's audio thread has changed.
        if (const auto wanted = region.audioPriority.load (std::memory_order_acquire); wanted != priorityTakenOn)
        {
            priorityTakenOn = wanted;
            takeOnPriority (region, wanted);
        }

        const int32_t seq = block.requestSeq.load (std::memory_order_relaxed);
        const int32_t numSamples = block.numSamples.load (std::memory_order_relaxed);

        if (numSamples >= 1 && numSamples <= isoMaxChunkSamples)
        {
            for (int ch = 0; ch < isoNumChannels; ++ch)
                buffer.copyFrom (ch, 0, block.input[ch], numSamples);

            if (context.processorLock.tryEnter())
            {
                if (auto* processor = context.processor.get())
                {
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), isoNumChannels, numSamples);
                    midi.clear();

                    const auto process = [&]
                    {
                        if ((block.flags.fetch_and (~isoResetRequestedFlag, std::memory_order_acq_rel) & isoResetRequestedFlag) != 0)
                            processor->reset();

                        processor->processBlock (view, midi);
                    };

                    callHosted (process);
                }

                context.processorLock.exit();
            }

            for (int ch = 0; ch < isoNumChannels; ++ch)
                juce::FloatVectorOperations::copy (block.output[ch], buffer.getReadPointer (ch), numSamples);
        }

        block.doneSeq.store (seq, std::memory_order_relaxed);
        context.doneEvent.set();
    }
}
