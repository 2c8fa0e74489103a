#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** Runs work on the message thread and waits until it has run: directly when called there,
    else through a posted message. Returns false when the work did not run: the message could
    not be posted, or the host began to quit while waiting (the loop may never get to it).

    The work may run after this has given up, so it must own (capture by value, or through a
    shared pointer) everything it touches except the host context. [any thread] */
inline bool runOnMessageThread (std::function<void()> work, const std::atomic<bool>& quitRequested)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return false;

    if (mm->isThisTheMessageThread())
    {
        work();
        return true;
    }

    auto finished = std::make_shared<juce::WaitableEvent> (true);

    auto job = [work = std::move (work), finished]
    {
        work();
        finished->signal();
    };

    const bool posted = juce::MessageManager::callAsync (std::move (job));

    if (! posted)
        return false;

    while (! finished->wait (50))
        if (quitRequested.load())
            return false;

    return true;
}
