#include "services/UpdateChecker.h"

#include "services/UpdateCheck.h"

#include <juce_events/juce_events.h>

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

/** Owns the checkers of closed editors until their runs end; a short timer on the message
    thread deletes each one whose run has ended. At process end (or when the plug-in is
    unloaded) the owner waits for whatever still runs. */
class RetiredCheckers : private juce::Timer
{
public:
    static RetiredCheckers& get()
    {
        static RetiredCheckers owner;
        return owner;
    }

    ~RetiredCheckers() override
    {
        stopTimer();
        const std::lock_guard<std::mutex> lock (mutex);
        checkers.clear();
    }

    void adopt (std::unique_ptr<UpdateChecker> checker)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            checkers.push_back (std::move (checker));
        }
        startTimer (sweepPeriodMs);
    }

    int size()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) checkers.size();
    }

private:
    void timerCallback() override
    {
        std::vector<std::unique_ptr<UpdateChecker>> ended;
        bool empty = false;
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
            empty = checkers.empty();
        }
        // Each has left run(): joining it is immediate.
        ended.clear();
        if (empty)
            stopTimer();
    }

    static constexpr int sweepPeriodMs = 100;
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
