/*
 * One lock orders cancel against watch: whichever comes second sees the other's work, so the host
 * is killed either through the watched pointer or on registration.
 */
#include "hosting/CreateCancellation.h"

namespace hx
{
void CreateCancellation::cancel() noexcept
{
    const std::lock_guard<std::mutex> guard (lock);
    cancelled.store (true, std::memory_order_release);
    if (watched != nullptr)
        watched->kill(); // through its pidfd: a recycled process id is never hit
}

bool CreateCancellation::watch (platform::Process& host) noexcept
{
    const std::lock_guard<std::mutex> guard (lock);
    if (cancelled.load (std::memory_order_acquire))
    {
        host.kill();
        return false;
    }
    watched = &host;
    return true;
}

void CreateCancellation::unwatch() noexcept
{
    // Waits for a cancel under way, so the process object is not destroyed while kill runs on it.
    const std::lock_guard<std::mutex> guard (lock);
    watched = nullptr;
}
} // namespace hx
