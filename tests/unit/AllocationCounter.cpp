/*
 * Counts, and on request fails, heap allocations per thread by replacing the global new and delete
 * operators, which send every allocation through allocate(). AllocationCounter instances and
 * allocate() share the thread-local state below. Each instance turns counting on for its thread
 * and puts the previous flag back when destroyed, so counters can nest. Sanitizer builds compile
 * none of the replacements.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// GCC marks sanitizer builds with __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__; Clang answers
// through __has_feature.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define DALVANE_SANITIZED_BUILD 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define DALVANE_SANITIZED_BUILD 1
 #endif
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
// Holds an absolute value of allocations rather than an offset from now; allocate() throws when
// the count reaches it.
thread_local std::size_t failingAllocation = 0;   // 0: none
thread_local bool failed = false;
} // namespace

// The startCount snapshot lets count() report only allocations made since this instance began,
// even inside another counter.
AllocationCounter::AllocationCounter() noexcept
    : startCount (allocations), wasCounting (counting)
{
    counting = true;
}

AllocationCounter::~AllocationCounter() noexcept
{
    counting = wasCounting;
    // Clearing the target means a failure that was armed but never reached does not carry over to
    // later code on this thread.
    failingAllocation = 0;
}

std::size_t AllocationCounter::count() const noexcept { return allocations - startCount; }

void AllocationCounter::failAllocation (std::size_t nth) noexcept
{
    failed = false;
    // Example: with allocations at 10, nth 2 stores 12, so allocation 11 succeeds and allocation
    // 12 throws.
    failingAllocation = nth == 0 ? 0 : allocations + nth;
}

bool AllocationCounter::hasFailed() const noexcept { return failed; }

bool AllocationCounter::isActive() noexcept
{
   #if DALVANE_SANITIZED_BUILD
    return false;
   #else
    return true;
   #endif
}

// Replacements for the global allocation functions of this test binary. Sanitizer builds
// keep their own (the sanitizer's allocator must see every block).
#if ! DALVANE_SANITIZED_BUILD
namespace
{
void* allocate (std::size_t size, bool mayFail = true)
{
    if (counting)
    {
        ++allocations;

        // The nothrow forms pass mayFail false, so they are counted but never chosen. Resetting
        // failingAllocation makes only one allocation fail.
        if (mayFail && allocations == failingAllocation)
        {
            failingAllocation = 0;
            failed = true;
            throw std::bad_alloc();
        }
    }

    // malloc(0) may return null; asking for one byte keeps a zero-size new from throwing.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, false); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, false); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
