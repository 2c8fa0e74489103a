#include "ShiftWheelGrab.h"

#include <atomic>

namespace platform::shiftwheel
{
namespace
{
    std::atomic<int32_t> events { 0 }, amount { 0 };
}

void addEditor (const void*) {}
void removeEditor (const void*) {}
void takeFrom (const std::vector<uint64_t>&) {}
int32_t eventCount() noexcept { return events.load(); }
int32_t takeAmount() noexcept { return amount.exchange (0); }
} // namespace platform::shiftwheel
