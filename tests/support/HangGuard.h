#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testsupport
{
/** Ends the test program with a failure when its scope is still not left after timeoutMs: a
    test of something that used to hang then fails instead of stalling the whole run. */
class HangGuard
{
public:
    HangGuard (int timeoutMs, const char* what)
        : watcher ([this, timeoutMs, what]
              {
                std::unique_lock<std::mutex> lock (mutex);
                if (! left.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return scopeLeft; }))
                {
                    std::fprintf (stderr, "hung: %s\n", what);
                    std::_Exit (3);
                } })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            scopeLeft = true;
        }
        left.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable left;
    bool scopeLeft = false;
    std::thread watcher;
};
} // namespace testsupport
