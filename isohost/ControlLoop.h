#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

struct IsoHostContext;

/** The thread "iso control": reads one request at a time from the pipe, has the context
    handle it and writes the one reply. Commands that touch the hosted plug-in's life run on
    the message thread meanwhile; quit, latency, self-test and options run here.

    Every frame is outside input. A well-framed request the host cannot serve (an unknown
    code, a bad payload, a body larger than the protocol allows) gets an error reply and is
    dropped, and the next request is served. Only a header or body that stops half-way ends
    the connection (the stream cannot be brought back in step). The end of the pipe, or of the
    plug-in's process, makes the host quit. */
class ControlLoop final : public juce::Thread
{
public:
    explicit ControlLoop (IsoHostContext& context);
    ~ControlLoop() override;

    void run() override;

    static constexpr int headerTimeoutMs = 1000;
    static constexpr int payloadTimeoutMs = 1000;
    static constexpr int replyWaitMs = 500; // one wait of a reply's write; a quit is seen between two

private:
    void writeReply (uint32_t status, const void* body, size_t size);
    bool discardPayload (uint64_t size);
    bool writeWhole (const void* data, size_t size);

    IsoHostContext& context;

    JUCE_DECLARE_NON_COPYABLE (ControlLoop)
};
