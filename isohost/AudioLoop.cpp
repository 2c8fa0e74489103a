#include "isohost/AudioLoop.h"

#include "common/platform/FaultGuard.h"
#include "isohost/IsoHostContext.h"
#include "isohost/IsoHostCrashHandling.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <pthread.h>
#include <sched.h>

namespace
{
/** Real-time scheduling when this user may have it (rtkit, limits.conf); else the thread
    keeps its normal priority, which is all an unprivileged process gets. */
void raiseToRealtime()
{
    sched_param parameters {};
    parameters.sched_priority = juce::jmax (1, sched_get_priority_max (SCHED_FIFO) - 10);
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters);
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
    raiseToRealtime();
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

                    callHosted ([&]
                        {
                            if ((block.flags.fetch_and (~isoResetRequestedFlag, std::memory_order_acq_rel) & isoResetRequestedFlag) != 0)
                                processor->reset();

                            processor->processBlock (view, midi);
                        });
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
