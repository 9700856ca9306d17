#pragma once

#include <cstddef>

/** Counts heap allocations made on the calling thread while an instance lives.
    The test binary replaces the global operator new to feed it. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter() noexcept;

    std::size_t count() const noexcept;

private:
    std::size_t startCount;
    bool wasCounting;
};
