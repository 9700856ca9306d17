#pragma once

#include <juce_core/juce_core.h>

/** True when two floats lie within float precision of each other: their difference is
    at most the smallest normal float, or at most the float epsilon times the larger
    magnitude. When either is not finite, only exact equality counts.

    It decides when a smoothed value's new target is no change, and when a restored value
    is the one a parameter already holds. */
// JUCE 7.0.5's approximatelyEqual scales the epsilon by the larger value rather than the
// larger magnitude (so it fails for negative values); with JUCE 8, use its approximatelyEqual.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "Written for JUCE 7.0.5, whose approximatelyEqual scales by the larger value, not the larger "
               "magnitude: check juce::approximatelyEqual in this version; where it scales by the magnitude, "
               "use it and delete equalWithinFloatPrecision");
bool equalWithinFloatPrecision (float a, float b) noexcept;
