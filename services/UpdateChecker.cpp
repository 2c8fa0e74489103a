#include "services/UpdateChecker.h"

#include "services/UpdateCheck.h"

#include <mutex>
#include <vector>

namespace hx::update
{
namespace
{
constexpr int stopTimeoutMs = 7000;
// What closing an editor may wait for a checker before handing it over.
constexpr int retireWaitMs = 50;
} // namespace

/** Owns the checkers of closed editors until their runs end. The last check of a run posts a
    sweep; the owner's own destruction at process end waits for whatever still runs. */
class RetiredCheckers
{
public:
    static RetiredCheckers& get()
    {
        static RetiredCheckers owner;
        return owner;
    }

    ~RetiredCheckers()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        checkers.clear();
    }

    void adopt (std::unique_ptr<UpdateChecker> checker)
    {
        sweep();
        const std::lock_guard<std::mutex> lock (mutex);
        checkers.push_back (std::move (checker));
    }

    /** Deletes every checker whose run has ended. */
    void sweep()
    {
        std::vector<std::unique_ptr<UpdateChecker>> ended;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = checkers.begin(); it != checkers.end();)
            {
                if ((*it)->runEnded.load() || ! (*it)->isThreadRunning())
                {
                    ended.push_back (std::move (*it));
                    it = checkers.erase (it);
                }
                else
                    ++it;
            }
        }
        // The thread has left run(): joining it is immediate.
        ended.clear();
    }

    int size()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) checkers.size();
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<UpdateChecker>> checkers;
};

UpdateChecker::UpdateChecker()
    : juce::Thread ("Quorvane update check")
{
}

UpdateChecker::~UpdateChecker()
{
    stopThread (stopTimeoutMs);
}

void UpdateChecker::run()
{
    try
    {
        const auto result = runUpdateCheck (getUpdateUrl(), getUpdateSettingsFile(), juce::Time::currentTimeMillis(),
            getProcessBusyFlag(), [this]
            { return threadShouldExit(); });
        if (result == checkCached)
            hasNewDocument.store (1);
    }
    catch (...)
    {
        // A failed check is silent; an exception leaving the thread would end the host.
    }

    runEnded.store (true);
    // A checker already handed over is deleted on the message thread, never from its own.
    if (threadShouldExit())
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->callAsync ([]
                { RetiredCheckers::get().sweep(); });
}

bool UpdateChecker::startIfEnabled()
{
    if (isThreadRunning() || getUpdateUrl().isEmpty() || isUpdateCheckDisabled())
        return false;
    return startThread (juce::Thread::Priority::low);
}

void UpdateChecker::retire (std::unique_ptr<UpdateChecker> checker)
{
    if (checker == nullptr)
        return;
    checker->signalThreadShouldExit();
    if (checker->waitForThreadToExit (retireWaitMs))
        return;
    RetiredCheckers::get().adopt (std::move (checker));
}

int UpdateChecker::getNumRetired()
{
    return RetiredCheckers::get().size();
}
} // namespace hx::update
