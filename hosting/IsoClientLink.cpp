#include "hosting/IsoClientLink.h"

#include "hosting/CreateCancellation.h"

#include "common/platform/Ticks.h"

#include <cerrno>
#include <sys/random.h>
#include <unistd.h>

namespace hx
{
namespace
{
std::atomic<int> instanceCounter{0};
std::function<void (const std::string&)> candidateIdHook; // tests only

/** Tries before giving up on names that are all taken: with 64 random bits, a second try
    already meets a taken name only when someone holds a great many of them. */
constexpr int nameTries = 16;

bool fillWithKernelRandomness (uint64_t& value) noexcept
{
    auto* bytes = reinterpret_cast<uint8_t*> (&value);
    size_t got = 0;

    while (got < sizeof (value))
    {
        const auto n = getrandom (bytes + got, sizeof (value) - got, 0);
        if (n > 0)
            got += (size_t) n;
        else if (n < 0 && errno != EINTR)
            return false;
    }

    return true;
}
} // namespace

void IsoClientLink::setCandidateIdHookForTesting (std::function<void (const std::string&)> hook)
{
    candidateIdHook = std::move (hook);
}

IsoClientLink::IsoClientLink() = default;

IsoClientLink::~IsoClientLink()
{
    hostWatcher.stop();
    closePipes();
    removeNames();
    // host's destructor kills and reaps a host that still runs
}

juce::Result IsoClientLink::start (const juce::File& exe, int readyTimeoutMs, CreateCancellation* cancellation)
{
    const auto fail = [] (const char* text)
    { return juce::Result::fail (text); };

    // Only the random field keeps the names from being guessed; a name someone already holds
    // (another user may make any name in /dev/shm) is passed over for a fresh one.
    const int counter = instanceCounter.fetch_add (1) & 0x7fffffff;
    int created = EEXIST;

    for (int attempt = 0; attempt < nameTries && created == EEXIST; ++attempt)
    {
        uint64_t random = 0;
        if (! fillWithKernelRandomness (random))
            return fail ("objets partages non crees");

        instanceId = makeIsoInstanceId ((long) getpid(), counter, platform::getMillisecondTick64(), random);

        if (candidateIdHook)
            candidateIdHook (instanceId);

        created = memory.create (buildIsoObjectName (instanceId, "mem"), sizeof (IsoSharedRegion));
    }

    if (created != 0)
        return fail ("objets partages non crees");

    region = new (memory.getData()) IsoSharedRegion(); // value-initialised: all zero
    requestEvent = platform::AutoResetEvent (region->reqEvent);
    doneEvent = platform::AutoResetEvent (region->doneEvent);
    readyEvent = platform::AutoResetEvent (region->readyEvent);

    pipeFolder = platform::PrivateFifo::makePrivateFolder();
    if (pipeFolder == juce::File())
        return fail ("tube nomme non cree");

    const auto requestPath = pipeFolder.getChildFile (buildIsoPipeName (instanceId, "cmd"));
    const auto replyPath = pipeFolder.getChildFile (buildIsoPipeName (instanceId, "reply"));

    // The reply end is open before the host starts, so that the host can open its write end
    // at once; our request end opens once the host has its read end open (after "ready").
    if (platform::PrivateFifo::create (requestPath) != 0 || platform::PrivateFifo::create (replyPath) != 0 || replyPipe.openForReading (replyPath) != 0)
        return fail ("tube nomme non cree");

    const juce::StringArray arguments{juce::String (instanceId), juce::String ((int) getpid()), pipeFolder.getFullPathName()};
    if (const int error = host.start (exe, arguments); error != 0)
        return juce::Result::fail ("lancement impossible (code " + juce::String (error) + ")");

    if (cancellation != nullptr && ! cancellation->watch (host))
        return fail ("chargement annule");

    const auto onHostEnded = [this]
    {
        hostEnded.store (true, std::memory_order_release);
        doneEvent.set();
        readyEvent.set();
    };

    const int watchError = hostWatcher.start (platform::ProcessWatcher::PidFd{host.getPidFd()}, onHostEnded);

    if (watchError != 0)
        return fail ("le processus d'isolation ne repond pas");

    const bool signalled = readyEvent.wait (readyTimeoutMs);

    if (hasHostEnded() || host.hasExited())
        return fail ("le processus d'isolation s'est arrete au demarrage");

    if (! signalled)
        return fail ("le processus d'isolation ne repond pas");

    if (requestPipe.openForWriting (requestPath) != 0)
        return fail ("tube nomme non cree");

    removeNames();
    return juce::Result::ok();
}

void IsoClientLink::closePipes() noexcept
{
    requestPipe.close();
    replyPipe.close();
}

void IsoClientLink::removeNames()
{
    memory.unlinkName();

    if (pipeFolder != juce::File())
    {
        for (const char* suffix : {"cmd", "reply"})
            ::unlink (pipeFolder.getChildFile (buildIsoPipeName (instanceId, suffix)).getFullPathName().toRawUTF8());

        ::rmdir (pipeFolder.getFullPathName().toRawUTF8());
        pipeFolder = juce::File();
    }
}
} // namespace hx
