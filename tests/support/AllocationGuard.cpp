#include "support/AllocationGuard.h"

#include <cstdlib>
#include <new>

// The replacements are exported so that allocations made inside shared libraries (the C++
// runtime's own std::string code, for instance) are counted too, whatever the visibility
// preset of the build.
#define QV_EXPORTED __attribute__ ((visibility ("default")))

namespace
{
thread_local int armedDepth = 0;
thread_local int64_t counted = 0;

void noteAllocation() noexcept
{
    if (armedDepth > 0)
        ++counted;
}

// The throwing forms retry through the installed new-handler, as the standard ones do.
template <typename Allocate>
void* allocateOrThrow (Allocate&& tryAllocate)
{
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

void* rawMalloc (std::size_t size) noexcept
{
    return std::malloc (size == 0 ? 1 : size);
}

void* rawAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    auto align = static_cast<std::size_t> (alignment);

    if (align < sizeof (void*))
        align = sizeof (void*);

    void* p = nullptr;
    return posix_memalign (&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
} // namespace

namespace testsupport
{
AllocationGuard::AllocationGuard() noexcept
    : startCount (counted)
{
    ++armedDepth;
}

AllocationGuard::~AllocationGuard()
{
    --armedDepth;
}

int64_t AllocationGuard::getCount() const noexcept
{
    return counted - startCount;
}

int64_t AllocationGuard::getThreadTotal() noexcept
{
    return counted;
}
} // namespace testsupport

namespace
{
void* plainNew (std::size_t size)
{
    noteAllocation();
    return allocateOrThrow ([size]
        { return rawMalloc (size); });
}

void* alignedNew (std::size_t size, std::align_val_t a)
{
    noteAllocation();
    return allocateOrThrow ([size, a]
        { return rawAligned (size, a); });
}

void* plainNewNoThrow (std::size_t size) noexcept
{
    try
    {
        return plainNew (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* alignedNewNoThrow (std::size_t size, std::align_val_t a) noexcept
{
    try
    {
        return alignedNew (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

QV_EXPORTED void* operator new (std::size_t size)
{
    return plainNew (size);
}
QV_EXPORTED void* operator new[] (std::size_t size)
{
    return plainNew (size);
}
QV_EXPORTED void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return plainNewNoThrow (size);
}
QV_EXPORTED void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return plainNewNoThrow (size);
}
QV_EXPORTED void* operator new (std::size_t size, std::align_val_t a)
{
    return alignedNew (size, a);
}
QV_EXPORTED void* operator new[] (std::size_t size, std::align_val_t a)
{
    return alignedNew (size, a);
}
QV_EXPORTED void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alignedNewNoThrow (size, a);
}
QV_EXPORTED void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alignedNewNoThrow (size, a);
}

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
