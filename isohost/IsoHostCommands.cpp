/*
 * Carries out one decoded request and fills in its reply, or an error text. It is called on the
 * control thread; work on the plug-in's life, state and editor is handed to the message thread,
 * with its outcome left in a shared JobResult. Latency, self-test, options and quit are served
 * directly, so they need no free message thread. Where a job starts from a failing result, one
 * that never ran is reported as an error too.
 */
#include "common/IsoPayload.h"
#include "isohost/IsoHostContext.h"
#include "isohost/IsoHostCrashHandling.h"
#include "isohost/MessageThreadCall.h"
#include "isohost/SelfTestProcessor.h"

namespace
{
// Fields from outside are bounded before they reach a plug-in: no hosted plug-in should see a
// sample rate of 0, a NaN or a block of a billion samples because a frame was garbled.
constexpr double minSampleRate = 1.0;
constexpr double maxSampleRate = 1.0e6;
constexpr int32_t maxBlockSize = 1 << 20;
constexpr int32_t maxStallMs = 60000;

bool isPlayable (double sampleRate, int32_t blockSize)
{
    // A NaN rate fails both comparisons, so it is refused without a test of its own.
    return sampleRate >= minSampleRate && sampleRate <= maxSampleRate && blockSize >= 1 && blockSize <= maxBlockSize;
}

void appendLatency (std::vector<uint8_t>& reply, int latency)
{
    appendIsoField (reply, (int32_t) latency);
}

/** What a message-thread job hands back; shared, because the job may outlive the command. */
struct JobResult
{
    bool ok = false;
    int value = 0;
    juce::String error;
    std::vector<uint8_t> bytes;
};
} // namespace

// The caller passes an empty reply and ok already true; a case only touches ok through fail, so
// returning early means success with whatever reply holds.
void IsoHostContext::handleCommand (uint32_t code, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply,
    juce::String& error, bool& ok)
{
    IsoPayloadReader reader (payload.data(), payload.size());
    const auto fail = [&] (const juce::String& text)
    {
        ok = false;
        error = text;
    };

    switch ((IsoCommand) code)
    {
        case IsoCommand::load:
        {
            const auto rate = reader.read<double>();
            const auto blockSize = reader.read<int32_t>();
            const auto uniqueId = reader.read<int32_t>();
            const auto n = reader.read<int32_t>();
            // The length is used only once the fields before it have fitted and it is not
            // negative: -1 cast to size_t would ask for an enormous path.
            const auto* pathBytes = reader.fitted() && n >= 0 ? reader.readBytes ((size_t) n) : nullptr;

            if (pathBytes == nullptr || ! isPlayable (rate, blockSize))
                return fail ("requete invalide");

            const auto path = juce::String::fromUTF8 (reinterpret_cast<const char*> (pathBytes), n);
            auto result = std::make_shared<JobResult>();

            // Everything the job needs is captured by value, because the locals of this call may
            // be gone when it runs.
            runOnMessageThread ([this, result, path, uniqueId, rate, blockSize]
                { result->ok = loadPlugin (path, uniqueId, rate, blockSize, result->error, result->value); },
                quitRequested);

            if (! result->ok)
                return fail (result->error);

            appendLatency (reply, result->value);
            appendIsoField (reply, (int32_t) 2);
            appendIsoField (reply, (int32_t) 2);
            return;
        }

        case IsoCommand::prepare:
        {
            const auto rate = reader.read<double>();
            const auto blockSize = reader.read<int32_t>();
            if (! isPlayable (rate, blockSize))
                return fail ("requete invalide");

            auto result = std::make_shared<JobResult>();
            // Stays at -1 when no plug-in is loaded or the job did not run; 0 would not do, as it
            // is a valid latency.
            result->value = -1;

            const auto prepare = [this, result, rate, blockSize]
            {
                // Held for the whole preparation, so that processBlock cannot run meanwhile: the
                // audio thread only tries this lock and passes its chunks through unchanged.
                const juce::SpinLock::ScopedLockType lock (processorLock);
                if (auto* p = processor.get())
                {
                    const auto prepareHosted = [&]
                    {
                        p->setPlayConfigDetails (2, 2, rate, blockSize);
                        p->prepareToPlay (rate, blockSize);
                    };
                    callHosted (prepareHosted);
                    result->value = p->getLatencySamples();
                }
            };

            runOnMessageThread (prepare, quitRequested);

            if (result->value < 0)
                return fail ("pas de plug-in");

            appendLatency (reply, result->value);
            return;
        }

        case IsoCommand::getState:
        {
            auto result = std::make_shared<JobResult>();

            // The processor lock is not taken, so the audio goes on while the plug-in writes its
            // state. With no plug-in loaded the bytes stay empty and the reply is an empty
            // success.
            const auto getState = [this, result]
            {
                if (auto* p = processor.get())
                {
                    juce::MemoryBlock state;
                    callHosted ([&]
                        { p->getStateInformation (state); });
                    const auto* bytes = static_cast<const uint8_t*> (state.getData());
                    result->bytes.assign (bytes, bytes + state.getSize());
                }
            };

            runOnMessageThread (getState, quitRequested);

            // The plug-in side refuses such a frame: an error keeps the stream in step.
            if (result->bytes.size() > isoMaxFrameBytes)
                return fail ("etat trop volumineux");

            reply = std::move (result->bytes);
            return;
        }

        case IsoCommand::setState:
        {
            // A copy of its own, as the control loop reuses the request buffer for the next
            // command while the job may still be waiting. With no plug-in loaded the state is
            // dropped and the command still succeeds.
            auto state = std::make_shared<std::vector<uint8_t>> (payload);

            const auto setState = [this, state]
            {
                if (auto* p = processor.get())
                    callHosted ([&]
                        { p->setStateInformation (state->data(), (int) state->size()); });
            };

            runOnMessageThread (setState, quitRequested);
            return;
        }

        case IsoCommand::showEditor:
        {
            auto result = std::make_shared<JobResult>();
            runOnMessageThread ([this, result]
                { result->ok = showEditor(); },
                quitRequested);

            if (! result->ok)
                return fail ("pas d'editeur");
            return;
        }

        // This destroys the window, while its close button only hides it; without an open editor
        // it does nothing and succeeds.
        case IsoCommand::closeEditor:
            runOnMessageThread ([this]
                { editorWindow.reset(); },
                quitRequested);
            return;

        case IsoCommand::quit:
            // The reply to quit is still written, since the control loop looks at the flag again
            // only before its next read.
            requestQuit();
            return;

        case IsoCommand::getLatency:
        {
            // Read on the control thread, so the lock is what keeps the processor in place during
            // the call. An empty successful reply means that no plug-in is loaded.
            const juce::SpinLock::ScopedLockType lock (processorLock);
            if (processor != nullptr)
                appendLatency (reply, processor->getLatencySamples());
            return;
        }

        case IsoCommand::selfTest:
        {
            const auto op = reader.read<uint32_t>();
            const auto arg = reader.read<int32_t>();

            const juce::SpinLock::ScopedLockType lock (processorLock);
            if (selfTest == nullptr)
                return fail ("pas de plug-in de test");

            switch ((IsoSelfTestOp) op)
            {
                case IsoSelfTestOp::crash:
                    selfTest->requestCrash();
                    break;
                case IsoSelfTestOp::stall:
                    // The time is bounded at both ends: 90000 becomes 60000 and -5 becomes 0.
                    selfTest->requestStall (juce::jlimit (0, maxStallMs, (int) arg));
                    break;
                case IsoSelfTestOp::setLatency:
                    selfTest->setLatencySamples (juce::jmax (0, (int) arg));
                    break;
                case IsoSelfTestOp::stallMessageThread:
                {
                    const int ms = juce::jlimit (0, maxStallMs, (int) arg);
                    // Only queued here: the reply goes out at once and the message thread sleeps
                    // when it reaches the job. The time is captured by value because this scope
                    // has ended by then.
                    juce::MessageManager::callAsync ([ms]
                        { juce::Thread::sleep (ms); });
                    break;
                }
                // An unknown operation is ignored and answered as a success, unlike an unknown
                // command.
                default:
                    break;
            }
            return;
        }

        case IsoCommand::hostOption:
        {
            const auto op = reader.read<uint32_t>();
            const auto a = reader.read<int32_t>();
            const auto b = reader.read<int32_t>();

            // An open editor window notices the new flag at its next key press or timer tick,
            // within about 250 ms.
            if (op == (uint32_t) IsoHostOption::spaceToHost)
                isoSpaceToHost = a != 0;
            else if (op == (uint32_t) IsoHostOption::targetMonitor)
                isoTargetMonitor = ((uint64_t) (uint32_t) b << 32) | (uint64_t) (uint32_t) a;
            return;
        }
    }

    // Reached only by codes without a case, as each case above returns; a new case that forgets to
    // return would end up here and report an error after doing its work.
    fail ("commande inconnue");
}
