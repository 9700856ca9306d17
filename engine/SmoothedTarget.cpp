#include "SmoothedTarget.h"

#include <cmath>
#include <limits>

bool isSameTarget (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float difference = std::abs (a - b);

    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void setSmoothedTarget (juce::SmoothedValue<float>& value, float newTarget) noexcept
{
    if (isSameTarget (newTarget, value.getTargetValue()))
        return;

    value.setTargetValue (newTarget);
}
