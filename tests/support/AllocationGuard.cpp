/*
 * Counts heap allocations made by a thread while at least one AllocationGuard is alive on it. The
 * global operator new family and the C allocation functions are replaced; each notes its caller's
 * return address and then takes memory from glibc's internal entry points. C++ and C allocations
 * go to separate per-thread counters, which only grow, and a guard reports the difference from the
 * values it saw when constructed. Callers inside modules registered through ignoreModulesNamed are
 * left out, and that registration must be finished before any guard is armed.
 */
#include "support/AllocationGuard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <new>

// The replacements are exported so that allocations made inside shared libraries (the C++
// runtime's own std::string code, for instance) are counted too, whatever the visibility
// preset of the build.
#define QV_EXPORTED __attribute__ ((visibility ("default")))

// glibc's own entry points, for the replacements of its allocation functions below.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);

namespace
{
// A depth instead of a flag, so that guards can nest. Being per thread, it leaves allocations on
// other threads uncounted.
thread_local int armedDepth = 0;
thread_local int64_t counted = 0;
thread_local int64_t cLibraryCounted = 0;

// Code ranges of modules whose own allocations are not counted (hosted plug-ins: what they
// do inside their processing is theirs, not ours). Filled before any guard is armed.
struct CodeRange
{
    // Half-open: end is the first address after the code.
    uintptr_t start, end;
};
// A fixed array, because the allocation hooks read it and must not allocate themselves. It has no
// lock, hence the rule that it is filled beforehand.
CodeRange ignoredRanges[64];
int numIgnoredRanges = 0;

bool isIgnoredCaller (const void* caller) noexcept
{
    const auto address = reinterpret_cast<uintptr_t> (caller);
    for (int i = 0; i < numIgnoredRanges; ++i)
        if (address >= ignoredRanges[i].start && address < ignoredRanges[i].end)
            return true;
    return false;
}

// Only the direct caller is looked at. An ignored module that allocates through code in another
// library, such as the C++ runtime, is still counted, since the return address then lies in that
// library.
void noteAllocation (const void* caller) noexcept
{
    if (armedDepth > 0 && ! isIgnoredCaller (caller))
        ++counted;
}

void noteCLibraryAllocation (const void* caller) noexcept
{
    if (armedDepth > 0 && ! isIgnoredCaller (caller))
        ++cLibraryCounted;
}

// The throwing forms retry through the installed new-handler, as the standard ones do.
template <typename Allocate>
void* allocateOrThrow (Allocate&& tryAllocate)
{
    // Ends with a block, with bad_alloc once no handler is installed, or with whatever the handler
    // throws. The handler is fetched anew each round because it may replace or remove itself.
    for (;;)
    {
        if (auto* p = tryAllocate())
            return p;

        auto handler = std::get_new_handler();

        if (handler == nullptr)
            throw std::bad_alloc();

        handler();
    }
}

// operator new goes to glibc directly, so that its allocations are not counted twice.
void* rawMalloc (std::size_t size) noexcept
{
    // new of zero bytes must still give a non-null pointer, and a null here would be taken for
    // exhaustion, so one byte is requested.
    return __libc_malloc (size == 0 ? 1 : size);
}

void* rawAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    auto align = static_cast<std::size_t> (alignment);

    // Raises small alignments to pointer size: on a 64-bit system, 4 becomes 8.
    if (align < sizeof (void*))
        align = sizeof (void*);

    return __libc_memalign (align, size == 0 ? 1 : size);
}
} // namespace

namespace testsupport
{
// Takes the running totals as a baseline. If an outer guard starts at 0 and an inner one after 3
// allocations, 2 more make the inner report 2 and the outer 5. A guard has to be destroyed on the
// thread that made it, as the depth is per thread.
AllocationGuard::AllocationGuard() noexcept
    : startCount (counted)
    , startCLibraryCount (cLibraryCounted)
{
    ++armedDepth;
}

AllocationGuard::~AllocationGuard()
{
    --armedDepth;
}

// Must be called on the guard's own thread, since another thread would subtract from its own
// counter.
int64_t AllocationGuard::getCount() const noexcept
{
    return counted - startCount;
}

int64_t AllocationGuard::getCLibraryCount() const noexcept
{
    return cLibraryCounted - startCLibraryCount;
}

int64_t AllocationGuard::getThreadTotal() noexcept
{
    return counted;
}

// Matches the fragment anywhere in a module's path and sees only modules loaded at the time of the
// call, so plug-ins must be loaded first.
void AllocationGuard::ignoreModulesNamed (const char* nameFragment)
{
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* fragment) {
        // Returning 0 tells dl_iterate_phdr to go on to the next module.
        if (info->dlpi_name == nullptr || std::strstr (info->dlpi_name, static_cast<const char*> (fragment)) == nullptr)
            return 0;
        // Once 64 ranges are stored, further ones are dropped and their modules' allocations count
        // as usual.
        for (int i = 0; i < info->dlpi_phnum && numIgnoredRanges < 64; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];
            // Return addresses lie in code, so executable segments suffice. Segment addresses are
            // relative to the load base: p_vaddr 0x1000 with p_memsz 0x2000 covers base + 0x1000
            // up to base + 0x3000.
            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                ignoredRanges[numIgnoredRanges++] = { info->dlpi_addr + segment.p_vaddr, info->dlpi_addr + segment.p_vaddr + segment.p_memsz };
        }
        return 0;
    }, const_cast<char*> (nameFragment));
}
} // namespace testsupport

namespace
{
// The caller is passed in because a return address taken here could point into the operator
// itself. The allocation is noted before the retry loop, so several attempts count once.
void* plainNew (std::size_t size, const void* caller)
{
    noteAllocation (caller);
    return allocateOrThrow ([size]
        { return rawMalloc (size); });
}

void* alignedNew (std::size_t size, std::align_val_t a, const void* caller)
{
    noteAllocation (caller);
    return allocateOrThrow ([size, a]
        { return rawAligned (size, a); });
}

// Goes through the throwing form so that the new-handler still gets its turn, then turns any
// exception into null.
void* plainNewNoThrow (std::size_t size, const void* caller) noexcept
{
    try
    {
        return plainNew (size, caller);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* alignedNewNoThrow (std::size_t size, std::align_val_t a, const void* caller) noexcept
{
    try
    {
        return alignedNew (size, a, caller);
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

QV_EXPORTED void* operator new (std::size_t size)
{
    return plainNew (size, __builtin_return_address (0));
}
// Calls the helper and not the plain operator new, which would make this operator look like the
// caller.
QV_EXPORTED void* operator new[] (std::size_t size)
{
    return plainNew (size, __builtin_return_address (0));
}
QV_EXPORTED void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return plainNewNoThrow (size, __builtin_return_address (0));
}
QV_EXPORTED void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return plainNewNoThrow (size, __builtin_return_address (0));
}
QV_EXPORTED void* operator new (std::size_t size, std::align_val_t a)
{
    return alignedNew (size, a, __builtin_return_address (0));
}
QV_EXPORTED void* operator new[] (std::size_t size, std::align_val_t a)
{
    return alignedNew (size, a, __builtin_return_address (0));
}
QV_EXPORTED void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alignedNewNoThrow (size, a, __builtin_return_address (0));
}
QV_EXPORTED void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alignedNewNoThrow (size, a, __builtin_return_address (0));
}

// Blocks from __libc_malloc and __libc_memalign can both be released by free, so all the delete
// forms, sized and aligned ones too, come down to this. Releases are not counted.
QV_EXPORTED void operator delete (void* p) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete[] (void* p) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
}
QV_EXPORTED void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
}

// The C library's allocation functions, so that what glibc itself allocates for a caller (a
// thread's first touch of dynamic TLS, pthread_getattr_np, thread_local destructors) is seen.
extern "C" QV_EXPORTED void* malloc (std::size_t size)
{
    // Taken directly in the exported function, where level 0 is the code that called malloc.
    noteCLibraryAllocation (__builtin_return_address (0));
    return __libc_malloc (size);
}
extern "C" QV_EXPORTED void* calloc (std::size_t count, std::size_t size)
{
    noteCLibraryAllocation (__builtin_return_address (0));
    return __libc_calloc (count, size);
}
// Each call counts, even one that shrinks a block or resizes it in place.
extern "C" QV_EXPORTED void* realloc (void* p, std::size_t size)
{
    noteCLibraryAllocation (__builtin_return_address (0));
    return __libc_realloc (p, size);
}
extern "C" QV_EXPORTED void* memalign (std::size_t alignment, std::size_t size)
{
    noteCLibraryAllocation (__builtin_return_address (0));
    return __libc_memalign (alignment, size);
}
extern "C" QV_EXPORTED void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteCLibraryAllocation (__builtin_return_address (0));
    return __libc_memalign (alignment, size);
}
// Reports failure through its return value and leaves *out unwritten then. The call is noted
// before the check, so a rejected alignment counts as well.
extern "C" QV_EXPORTED int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteCLibraryAllocation (__builtin_return_address (0));
    // A power of two shares no bit with the number below it: 64 & 63 is 0 and passes, while 24 &
    // 23 is 16 and is refused. Zero already fails the size comparison.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
