/*
 * Tests two floats for equality within float precision, absolute near zero and relative elsewhere.
 */
#include "FloatPrecision.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool equalWithinFloatPrecision (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float difference = std::abs (a - b);

    // So 1e-40 equals 0, where a relative test alone would fail.
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
