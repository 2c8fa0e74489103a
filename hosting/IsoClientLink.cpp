#include "hosting/IsoClientLink.h"

#include "hosting/CreateCancellation.h"

#include "common/platform/Ticks.h"

#include <unistd.h>

namespace hx
{
namespace
{
std::atomic<int> instanceCounter{0};
} // namespace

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

    instanceId = makeIsoInstanceId ((long) getpid(), instanceCounter.fetch_add (1), platform::getMillisecondTick64());

    if (memory.create (buildIsoObjectName (instanceId, "mem"), sizeof (IsoSharedRegion)) != 0)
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
