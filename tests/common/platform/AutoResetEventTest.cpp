#include "common/platform/AutoResetEvent.h"

#include <gtest/gtest.h>

#include <thread>

TEST (AutoResetEvent, ASignalIsTakenOnceAndDoesNotAddUp)
{
    platform::AutoResetEvent::Word word{0};
    platform::AutoResetEvent event (word);

    EXPECT_FALSE (event.tryWait());
    EXPECT_FALSE (event.wait (0));
    EXPECT_FALSE (event.wait (20));

    event.set();
    event.set();
    EXPECT_TRUE (event.wait (0));
    EXPECT_FALSE (event.tryWait()); // two sets, one signal

    event.set();
    EXPECT_TRUE (event.tryWait());
    EXPECT_FALSE (event.waitMicroseconds (500));
}

TEST (AutoResetEvent, WakesASleepingWaiterOnAnotherThread)
{
    platform::AutoResetEvent::Word word{0};
    platform::AutoResetEvent event (word);
    std::atomic<int> woken{0};

    const auto waitHundredTimes = [&]
    {
        for (int i = 0; i < 100; ++i)
            if (event.wait (-1))
                woken.fetch_add (1);
    };
    std::thread waiter (waitHundredTimes);

    // Each round waits for the waiter to take the signal: no signal may be lost, even when
    // set() lands between the waiter's check and its sleep.
    for (int i = 0; i < 100; ++i)
    {
        event.set();
        while (woken.load() <= i)
            std::this_thread::yield();
    }

    waiter.join();
    EXPECT_EQ (woken.load(), 100);
    EXPECT_EQ (word.load(), 0u);
}
