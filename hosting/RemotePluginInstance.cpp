#include "hosting/RemotePluginInstance.h"

#include "hosting/ProxyEditor.h"

#include "common/IsoPayload.h"
#include "common/IsoPipe.h"
#include "common/LatencyBounds.h"
#include "common/platform/Environment.h"
#include "common/platform/Ticks.h"
#include "hosting/CreateCancellation.h"
#include "hosting/IsoClientLink.h"

#include <dlfcn.h>

namespace hx
{
namespace
{
constexpr int readyTimeoutMs = 20000;
constexpr int loadTimeoutMs = 90000;
constexpr int prepareTimeoutMs = 10000;
constexpr int getStateTimeoutMs = 5000;
constexpr int setStateTimeoutMs = 10000;
// A plug-in state may reach 256 MiB, and JUCE's hosting wraps it in base64 XML on the way in
// and out of the hosted plug-in (tens of milliseconds a megabyte): the state commands get this
// much more time per MiB of state, on top of their base time-out.
constexpr int stateMsPerMiB = 100;
constexpr int showEditorTimeoutMs = 5000;
constexpr int hostOptionTimeoutMs = 3000;
constexpr int editorRequestGraceMs = 200;
constexpr int quitTimeoutMs = 500;
constexpr int latencyTimeoutMs = 200;
constexpr int quitWaitMs = 1500;
constexpr int lateChunksUntilNotResponding = 100;
// An offline render calls for blocks as fast as they come: a chunk may take as long as the
// plug-in needs, and only a host that stays silent this long is counted late.
constexpr int offlineChunkTimeoutMs = 10000;

int stateTimeoutMs (int baseMs, size_t stateBytes) noexcept
{
    return baseMs + (int) ((stateBytes >> 20) * (size_t) stateMsPerMiB);
}

juce::File ownModuleFile()
{
    Dl_info info{};
    if (dladdr (reinterpret_cast<const void*> (&findHostExecutable), &info) == 0 || info.dli_fname == nullptr)
        return {};

    const auto path = juce::String::fromUTF8 (info.dli_fname);
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

juce::File hostExecutableBeside (const juce::File& moduleFile)
{
    return moduleFile.getSiblingFile ("VelmorQuil_isohost");
}

juce::File findHostExecutable()
{
    const auto overridden = platform::getEnvironmentVariable ("VELMOR_ISOHOST");
    if (overridden.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (overridden);

    const auto module = ownModuleFile();
    return module == juce::File() ? juce::File() : hostExecutableBeside (module);
}

RemotePluginInstance::RemotePluginInstance (const juce::PluginDescription& desc)
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , description (desc)
{
}

std::unique_ptr<RemotePluginInstance> RemotePluginInstance::create (const juce::PluginDescription& desc,
    double newSampleRate, int blockSize, juce::String& error, CreateCancellation* cancellation)
{
    if (cancellation != nullptr && cancellation->isCancelled())
    {
        error = "chargement annule";
        return nullptr;
    }

    const auto exe = findHostExecutable();
    if (exe == juce::File() || ! exe.existsAsFile())
    {
        error = "processus d'isolation introuvable : " + exe.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<RemotePluginInstance> instance (new RemotePluginInstance (desc));
    instance->sampleRate = newSampleRate;
    instance->maxBlockSize = blockSize;
    instance->setRateAndBufferSizeDetails (newSampleRate, blockSize);

    instance->link = std::make_unique<IsoClientLink>();
    // Declared after the instance, so it lets go of the host process before that goes.
    const juce::ScopeGuard unwatch{[cancellation]
        { if (cancellation != nullptr) cancellation->unwatch(); }};
    if (const auto started = instance->link->start (exe, readyTimeoutMs, cancellation); started.failed())
    {
        error = started.getErrorMessage();
        return nullptr; // the destructor ends what was started
    }

    const auto path = (desc.fileOrIdentifier.isNotEmpty() ? desc.fileOrIdentifier : desc.name).toStdString();

    std::vector<uint8_t> payload;
    appendIsoField (payload, newSampleRate);
    appendIsoField (payload, (int32_t) blockSize);
    appendIsoField (payload, (int32_t) desc.uniqueId);
    appendIsoField (payload, (int32_t) path.size());
    payload.insert (payload.end(), path.begin(), path.end());

    std::vector<uint8_t> reply;
    if (! instance->sendCommand (IsoCommand::load, payload.data(), payload.size(), reply, error, loadTimeoutMs))
        return nullptr;

    int32_t latency = 0;
    if (! readIsoInt32 (reply, latency))
    {
        error = "reponse de chargement invalide";
        return nullptr;
    }

    instance->setLatencySamples (clampHostedLatency (latency));
    return instance;
}

RemotePluginInstance::~RemotePluginInstance()
{
    endEditorRequest();

    if (link == nullptr)
        return;

    auto& process = link->getProcess();

    if (process.isStarted())
    {
        // Only a host that still answers is asked to quit and given time for it; a crashed or
        // hung one is ended at once, so closing a project never waits on it.
        const bool answering = getState() == running && ! link->hasHostEnded();
        if (answering)
        {
            std::vector<uint8_t> reply;
            juce::String error;
            sendCommand (IsoCommand::quit, nullptr, 0, reply, error, quitTimeoutMs);
        }

        if (! answering || ! process.waitForExit (quitWaitMs))
        {
            process.kill();
            process.waitForExit (quitWaitMs);
        }
    }

    link.reset();
}

std::optional<platform::ThreadPriority> RemotePluginInstance::getHostAudioPriority() noexcept
{
    if (link == nullptr)
        return std::nullopt;
    return platform::ThreadPriority::unpack (link->getRegion().hostAudioPriority.load (std::memory_order_acquire));
}

int RemotePluginInstance::getHostProcessId() const noexcept
{
    return link != nullptr ? (int) link->getProcess().getPid() : 0;
}

void RemotePluginInstance::changeStateFromRunning (State newState) noexcept
{
    int expected = running;
    state.compare_exchange_strong (expected, newState, std::memory_order_acq_rel);
}

bool RemotePluginInstance::hostHasEnded() const noexcept
{
    // The watcher thread may not have run yet on a busy machine; the pidfd knows at once.
    return link->hasHostEnded() || link->getProcess().hasExited();
}

void RemotePluginInstance::noteLateChunk() noexcept
{
    lateBlocks.fetch_add (1, std::memory_order_relaxed);

    if (++consecutiveLateBlocks >= lateChunksUntilNotResponding)
        changeStateFromRunning (hostHasEnded() ? crashed : notResponding);
}

void RemotePluginInstance::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    maxBlockSize = maximumExpectedSamplesPerBlock;
    // The host application may run the next blocks on another thread, of another class.
    priorityToTell = true;

    if (getState() != running)
        return;

    std::vector<uint8_t> payload;
    appendIsoField (payload, newSampleRate);
    appendIsoField (payload, (int32_t) maximumExpectedSamplesPerBlock);

    std::vector<uint8_t> reply;
    juce::String error;
    int32_t latency = 0;

    if (sendCommand (IsoCommand::prepare, payload.data(), payload.size(), reply, error, prepareTimeoutMs) && readIsoInt32 (reply, latency) && latency >= 0 && clampHostedLatency (latency) != getLatencySamples())
        setLatencySamples (clampHostedLatency (latency));
}

void RemotePluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (getState() != running || buffer.getNumChannels() < 2 || link == nullptr)
        return;

    if (priorityToTell.load (std::memory_order_relaxed) && priorityToTell.exchange (false, std::memory_order_relaxed))
        link->getRegion().audioPriority.store (platform::getCallingThreadPriority().pack(), std::memory_order_release);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const int total = buffer.getNumSamples();

    for (int start = 0; start < total; start += isoMaxChunkSamples)
        if (! exchangeChunk (left + start, right + start, juce::jmin (isoMaxChunkSamples, total - start)))
            return;
}

bool RemotePluginInstance::exchangeChunk (float* left, float* right, int numSamples) noexcept
{
    using WaitResult = platform::AutoResetEvent::WaitResult;
    auto& block = link->getBlock();
    auto& done = link->getDoneEvent();

    if (awaitingLateReply)
    {
        const auto polled = done.waitFor (0);

        if (polled == WaitResult::outsideProtocol)
            return giveUpOnOutsideValue();

        if (polled != WaitResult::signalled)
        {
            if (hostHasEnded())
            {
                changeStateFromRunning (crashed);
                return false;
            }

            noteLateChunk();
            return getState() == running;
        }

        awaitingLateReply = false;
    }

    if (link->hasHostEnded())
    {
        changeStateFromRunning (crashed);
        return false;
    }

    juce::FloatVectorOperations::copy (block.input[0], left, numSamples);
    juce::FloatVectorOperations::copy (block.input[1], right, numSamples);
    block.numSamples.store (numSamples, std::memory_order_relaxed);
    // Chunk numbers wrap (after days at small blocks); only equality is ever asked of them.
    requestSeq = (int32_t) ((uint32_t) requestSeq + 1u);
    block.requestSeq.store (requestSeq, std::memory_order_relaxed);
    link->getRequestEvent().set();

    // One deadline for the chunk, fixed now: stale replies arriving meanwhile only use up
    // what is left of it, however many the host sends.
    const int timeoutMs = isNonRealtime() ? offlineChunkTimeoutMs : isoChunkTimeoutMs (numSamples, sampleRate.load (std::memory_order_relaxed));
    const int64_t deadlineNs = platform::getHighResolutionNanos() + (int64_t) timeoutMs * 1000000;

    for (;;)
    {
        const int64_t leftUs = (deadlineNs - platform::getHighResolutionNanos()) / 1000;
        const auto result = leftUs > 0 ? done.waitFor (leftUs) : WaitResult::timedOut;
        const bool signalled = result == WaitResult::signalled;

        if (signalled && block.doneSeq.load (std::memory_order_relaxed) == requestSeq)
        {
            juce::FloatVectorOperations::copy (left, block.output[0], numSamples);
            juce::FloatVectorOperations::copy (right, block.output[1], numSamples);
            consecutiveLateBlocks = 0;
            return true;
        }

        if (signalled ? link->hasHostEnded() : hostHasEnded())
        {
            changeStateFromRunning (crashed);
            return false;
        }

        if (result == WaitResult::outsideProtocol)
            return giveUpOnOutsideValue();

        if (! signalled)
        {
            awaitingLateReply = true;
            noteLateChunk();
            return getState() == running;
        }
        // a stale "done": wait out the rest of this chunk's time for its own
    }
}

bool RemotePluginInstance::giveUpOnOutsideValue() noexcept
{
    // A host that writes what the protocol never writes cannot be trusted with the next chunk
    // either: its audio stops here, the chunk stays dry, and a relaunch starts afresh.
    lateBlocks.fetch_add (1, std::memory_order_relaxed);
    changeStateFromRunning (hostHasEnded() ? crashed : notResponding);
    return false;
}

void RemotePluginInstance::reset()
{
    if (link != nullptr)
        link->getBlock().flags.fetch_or (isoResetRequestedFlag, std::memory_order_acq_rel);
}

void RemotePluginInstance::getStateInformation (juce::MemoryBlock& destination)
{
    if (getState() == running)
    {
        std::vector<uint8_t> reply;
        juce::String error;

        // The state to come is most likely about as large as the one known last.
        size_t expectedBytes = 0;
        {
            const juce::ScopedLock sl (cachedStateLock);
            expectedBytes = cachedState.getSize();
        }

        if (sendCommand (IsoCommand::getState, nullptr, 0, reply, error, stateTimeoutMs (getStateTimeoutMs, expectedBytes)))
        {
            const juce::ScopedLock sl (cachedStateLock);
            cachedState.replaceAll (reply.data(), reply.size());
        }
    }

    const juce::ScopedLock sl (cachedStateLock);
    destination = cachedState;
}

void RemotePluginInstance::setStateInformation (const void* data, int sizeInBytes)
{
    const auto size = (size_t) juce::jmax (0, sizeInBytes);

    {
        const juce::ScopedLock sl (cachedStateLock);
        cachedState.replaceAll (data, size);
    }

    if (getState() != running)
        return;

    std::vector<uint8_t> reply;
    juce::String error;
    sendCommand (IsoCommand::setState, data, size, reply, error, stateTimeoutMs (setStateTimeoutMs, size));
}

juce::AudioProcessorEditor* RemotePluginInstance::createEditor()
{
    return new ProxyEditor (*this);
}

bool RemotePluginInstance::showEditor (bool forwardSpaceKey, std::optional<juce::Point<int>> targetPoint)
{
    if (getState() != running)
        return false;

    std::vector<uint8_t> payload, reply;
    juce::String error;
    appendIsoField (payload, (uint32_t) IsoHostOption::spaceToHost);
    appendIsoField (payload, (int32_t) (forwardSpaceKey ? 1 : 0));
    sendCommand (IsoCommand::hostOption, payload.data(), payload.size(), reply, error, hostOptionTimeoutMs);

    // There are no monitor handles on this platform: the monitor is named by a point on it.
    if (targetPoint.has_value())
    {
        payload.clear();
        appendIsoField (payload, (uint32_t) IsoHostOption::targetMonitor);
        appendIsoField (payload, (int32_t) targetPoint->x);
        appendIsoField (payload, (int32_t) targetPoint->y);
        sendCommand (IsoCommand::hostOption, payload.data(), payload.size(), reply, error, hostOptionTimeoutMs);
    }

    return sendCommand (IsoCommand::showEditor, nullptr, 0, reply, error, showEditorTimeoutMs);
}

void RemotePluginInstance::requestEditor (bool forwardSpaceKey, std::optional<juce::Point<int>> targetPoint)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (getState() != running || editorRequestPending.load())
        return;

    if (editorRequest.joinable())
        editorRequest.join(); // it has finished

    editorRequestPending = true;
    try
    {
        editorRequest = std::thread ([this, forwardSpaceKey, targetPoint]
            {
                showEditor (forwardSpaceKey, targetPoint);
                editorRequestPending = false; });
    }
    catch (...)
    {
        editorRequestPending = false; // no thread: no editor this time
    }
}

void RemotePluginInstance::endEditorRequest()
{
    if (! editorRequest.joinable())
        return;

    // A host that has not shown its editor by now is not waited for: ending it ends the
    // request's wait at once, and the instance is going anyway.
    for (int waited = 0; editorRequestPending.load() && waited < editorRequestGraceMs; waited += 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    if (editorRequestPending.load() && link != nullptr)
        link->getProcess().kill();
    editorRequest.join();
}

bool RemotePluginInstance::pollLatency()
{
    if (getState() != running)
        return false;

    std::vector<uint8_t> reply;
    juce::String error;
    int32_t latency = 0;

    // Asked from the message thread's timer: never waits behind another command.
    if (! sendCommand (IsoCommand::getLatency, nullptr, 0, reply, error, latencyTimeoutMs, false) || ! readIsoInt32 (reply, latency) || latency < 0 || clampHostedLatency (latency) == getLatencySamples())
        return false;

    setLatencySamples (clampHostedLatency (latency));
    return true;
}

juce::String RemotePluginInstance::describeCommand (IsoCommand code)
{
    switch (code)
    {
        case IsoCommand::load:
            return juce::String::fromUTF8 ("chargement");
        case IsoCommand::prepare:
            return juce::String::fromUTF8 ("préparation");
        case IsoCommand::getState:
            return juce::String::fromUTF8 ("lecture de l'état");
        case IsoCommand::setState:
            return juce::String::fromUTF8 ("envoi de l'état");
        case IsoCommand::showEditor:
            return juce::String::fromUTF8 ("ouverture de l'éditeur");
        case IsoCommand::getLatency:
            return juce::String::fromUTF8 ("lecture de la latence");
        case IsoCommand::hostOption:
            return juce::String::fromUTF8 ("option de fenêtre");
        default:
            return juce::String::fromUTF8 ("commande");
    }
}

RemotePluginInstance::OwedReplyInfo RemotePluginInstance::getOwedReply() const noexcept
{
    const auto code = owedCommand.load (std::memory_order_acquire);
    if (code == 0)
        return {};

    return {(IsoCommand) code, platform::tickAge (platform::getMillisecondTick(), owedSinceMs.load (std::memory_order_acquire))};
}

juce::String RemotePluginInstance::getIsolationStatusText() const
{
    switch (getState())
    {
        case crashed:
            return juce::String (juce::CharPointer_UTF8 ("INTERROMPU : le plug-in a plant\xc3\xa9, signal sec (h\xc3\xb4te intact)"));
        case notResponding:
            return juce::String (juce::CharPointer_UTF8 ("INTERROMPU : le plug-in ne r\xc3\xa9pond plus, signal sec"));
        case running:
        {
            auto text = juce::String (juce::CharPointer_UTF8 ("en marche \xe2\x80\x94 blocs en retard : ")) + juce::String (getLateBlocks());
            if (const auto owed = getOwedReply(); owed.command.has_value())
                text << juce::String::fromUTF8 (" — réponse attendue depuis ") << juce::String (owed.ageMs / 1000)
                     << " s (" << describeCommand (*owed.command) << ")";
            return text;
        }
    }

    return {};
}
} // namespace hx
