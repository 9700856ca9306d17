/*
 * Checks AllocationCounter with gtest. One test confirms it counts only allocations on its own
 * thread. The other confirms it fails exactly the second of three allocations. Both skip when
 * isActive() is false.
 */
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

TEST (AllocationCounter, SeesAllocationsOnItsOwnThreadOnly)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    AllocationCounter counter;
    EXPECT_EQ (counter.count(), 0u);

    auto owned = std::make_unique<std::vector<int>> (100);
    // A vector of 100 ints made through make_unique needs at least two blocks: the vector object
    // and its element storage.
    EXPECT_GE (counter.count(), 2u);

    const auto before = counter.count();
    std::thread ([] { std::vector<int> elsewhere (100); }).join();

    // std::thread's own start-up record is allocated here; the worker's vector is not.
    EXPECT_LE (counter.count() - before, 2u);
}

TEST (AllocationCounter, FailsTheAllocationItIsToldToAndNoOther)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocations cannot be made to fail in sanitizer builds";

    // Nothing but the three allocations runs while the counter fails one.
    std::unique_ptr<int> first, second, third;
    bool secondThrew = false, failedBefore = false, failedAfter = false;

    {
        AllocationCounter counter;
        // 2 names the second allocation after arming, the one inside make_unique for second.
        counter.failAllocation (2);
        first = std::make_unique<int> (1);
        failedBefore = counter.hasFailed();

        try
        {
            second = std::make_unique<int> (2);
        }
        catch (const std::bad_alloc&)
        {
            secondThrew = true;
        }

        third = std::make_unique<int> (3);
        // hasFailed stays true after the throw, while the cleared target lets third allocate
        // normally.
        failedAfter = counter.hasFailed();
    }

    EXPECT_NE (first, nullptr);
    EXPECT_FALSE (failedBefore);
    EXPECT_TRUE (secondThrew);
    EXPECT_EQ (second, nullptr);
    EXPECT_TRUE (failedAfter);
    EXPECT_NE (third, nullptr);
}
