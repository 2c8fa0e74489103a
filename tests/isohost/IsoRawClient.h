#pragma once

#include "common/IsoPayload.h"
#include "common/IsoPipe.h"
#include "hosting/IsoClientLink.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace isotest
{
#ifdef QUORVANE_BUNDLE
/** The isolated host as the tests start it: the copy inside the built plug-in bundle. */
inline juce::File bundledHost()
{
    return juce::File (QUORVANE_BUNDLE).getChildFile ("Contents/x86_64-linux/VelmorQuil_isohost");
}
#endif

struct Reply
{
    bool received = false; // a whole reply arrived in time
    uint32_t status = 0;
    std::vector<uint8_t> body;

    bool isOk() const { return received && status == (uint32_t) IsoStatus::ok; }
    std::string text() const { return std::string (body.begin(), body.end()); }
    int32_t firstInt() const
    {
        int32_t value = -1;
        readIsoInt32 (body, value);
        return value;
    }
};

/** Talks to a real isolated host frame by frame, the way the plug-in does, with nothing
    checked on the way out: the tests send whatever bytes they like. */
class RawClient
{
public:
#ifdef QUORVANE_BUNDLE
    juce::Result start()
    {
        return start (bundledHost());
    }
#endif
    juce::Result start (const juce::File& exe, int readyTimeoutMs = 20000)
    {
        return link.start (exe, readyTimeoutMs);
    }

    bool writeRaw (const void* data, size_t size, int timeoutMs = 5000)
    {
        return writePipeExactly (link.getRequestPipe(), data, size, timeoutMs);
    }

    bool writeFrame (uint32_t code, const std::vector<uint8_t>& payload)
    {
        const IsoFrameHeader header{code, (uint32_t) payload.size()};
        return writeRaw (&header, sizeof (header)) && (payload.empty() || writeRaw (payload.data(), payload.size()));
    }

    Reply readReply (int timeoutMs = 20000)
    {
        Reply reply;
        IsoFrameHeader header{};
        if (! readPipeExactly (link.getReplyPipe(), &header, sizeof (header), timeoutMs) || header.size > isoMaxFrameBytes)
            return reply;

        reply.body.resize (header.size);
        if (header.size > 0 && ! readPipeExactly (link.getReplyPipe(), reply.body.data(), header.size, timeoutMs))
            return reply;

        reply.received = true;
        reply.status = header.code;
        return reply;
    }

    Reply send (uint32_t code, const std::vector<uint8_t>& payload = {}, int timeoutMs = 20000)
    {
        if (! writeFrame (code, payload))
            return {};
        return readReply (timeoutMs);
    }

    Reply send (IsoCommand code, const std::vector<uint8_t>& payload = {}, int timeoutMs = 20000)
    {
        return send ((uint32_t) code, payload, timeoutMs);
    }

    static std::vector<uint8_t> loadPayload (double rate, int32_t blockSize, int32_t uniqueId, const std::string& path)
    {
        std::vector<uint8_t> payload;
        appendIsoField (payload, rate);
        appendIsoField (payload, blockSize);
        appendIsoField (payload, uniqueId);
        appendIsoField (payload, (int32_t) path.size());
        payload.insert (payload.end(), path.begin(), path.end());
        return payload;
    }

    template <typename... Fields>
    static std::vector<uint8_t> fields (Fields... values)
    {
        std::vector<uint8_t> payload;
        (appendIsoField (payload, values), ...);
        return payload;
    }

    Reply loadSelfTest (double rate = 48000.0, int32_t blockSize = 512)
    {
        return send (IsoCommand::load, loadPayload (rate, blockSize, 0, "selftest"));
    }

    /** Sends one chunk as the plug-in's audio thread does and waits for its "done". */
    bool exchange (int32_t numSamples, int32_t seq, int timeoutMs = 5000)
    {
        auto& block = link.getBlock();
        block.numSamples = numSamples;
        block.requestSeq = seq;
        link.getRequestEvent().set();

        const auto start = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - start < (juce::uint32) timeoutMs)
        {
            if (link.getDoneEvent().wait (50) && block.doneSeq.load() == seq)
                return true;
            if (link.hasHostEnded())
                return false;
        }

        return false;
    }

    /** Fills both input channels of the block with value. */
    void fillInput (float value, int numSamples = isoMaxChunkSamples)
    {
        for (auto& channel : link.getBlock().input)
            std::fill (channel, channel + numSamples, value);
    }

    void fillOutput (float value)
    {
        for (auto& channel : link.getBlock().output)
            std::fill (std::begin (channel), std::end (channel), value);
    }

    /** Waits for the host to end; its exit code, or -1000 - signal when it was killed, or
        -1 when it did not end in time. */
    int waitForExitCode (int timeoutMs = 10000)
    {
        auto& process = link.getProcess();
        if (! process.waitForExit (timeoutMs))
            return -1;

        const auto status = process.getExitStatus();
        if (! status.has_value())
            return -2;

        return status->exited ? status->code : -1000 - status->code;
    }

    hx::IsoClientLink link;
};
} // namespace isotest
