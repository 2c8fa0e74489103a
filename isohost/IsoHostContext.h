#pragma once

#include "common/IsoProtocol.h"
#include "common/platform/AutoResetEvent.h"
#include "common/platform/PrivateFifo.h"
#include "common/platform/ProcessWatcher.h"
#include "common/platform/SharedMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SelfTestProcessor;

/** Everything the isolated host's threads share: the objects the plug-in made, the hosted
    plug-in and the quit flag. One object, on the main thread's stack, alive until both worker
    threads have stopped. */
struct IsoHostContext
{
    IsoHostContext();
    ~IsoHostContext();

    /** Opens the plug-in's objects: its process (which must be our parent), the shared block
        and the two FIFOs of the pipe folder. Returns normal when all are open, else the exit
        code to leave with. [main thread, before the worker threads start] */
    IsoHostExitCode open (const std::string& instanceId, const char* parentPidText, const char* pipeFolderPath);

    /** Sets quitRequested and, the first time only, stops the message loop. [any thread] */
    void requestQuit() noexcept;

    /** One command: fills reply, or sets ok to false and error. [control thread] */
    void handleCommand (uint32_t code, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply,
        juce::String& error, bool& ok);

    /** Makes, adapts, prepares and swaps in a new hosted plug-in. [message thread] */
    bool loadPlugin (const juce::String& path, int uniqueId, double sampleRate, int blockSize,
        juce::String& error, int& latency);

    /** Shows the hosted plug-in's editor window. [message thread] */
    bool showEditor();

    /** Deletes the editor window, then the hosted plug-in (under processorLock). [message
        thread, after both worker threads have stopped] */
    void deletePlugin();

    /** Deletes the plug-ins that were replaced since the last call. [message thread, between
        two rounds of the message loop, never from inside a message] */
    void deleteRetiredPlugins();

    std::string id;
    platform::SharedMemory memory;
    IsoSharedRegion* region = nullptr; // the mapped region, block and events inside it
    IsoSharedBlock* block = nullptr;
    platform::AutoResetEvent::Word unusedWord{0}; // the events' word until the block is open
    platform::AutoResetEvent reqEvent{unusedWord}, doneEvent{unusedWord}, readyEvent{unusedWord};
    platform::PrivateFifo commandPipe; // requests in
    platform::PrivateFifo replyPipe;   // replies out
    int parentProcessId = 0;
    int parentPidFd = -1;

    juce::SpinLock processorLock; // guards processor and selfTest
    std::unique_ptr<juce::AudioProcessor> processor;
    SelfTestProcessor* selfTest = nullptr;         // the processor, while it is the self-test one
    std::unique_ptr<juce::Component> editorWindow; // the hosted plug-in's editor window, if any

    // Replaced plug-ins wait here for the end of the message loop's round. JUCE's VST3 hosting
    // shares one run loop among all its plug-ins and editor windows, and the last of them takes
    // it along; a round that has already picked that run loop's file descriptors as ready still
    // calls it after a message of the same round deleted it. Message thread only.
    std::vector<std::unique_ptr<juce::AudioProcessor>> retiredProcessors;

    std::atomic<bool> quitRequested{false};

    JUCE_DECLARE_NON_COPYABLE (IsoHostContext)
};

/** Removes the names of the shared block and of the command FIFOs (with their folder) that
    IsoHostContext::open was given, when the plug-in's process has ended: the plug-in removes
    them itself while it runs, but one that dies while its host starts leaves them to the host.
    Names of a plug-in that still runs, or of an id that does not carry the plug-in's process
    id, are left alone. [any thread] System calls only, on names fixed by open(), so it may
    run right before _exit, while other threads still use the context. */
void removeIsoNamesIfPluginGone() noexcept;

/** The plug-in's process id, for the editor windows' space-key forwarding. */
extern std::atomic<int> isoParentProcessId;

/** Set by IsoHostOption::spaceToHost; initially true. */
extern std::atomic<bool> isoSpaceToHost;

/** Set by IsoHostOption::targetMonitor; 0 until then. */
extern std::atomic<uint64_t> isoTargetMonitor;
