#include "common/platform/AutoResetEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

TEST (AutoResetEvent, AWordOutsideTheProtocolEndsTheWaitByItsDeadline)
{
    using Result = platform::AutoResetEvent::WaitResult;

    // The other process owns half of a shared word and may write anything into it.
    for (const uint32_t outside : {2u, 7u, 0xffffffffu})
    {
        SCOPED_TRACE (outside);
        platform::AutoResetEvent::Word word{outside};
        platform::AutoResetEvent event (word);

        // Should the wait not end by itself, a signal set 1.5 s later ends it, late, and the
        // test says so instead of hanging.
        std::promise<void> waitEnded;
        std::thread rescuer ([&word, ended = waitEnded.get_future()]
            {
                if (ended.wait_for (std::chrono::milliseconds (1500)) == std::future_status::timeout)
                    platform::AutoResetEvent (word).set();
            });

        const auto start = std::chrono::steady_clock::now();
        const auto result = event.waitFor (20000);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        waitEnded.set_value();
        rescuer.join();

        EXPECT_EQ (result, Result::outsideProtocol);
        EXPECT_GE (elapsed, std::chrono::microseconds (20000));
        EXPECT_LT (elapsed, std::chrono::milliseconds (1000));
        EXPECT_EQ (event.waitFor (0), Result::outsideProtocol); // no wait, no system call

        event.set();
        EXPECT_EQ (event.waitFor (0), Result::signalled); // a proper signal still gets through
        EXPECT_EQ (event.waitFor (0), Result::timedOut);
    }
}
