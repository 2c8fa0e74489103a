#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace testsupport
{
/** Runs the message loop of the test's main thread for the given time. */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if ((juce::int32) (juce::Time::getMillisecondCounter() - end) >= 0)
            return condition();
        pumpMessages (5);
    }
    return true;
}
} // namespace testsupport
