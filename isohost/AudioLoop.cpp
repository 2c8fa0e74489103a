#include "isohost/AudioLoop.h"

#include "common/platform/FaultGuard.h"
#include "isohost/IsoHostContext.h"
#include "isohost/IsoHostCrashHandling.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
/** The top of the normal scheduling range, as high as this user may go. Real-time scheduling
    measured worse: a woken real-time thread stays on its own, often idle, processor, where a
    normal one is woken on the warm processor of the thread that woke it. */
void raisePriority()
{
    for (int nice : {-15, -10, -5})
        if (setpriority (PRIO_PROCESS, (id_t) gettid(), nice) == 0)
            return;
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
    raisePriority();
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
