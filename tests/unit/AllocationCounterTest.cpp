#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST (AllocationCounter, SeesAllocationsOnItsOwnThreadOnly)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    AllocationCounter counter;
    EXPECT_EQ (counter.count(), 0u);

    auto owned = std::make_unique<std::vector<int>> (100);
    EXPECT_GE (counter.count(), 2u);

    const auto before = counter.count();
    std::thread ([] { std::vector<int> elsewhere (100); }).join();

    // std::thread's own start-up record is allocated here; the worker's vector is not.
    EXPECT_LE (counter.count() - before, 2u);
}
