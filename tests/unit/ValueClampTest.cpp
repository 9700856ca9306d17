/*
 * Checks clampOrLow against a table of inputs and ranges. The table covers values inside the range
 * and at its ends, values just and far outside it, the extreme finite floats, both infinities, and
 * NaNs of either sign and the signalling kind. Each NaN is expected to give the range's low end.
 * The loop asserts two things for every row: the result is never NaN, and it matches the expected
 * value exactly.
 */
#include "ValueClamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

TEST (ValueClamp, ClampsAndReadsNotANumberAsTheLowEnd)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // denorm_min is the smallest positive subnormal, so it checks that a value barely above a zero
    // low end is kept rather than treated as the low end.
    constexpr auto tiny = std::numeric_limits<float>::denorm_min();

    // Each row holds the input, the range low and high, the exact expected result, and a label
    // that is printed on failure.
    const struct { float value, low, high, expected; const char* what; } cases[] = {
        // in range, the ends included
        { 0.5f, 0.0f, 1.0f, 0.5f, "inside" },
        { -37.5f, -100.0f, 100.0f, -37.5f, "inside, negative" },
        { 0.0f, 0.0f, 100.0f, 0.0f, "at the low end" },
        { 100.0f, 0.0f, 100.0f, 100.0f, "at the high end" },
        { tiny, 0.0f, 1.0f, tiny, "smallest denormal above the low end" },
        { 3.999f, 0.0f, 4.0f, 3.999f, "just below the high end" },
        // below
        { -0.001f, 0.0f, 4.0f, 0.0f, "just below" },
        { -150.0f, -100.0f, 100.0f, -100.0f, "below" },
        { -1.0e30f, 0.0f, 100.0f, 0.0f, "far below" },
        { -std::numeric_limits<float>::max(), -1.0f, 1.0f, -1.0f, "lowest float" },
        // above
        { 100.001f, 0.0f, 100.0f, 100.0f, "just above" },
        { 250.0f, 0.0f, 100.0f, 100.0f, "above" },
        { 1.0e30f, -1.0f, 1.0f, 1.0f, "far above" },
        { std::numeric_limits<float>::max(), 0.0f, 4.0f, 4.0f, "largest float" },
        // infinities
        { inf, 0.0f, 100.0f, 100.0f, "+inf" },
        { -inf, -100.0f, 100.0f, -100.0f, "-inf" },
        { inf, -1.0f, 1.0f, 1.0f, "+inf, range about zero" },
        { -inf, 0.0f, 4.0f, 0.0f, "-inf, range from zero" },
        // not a number, whatever its sign or payload
        { nan, 0.0f, 100.0f, 0.0f, "NaN" },
        { nan, -100.0f, 100.0f, -100.0f, "NaN, negative low end" },
        { -nan, -1.0f, 1.0f, -1.0f, "NaN with the sign bit" },
        { std::numeric_limits<float>::signaling_NaN(), 0.0f, 4.0f, 0.0f, "signalling NaN" },
    };

    for (const auto& c : cases)
    {
        const auto result = clampOrLow (c.value, c.low, c.high);
        // This is checked on its own so a NaN that leaks out is reported as NaN, since EXPECT_EQ
        // would only show an unequal pair.
        EXPECT_FALSE (std::isnan (result)) << c.what;
        // Exact equality holds only if the function returns either the input or a bound unchanged,
        // with no arithmetic on them.
        EXPECT_EQ (result, c.expected) << c.what << ": " << c.value << " in " << c.low << " .. " << c.high;
    }
}
