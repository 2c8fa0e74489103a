#include "isohost/ControlLoop.h"

#include "common/IsoPipe.h"
#include "common/platform/FaultGuard.h"
#include "common/platform/Process.h"
#include "isohost/IsoHostContext.h"

#include <algorithm>
#include <cerrno>
#include <vector>

ControlLoop::ControlLoop (IsoHostContext& c)
    : juce::Thread ("iso control")
    , context (c)
{
}

ControlLoop::~ControlLoop()
{
    stopThread (2000);
}

void ControlLoop::writeReply (uint32_t status, const void* body, size_t size)
{
    const IsoFrameHeader header{status, (uint32_t) size};

    // Write failures are not looked at: the next read shows whether the plug-in is still there.
    if (writeWhole (&header, sizeof (header)) && size > 0)
        writeWhole (body, size);
}

bool ControlLoop::writeWhole (const void* data, size_t size)
{
    // A reply is finished once begun: the plug-in side reads a late one before its next
    // command, and one given up half-way would tear the stream for good. Only a plug-in side
    // that is gone (pipe closed, parent ended) or a quit ends the wait.
    const auto* bytes = static_cast<const uint8_t*> (data);
    while (size > 0)
    {
        size_t done = 0;
        errno = 0;
        const bool whole = writePipeExactly (context.replyPipe, bytes, size, replyWaitMs, &done);
        bytes += done;
        size -= done;
        if (whole)
            return true;
        const bool timedOut = errno == 0 || errno == ETIMEDOUT || errno == EAGAIN || errno == EINTR;
        if (! timedOut || context.quitRequested.load() || threadShouldExit() || platform::hasPidFdExited (context.parentPidFd))
            return false;
    }
    return true;
}

bool ControlLoop::discardPayload (uint64_t size)
{
    // Each piece has its own time-out: a large body takes as long as it takes to arrive, a
    // body that stops arriving ends the drop.
    uint8_t scratch[16384];

    while (size > 0)
    {
        if (context.quitRequested.load() || threadShouldExit())
            return false;

        const auto piece = (size_t) std::min<uint64_t> (size, sizeof (scratch));
        if (! readPipeExactly (context.commandPipe, scratch, piece, payloadTimeoutMs))
            return false;

        size -= piece;
    }

    return true;
}

void ControlLoop::run()
{
    platform::FaultGuard::prepareThread();

    std::vector<uint8_t> request, reply;

    while (! context.quitRequested.load() && ! threadShouldExit())
    {
        IsoFrameHeader header{};
        size_t headerBytes = 0;
        errno = 0;

        if (! readPipeExactly (context.commandPipe, &header, sizeof (header), headerTimeoutMs, &headerBytes))
        {
            // Nothing arrived in time: an idle second. A torn header, a closed or failing pipe
            // and a plug-in that has gone end the host.
            const bool idle = headerBytes == 0 && errno == ETIMEDOUT;
            if (idle && ! context.commandPipe.hasPeerClosed() && ! platform::hasPidFdExited (context.parentPidFd))
                continue;

            context.requestQuit();
            break;
        }

        bool taken = header.size <= isoMaxFrameBytes;
        if (taken)
        {
            try
            {
                request.resize (header.size);
            }
            catch (...)
            {
                taken = false;
            }
        }

        if (! taken)
        {
            // Too large to take, yet framed: answered, read past and dropped, so the next
            // request is found where its sender put it. Only a body that stops half-way loses
            // the stream for good.
            const char text[] = "requete invalide";
            writeReply ((uint32_t) IsoStatus::error, text, sizeof (text) - 1);

            if (discardPayload (header.size))
                continue;

            context.requestQuit();
            break;
        }

        if (header.size > 0 && ! readPipeExactly (context.commandPipe, request.data(), header.size, payloadTimeoutMs))
        {
            context.requestQuit();
            break;
        }

        reply.clear();
        juce::String error;
        bool ok = true;

        context.handleCommand (header.code, request, reply, error, ok);

        if (ok)
        {
            writeReply ((uint32_t) IsoStatus::ok, reply.data(), reply.size());
        }
        else
        {
            const auto text = error.toStdString();
            writeReply ((uint32_t) IsoStatus::error, text.data(), text.size());
        }
    }
}
