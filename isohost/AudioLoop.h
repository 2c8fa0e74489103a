#pragma once

#include <juce_core/juce_core.h>

struct IsoHostContext;

/** The thread "iso audio": woken by "req", runs the hosted plug-in over the chunk in the
    shared block and answers with "done". It never waits for anything but the next chunk: it
    tries the processor lock once, and passes the chunk through unchanged when the plug-in is
    being loaded or prepared or when none is loaded. Every chunk is answered, malformed ones
    (a sample count outside 1 to 8192) without touching the audio. */
class AudioLoop final : public juce::Thread
{
public:
    explicit AudioLoop (IsoHostContext& context);
    ~AudioLoop() override;

    /** [iso audio] No allocation, no lock wait, no system call but the two event calls per
        chunk, once the loop runs; a few more for the chunk after the plug-in's audio thread
        has told a new scheduling class, which this thread then takes on. */
    void run() override;

private:
    IsoHostContext& context;

    JUCE_DECLARE_NON_COPYABLE (AudioLoop)
};
