#include "hosting/RemotePluginInstance.h"

#include "common/IsoPipe.h"
#include "common/platform/Ticks.h"
#include "hosting/IsoClientLink.h"

#include <array>

// The command channel carries no request numbers: a reply belongs to the request in front of
// it. A command that times out while its reply is still coming therefore leaves that reply
// owed; the next command first reads and drops it, so a late reply is never taken for the
// next command's (a late getLatency answer saved as a plug-in's state, say). A request that
// went out torn cannot be repaired, and makes the instance not responding.
//
// A slow reply is not a dead host: a plug-in loading a large library may keep its host's
// message thread busy for a minute while its audio runs on time. Once a reply has been owed
// for the slow-reply limit, later commands only look whether it has come, without waiting
// for it, so that they fail at once instead of stalling the caller; the audio goes on, and
// the first command after the reply has come is served as usual.

namespace hx
{
namespace
{
const char* const noReplyText = "pas de reponse du processus d'isolation";
const char* const sendFailedText = "envoi de commande impossible";
const char* const busyText = "commande en cours";
constexpr int exitGraceMs = 50;
constexpr int slowReplyLookMs = 1; // how long a command looks for a slow reply

std::atomic<uint32_t> slowReplyLimit{RemotePluginInstance::slowReplyMs};
} // namespace

void RemotePluginInstance::setSlowReplyLimitForTests (uint32_t ms) noexcept
{
    slowReplyLimit.store (ms != 0 ? ms : slowReplyMs, std::memory_order_relaxed);
}

uint32_t RemotePluginInstance::getSlowReplyLimitMs() noexcept
{
    return slowReplyLimit.load (std::memory_order_relaxed);
}

bool RemotePluginInstance::sendCommand (IsoCommand code, const void* payload, size_t payloadSize,
    std::vector<uint8_t>& reply, juce::String& error, int timeoutMs, bool waitForLock)
{
    std::unique_lock<std::mutex> lock (commandLock, std::defer_lock);
    reply.clear();
    if (waitForLock)
        lock.lock();
    else if (! lock.try_lock())
    {
        error = busyText;
        return false;
    }

    if (link == nullptr || ! link->getRequestPipe().isOpen() || link->hasHostEnded() || link->getProcess().hasExited())
    {
        changeStateFromRunning (crashed);
        error = "processus d'isolation arrete";
        return false;
    }

    if (lostStep)
    {
        error = noReplyText;
        return false;
    }

    // The host refuses such a frame; better never to send it than to tear the stream.
    if (payloadSize > isoMaxFrameBytes)
    {
        error = sendFailedText;
        return false;
    }

    const bool slow = owedReply.owed && platform::tickAge (platform::getMillisecondTick(), owedReply.sinceMs) >= getSlowReplyLimitMs();

    if (! discardOwedReply (slow ? slowReplyLookMs : timeoutMs))
    {
        error = noReplyText;
        checkHostAfterFailure();
        return false;
    }

    auto& requests = link->getRequestPipe();
    const IsoFrameHeader header{(uint32_t) code, (uint32_t) payloadSize};
    size_t headerSent = 0;

    if (! writePipeExactly (requests, &header, sizeof (header), timeoutMs, &headerSent) || (payloadSize > 0 && ! writePipeExactly (requests, payload, payloadSize, timeoutMs)))
    {
        error = sendFailedText;
        if (headerSent > 0)
            loseStep();
        checkHostAfterFailure();
        return false;
    }

    owedReply = OwedReply{};
    owedReply.owed = true;
    owedReply.command = (uint32_t) code;
    owedReply.sinceMs = platform::getMillisecondTick();

    if (! readOwedHeader (timeoutMs))
    {
        publishOwedReply();
        error = noReplyText;
        checkHostAfterFailure();
        return false;
    }

    const auto replySize = owedReply.header.size;
    if (replySize > isoMaxFrameBytes)
    {
        loseStep();
        error = noReplyText;
        return false;
    }

    try
    {
        reply.resize (replySize);
    }
    catch (...)
    {
        loseStep();
        error = noReplyText;
        return false;
    }

    size_t bodyRead = 0;
    if (replySize > 0 && ! readPipeExactly (link->getReplyPipe(), reply.data(), replySize, timeoutMs, &bodyRead))
    {
        owedReply.bodyLeft = replySize - bodyRead;
        publishOwedReply();
        reply.clear();
        error = noReplyText;
        checkHostAfterFailure();
        return false;
    }

    const auto status = owedReply.header.code;
    owedReply = OwedReply{};

    if (status == (uint32_t) IsoStatus::ok)
        return true;

    error = juce::String::fromUTF8 (reinterpret_cast<const char*> (reply.data()), (int) reply.size());
    reply.clear();
    return false;
}

bool RemotePluginInstance::readOwedHeader (int timeoutMs)
{
    size_t got = 0;
    auto* bytes = reinterpret_cast<uint8_t*> (&owedReply.header);
    const auto missing = sizeof (IsoFrameHeader) - owedReply.headerBytes;

    readPipeExactly (link->getReplyPipe(), bytes + owedReply.headerBytes, missing, timeoutMs, &got);
    owedReply.headerBytes += got;

    if (owedReply.headerBytes < sizeof (IsoFrameHeader))
        return false;

    owedReply.sizeKnown = true;
    owedReply.bodyLeft = owedReply.header.size;
    return true;
}

bool RemotePluginInstance::discardOwedReply (int timeoutMs)
{
    if (! owedReply.owed)
        return true;

    const auto start = platform::getMillisecondTick();

    if (! owedReply.sizeKnown && ! readOwedHeader (timeoutMs))
        return false;

    if (owedReply.header.size > isoMaxFrameBytes)
    {
        loseStep();
        return false;
    }

    std::array<uint8_t, 16384> scratch;

    while (owedReply.bodyLeft > 0)
    {
        const int remaining = timeoutMs - (int) platform::tickAge (platform::getMillisecondTick(), start);
        if (remaining <= 0)
            return false;

        const auto wanted = (size_t) std::min<uint64_t> (owedReply.bodyLeft, scratch.size());
        size_t got = 0;
        readPipeExactly (link->getReplyPipe(), scratch.data(), wanted, remaining, &got);
        owedReply.bodyLeft -= got;

        if (got < wanted)
            return false;
    }

    owedReply = OwedReply{};
    publishOwedReply();
    return true;
}

void RemotePluginInstance::publishOwedReply() noexcept
{
    // The status text reads these without the command lock, which a command may hold for
    // seconds.
    owedCommand.store (owedReply.owed ? owedReply.command : 0, std::memory_order_release);
    owedSinceMs.store (owedReply.sinceMs, std::memory_order_release);
}

void RemotePluginInstance::loseStep()
{
    lostStep = true;
    changeStateFromRunning (notResponding);
}

void RemotePluginInstance::checkHostAfterFailure()
{
    // A host that closed the pipe is usually a moment away from being a finished process.
    if (link->hasHostEnded() || link->getProcess().waitForExit (exitGraceMs))
        changeStateFromRunning (crashed);
}
} // namespace hx
