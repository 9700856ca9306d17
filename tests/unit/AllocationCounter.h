#pragma once

#include <cstddef>

/** Counts heap allocations made on the calling thread while an instance lives, and can
    make one of them fail. The test binary replaces the global operator new to feed it,
    except in sanitizer builds, where the sanitizer's own allocator must see every block:
    there nothing is counted or failed and isActive() is false, and tests that rely on it
    skip themselves. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter() noexcept;

    std::size_t count() const noexcept;

    /** Makes the nth allocation from now on (1 for the next one) throw std::bad_alloc, as
        operator new does when memory runs out; the allocations before and after it succeed.
        Allocations that ask not to throw (std::nothrow) are counted but never failed. */
    void failAllocation (std::size_t nth) noexcept;

    /** True once the allocation named by failAllocation has thrown. */
    bool hasFailed() const noexcept;

    /** False when this binary keeps the standard allocation functions (sanitizer builds). */
    static bool isActive() noexcept;

private:
    std::size_t startCount;
    bool wasCounting;
};
