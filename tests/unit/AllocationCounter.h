#pragma once

#include <cstddef>

/** Counts heap allocations made on the calling thread while an instance lives.
    The test binary replaces the global operator new to feed it, except in sanitizer
    builds, where the sanitizer's own allocator must see every block: there nothing is
    counted and isActive() is false, and tests that rely on the count skip themselves. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter() noexcept;

    std::size_t count() const noexcept;

    /** False when this binary keeps the standard allocation functions (sanitizer builds). */
    static bool isActive() noexcept;

private:
    std::size_t startCount;
    bool wasCounting;
};
