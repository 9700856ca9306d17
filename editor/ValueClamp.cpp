#include "ValueClamp.h"

#include <algorithm>

float clampOrLow (float value, float low, float high) noexcept
{
    // NaN fails every comparison, so it takes the low end here.
    return value >= low ? std::min (value, high) : low;
}
