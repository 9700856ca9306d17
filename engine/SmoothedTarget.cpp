/*
 * Gives a smoothed value a new target only when it moves beyond float precision, leaving a running
 * ramp alone otherwise.
 */
#include "SmoothedTarget.h"

#include "FloatPrecision.h"

void setSmoothedTarget (juce::SmoothedValue<float>& value, float newTarget) noexcept
{
    if (equalWithinFloatPrecision (newTarget, value.getTargetValue()))
        return;

    value.setTargetValue (newTarget);
}
