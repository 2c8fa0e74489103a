/*
 * Makes known numbers of heap allocations while guards are alive and compares them with what the
 * guards report. The tests cover several forms of operator new, guards nested in one another, and
 * allocations made by a second thread. A guard counts from its own construction, so the order of
 * guard, allocation and reading decides the expected number.
 */
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Keeps the optimiser from eliding an allocation whose result is never used.
void keep (const void* p)
{
    asm volatile(""
                 :
                 : "r"(p)
                 : "memory");
}
} // namespace

TEST (AllocationGuard, CountsEveryFormOfNewOnItsOwnThread)
{
    testsupport::AllocationGuard guard;
    EXPECT_EQ (guard.getCount(), 0);

    auto single = std::make_unique<int> (1);
    auto array = std::make_unique<int[]> (10);
    struct alignas (64) Wide
    {
        float v[16];
    };
    auto aligned = std::make_unique<Wide>();
    auto* noThrow = new (std::nothrow) int (2);
    keep (noThrow);
    delete noThrow;
    std::vector<float> vec (100);
    std::string text (100, 'x'); // past the small-string buffer
    keep (single.get());
    keep (array.get());
    keep (aligned.get());
    keep (vec.data());
    keep (text.data());

    // One each for single, array, aligned, noThrow, vec and text; deleting noThrow takes nothing
    // off the count.
    EXPECT_EQ (guard.getCount(), 6);
}

TEST (AllocationGuard, GuardsNestAndDisarm)
{
    testsupport::AllocationGuard outer;
    auto a = std::make_unique<int> (1);
    keep (a.get());
    {
        testsupport::AllocationGuard inner;
        auto b = std::make_unique<int> (2);
        keep (b.get());
        EXPECT_EQ (inner.getCount(), 1);
    }
    EXPECT_EQ (outer.getCount(), 2);

    const auto before = testsupport::AllocationGuard::getThreadTotal();
    {
        // The end of this scope must not disarm the outer guard, or the next allocation would go
        // uncounted and the total would stay at before.
        testsupport::AllocationGuard scoped;
    }
    auto unguarded = std::make_unique<int> (3);
    keep (unguarded.get());
    EXPECT_EQ (testsupport::AllocationGuard::getThreadTotal(), before + 1); // the outer guard still counts
}

TEST (AllocationGuard, IgnoresOtherThreads)
{
    testsupport::AllocationGuard guard;
    std::thread other ([]
        {
        std::vector<std::unique_ptr<int>> many;

        for (int i = 0; i < 100; ++i)
            many.push_back (std::make_unique<int> (i));

        keep (many.data()); });
    const auto afterStart = guard.getCount(); // the thread's own start-up may allocate here
    // Joined ahead of the second reading, so that the other thread has made its allocations by
    // then.
    other.join();
    EXPECT_EQ (guard.getCount(), afterStart);
}
