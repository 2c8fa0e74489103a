#pragma once

#include "common/IsoProtocol.h"
#include "common/platform/ThreadPriority.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hx
{
class CreateCancellation;

class IsoClientLink;

/** The isolated host program: the file named by "VELMOR_ISOHOST" when that is set and not
    empty (a relative path counts from the working folder), else "VelmorQuil_isohost" beside
    the module this code was loaded from (Quorvane.so inside its bundle). [any thread] */
juce::File findHostExecutable();

/** "VelmorQuil_isohost" beside the given module file. */
juce::File hostExecutableBeside (const juce::File& moduleFile);

/** A hosted VST3 plug-in that runs in its own VelmorQuil_isohost process, seen by the chain
    as an ordinary plug-in instance. Audio goes through the shared block chunk by chunk;
    everything else is a command on the pipe.

    A crash or hang of the hosted plug-in never reaches the host application: the instance
    turns crashed (its process ended) or not responding (100 late chunks in a row, a value
    outside the protocol in the shared block, or a command channel that lost step), both
    final, and from then on passes audio through unchanged and answers state requests from its
    cached copy. A relaunch is a new instance.

    A command whose reply is late is not a hang: while the audio chunks come back on time the
    instance stays running, the command fails (its reply is dropped whenever it comes), and
    the status text says which reply is owed and for how long.

    Commands block their caller for up to their time-out per step: never call them from the
    audio thread. Delete it on the message thread; deleting ends the host process. */
class RemotePluginInstance final : public juce::AudioPluginInstance
{
public:
    enum State
    {
        running = 0,
        crashed = 1,
        notResponding = 2
    };

    /** A reply owed this long makes later commands fail at once instead of waiting for it
        again each time, which would stall their callers for every command's time-out. */
    static constexpr uint32_t slowReplyMs = 30000;

    /** Lets a test shorten slowReplyMs; 0 puts it back. [any thread] */
    static void setSlowReplyLimitForTests (uint32_t ms) noexcept;

    /** [any thread] slowReplyMs, or what a test shortened it to. */
    static uint32_t getSlowReplyLimitMs() noexcept;

    /** What the status texts call a command whose reply is late ("lecture de la latence"). */
    static juce::String describeCommand (IsoCommand code);

    /** Starts an isolated host and loads the plug-in in it. Blocks while the host starts (at
        most 20000 ms) and loads (each step at most 90000 ms), unless the cancellation is
        called off meanwhile (it then returns at once). Null with the reason in error.
        [any thread but the audio thread] */
    static std::unique_ptr<RemotePluginInstance> create (const juce::PluginDescription& description,
        double sampleRate, int blockSize, juce::String& error, CreateCancellation* cancellation = nullptr);

    ~RemotePluginInstance() override;

    const juce::String getName() const override { return description.name; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    /** [audio thread] Exchanges channels 0 and 1 with the isolated host in chunks of at most
        8192 samples; other channels pass unchanged. Waits at most 80 % of a chunk's duration
        (at least 1 ms) per chunk; a chunk without a timely reply stays dry. No allocation, no
        lock; two futex calls per chunk. The first block after a prepare also reads the calling
        thread's scheduling (a few system calls) for the host's audio thread to take on. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    /** [any thread] Asks the isolated host to reset its plug-in before the next chunk. */
    void reset() override;

    /** The isolated plug-in's editor shows in the host's own window; here a proxy stands
        for it (ProxyEditor). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** The hosted plug-in's state, or the last one known when the host does not answer. */
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void fillInPluginDescription (juce::PluginDescription& result) const override { result = description; }

    /** Asks the host to show the plug-in's editor window; false when it cannot.
        forwardSpaceKey: the process-wide space-key forwarding setting; targetPoint: a point
        on the monitor to centre a new window on. [any thread] Blocks for the command
        time-outs: the message thread asks through requestEditor(). */
    bool showEditor (bool forwardSpaceKey, std::optional<juce::Point<int>> targetPoint = {});

    /** showEditor() on a thread of its own, so that the caller never waits for the isolated
        host; a request made while one is on its way adds nothing. [message thread] */
    void requestEditor (bool forwardSpaceKey, std::optional<juce::Point<int>> targetPoint = {});

    /** [any thread] True while a requestEditor() is on its way. */
    bool isEditorRequestPending() const noexcept { return editorRequestPending.load(); }

    /** Asks the host for the plug-in's current latency and applies it; true when it changed.
        [message thread] Blocks for at most 200 ms per step: the processor's timer calls it. */
    bool pollLatency();

    /** The text the proxy editor, the unit card and the status line show. */
    juce::String getIsolationStatusText() const;

    /** [any thread] Written only by a compare-and-exchange from running. */
    State getState() const noexcept { return (State) state.load (std::memory_order_acquire); }

    /** [any thread] The command whose reply is still owed (none when no reply is), and for
        how many milliseconds it has been. */
    struct OwedReplyInfo
    {
        std::optional<IsoCommand> command;
        uint32_t ageMs = 0;
    };
    OwedReplyInfo getOwedReply() const noexcept;

    /** [any thread] Late chunks since creation. */
    int64_t getLateBlocks() const noexcept { return lateBlocks.load (std::memory_order_relaxed); }

    /** [any thread] The scheduling the host's audio thread last said it runs at; nothing
        before it has said. */
    std::optional<platform::ThreadPriority> getHostAudioPriority() noexcept;

    /** The isolated host's process id (0 when there is none). */
    int getHostProcessId() const noexcept;

private:
    explicit RemotePluginInstance (const juce::PluginDescription& description);

    /** Sends one command and reads its reply, all under the command lock. Unless
        waitForLock, fails at once while another command holds the lock. */
    bool sendCommand (IsoCommand code, const void* payload, size_t payloadSize, std::vector<uint8_t>& reply,
        juce::String& error, int timeoutMs, bool waitForLock = true);
    void endEditorRequest();
    bool discardOwedReply (int timeoutMs);
    void publishOwedReply() noexcept;
    bool readOwedHeader (int timeoutMs);
    void loseStep();
    void checkHostAfterFailure();

    void changeStateFromRunning (State newState) noexcept;
    void noteLateChunk() noexcept;
    bool hostHasEnded() const noexcept;
    bool exchangeChunk (float* left, float* right, int numSamples) noexcept;
    bool giveUpOnOutsideValue() noexcept;

    juce::PluginDescription description;
    std::unique_ptr<IsoClientLink> link;

    std::thread editorRequest;                     // the message thread starts and joins it
    std::atomic<bool> editorRequestPending{false}; // set by the message thread, cleared by the request

    std::mutex commandLock; // held for a whole command exchange
    struct OwedReply        // a reply that a timed-out command left in the pipe
    {
        bool owed = false;
        IsoFrameHeader header{};
        size_t headerBytes = 0; // of header already read
        bool sizeKnown = false;
        uint64_t bodyLeft = 0;
        uint32_t command = 0; // the IsoCommand that left it
        uint32_t sinceMs = 0; // when the command that left it was sent
    } owedReply;              // command lock
    std::atomic<uint32_t> owedCommand{0}, owedSinceMs{0}; // owedReply as the status text sees it
    bool lostStep = false; // command lock: the request stream is torn for good

    std::atomic<double> sampleRate{48000.0}; // message thread writes, audio thread reads
    std::atomic<int> maxBlockSize{512};

    std::atomic<bool> priorityToTell{true}; // message thread sets, audio thread clears
    int32_t requestSeq = 0;                 // audio thread only
    bool awaitingLateReply = false;    // audio thread only
    int32_t consecutiveLateBlocks = 0; // audio thread only

    std::atomic<int> state{running};
    std::atomic<int64_t> lateBlocks{0};

    juce::CriticalSection cachedStateLock;
    juce::MemoryBlock cachedState; // the last state sent to or received from the host

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemotePluginInstance)
};
} // namespace hx
