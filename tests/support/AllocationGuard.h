#pragma once

#include <cstdint>

namespace testsupport
{
/** Counts the heap allocations made through operator new (every form: plain, array,
    nothrow, aligned) on the current thread while at least one guard lives on it.

    Used around code that must not allocate, such as an audio callback:

        testsupport::AllocationGuard guard;
        meter.process (channels, 2, 512, LoudnessMeter::displayOnly);
        EXPECT_EQ (guard.getCount(), 0);

    The C library's malloc family is replaced too and counted apart (getCLibraryCount), so
    that what glibc allocates on a caller's behalf (dynamic TLS, thread-exit registrations)
    shows. Guards nest; each counts from its own start.
*/
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();

    /** Allocations through operator new on this thread since this guard was made. */
    int64_t getCount() const noexcept;

    /** Calls of malloc, calloc, realloc or an aligned form on this thread since this guard
        was made, other than those of operator new. */
    int64_t getCLibraryCount() const noexcept;

    /** Allocations counted on this thread while any guard was armed, since the thread began. */
    static int64_t getThreadTotal() noexcept;

    /** From now on, allocations made directly by code of the loaded modules whose path contains
        nameFragment are not counted: a hosted plug-in's own allocations are its business. Call
        it after loading them and before arming a guard. */
    static void ignoreModulesNamed (const char* nameFragment);

private:
    int64_t startCount;
    int64_t startCLibraryCount;

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;
};
} // namespace testsupport
