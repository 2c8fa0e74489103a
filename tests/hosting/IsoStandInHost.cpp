// A stand-in for VelmorQuil_isohost that serves the isolation protocol through the project's
// own common/ code, and misbehaves on request, so that the plug-in's side can be tried against
// a host that breaks the rules:
//     qv_iso_standin <instance id> <plug-in process id> <pipe folder>
// (the command line the plug-in gives its host). QV_STANDIN_MODE picks the behaviour:
//     (unset)       every chunk is answered at once with half the input, every command at once
//     outsideDone   the first chunk's "done" word is set to 2, a value the protocol never
//                   writes, and set properly only after QV_STANDIN_DELAY_MS
//     staleDone     the first chunk gets a "done" with the wrong chunk number every 0.5 ms for
//                   QV_STANDIN_DELAY_MS, and no right one; later chunks are answered
//     slowCommand   the first command with the code QV_STANDIN_COMMAND is answered only after
//                   QV_STANDIN_DELAY_MS; the audio is answered on time meanwhile
//     silent        no chunk is ever answered; commands are
// getLatency answers 0 until the first latency request has been answered, then 32; so a
// reply that was dropped and one that was read can be told apart.

#include "common/IsoPayload.h"
#include "common/IsoPipe.h"
#include "common/IsoProtocol.h"
#include "common/platform/SharedMemory.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
int environmentInt (const char* name, int fallback)
{
    const char* value = std::getenv (name);
    return value != nullptr && *value != 0 ? std::atoi (value) : fallback;
}

juce::String environmentText (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

/** Writes a raw value into an event word and wakes its waiter, as no well-behaved side would. */
void writeWord (platform::AutoResetEvent::Word& word, uint32_t value)
{
    word.store (value);
    syscall (SYS_futex, reinterpret_cast<uint32_t*> (&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

struct StandIn
{
    juce::String mode = environmentText ("QV_STANDIN_MODE");
    int delayMs = environmentInt ("QV_STANDIN_DELAY_MS", 1000);
    uint32_t slowCommand = (uint32_t) environmentInt ("QV_STANDIN_COMMAND", 0);

    platform::SharedMemory memory;
    IsoSharedRegion* region = nullptr;
    platform::PrivateFifo commands, replies;
    std::atomic<bool> quit{false};
    std::atomic<int> latency{0};

    void serveAudio()
    {
        platform::AutoResetEvent req (region->reqEvent), done (region->doneEvent);
        auto& block = region->block;
        bool first = true;

        while (! quit.load())
        {
            if (! req.wait (50))
                continue;

            const int32_t seq = block.requestSeq.load();
            const int32_t n = juce::jlimit (0, isoMaxChunkSamples, (int) block.numSamples.load());
            for (int ch = 0; ch < isoNumChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.output[ch][i] = 0.5f * block.input[ch][i];

            const bool misbehave = first;
            first = false;

            if (mode == "silent")
                continue;

            if (misbehave && mode == "outsideDone")
            {
                block.doneSeq.store (seq);
                writeWord (region->doneEvent, 2);
                sleepMs (delayMs);
                writeWord (region->doneEvent, 1);
                continue;
            }

            if (misbehave && mode == "staleDone")
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (delayMs);
                while (std::chrono::steady_clock::now() < until && ! quit.load())
                {
                    block.doneSeq.store (seq - 1);
                    done.set();
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
                }
                continue;
            }

            block.doneSeq.store (seq);
            done.set();
        }
    }

    bool reply (IsoStatus status, const std::vector<uint8_t>& body = {})
    {
        const IsoFrameHeader header{(uint32_t) status, (uint32_t) body.size()};
        return writePipeExactly (replies, &header, sizeof (header), 5000) && (body.empty() || writePipeExactly (replies, body.data(), body.size(), 5000));
    }

    void serveCommands()
    {
        std::vector<uint8_t> state;
        bool slowServed = false;

        while (! quit.load())
        {
            IsoFrameHeader header{};
            size_t got = 0;
            if (! readPipeExactly (commands, &header, sizeof (header), 1000, &got))
            {
                if (got > 0 || commands.hasPeerClosed())
                    return; // torn, or the plug-in has gone
                continue;
            }

            std::vector<uint8_t> payload (juce::jmin (header.size, isoMaxFrameBytes));
            if (! payload.empty() && ! readPipeExactly (commands, payload.data(), payload.size(), 5000))
                return;

            if (header.code == slowCommand && ! slowServed)
            {
                slowServed = true;
                sleepMs (delayMs);
            }

            std::vector<uint8_t> body;
            switch ((IsoCommand) header.code)
            {
                case IsoCommand::load:
                    appendIsoField (body, (int32_t) 0);
                    appendIsoField (body, (int32_t) 2);
                    appendIsoField (body, (int32_t) 2);
                    break;
                case IsoCommand::prepare:
                    appendIsoField (body, (int32_t) 0);
                    break;
                case IsoCommand::getState:
                    body = state;
                    break;
                case IsoCommand::setState:
                    state = payload;
                    break;
                case IsoCommand::getLatency:
                    appendIsoField (body, (int32_t) latency.exchange (32));
                    break;
                case IsoCommand::quit:
                    reply (IsoStatus::ok);
                    return;
                default:
                    break;
            }

            if (! reply (IsoStatus::ok, body))
                return;
        }
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
        return (int) IsoHostExitCode::missingArguments;

    StandIn standIn;
    const std::string id (argv[1]);

    if (standIn.memory.open (buildIsoObjectName (id, "mem"), sizeof (IsoSharedRegion)) != 0)
        return (int) IsoHostExitCode::sharedObjectsMissing;

    standIn.region = static_cast<IsoSharedRegion*> (standIn.memory.getData());

    const juce::File folder (juce::String::fromUTF8 (argv[3]));
    if (standIn.commands.openForReading (folder.getChildFile (buildIsoPipeName (id, "cmd"))) != 0 || standIn.replies.openForWriting (folder.getChildFile (buildIsoPipeName (id, "reply"))) != 0)
        return (int) IsoHostExitCode::connectFailed;

    std::thread audio ([&]
        { standIn.serveAudio(); });
    platform::AutoResetEvent (standIn.region->readyEvent).set();

    standIn.serveCommands();
    standIn.quit = true;
    audio.join();
    return (int) IsoHostExitCode::normal;
}
