#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Gives a smoothed value a new target, unless the new one lies within float precision
    of the present target (equalWithinFloatPrecision). A ramp in progress therefore goes
    on undisturbed when a block recomputes an unchanged target with a little rounding of
    its own. */
// JUCE 7.0.5's SmoothedValue::setTargetValue restarts the ramp on any inexact change;
// with JUCE 8, call setTargetValue directly.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "Written for JUCE 7.0.5, whose SmoothedValue::setTargetValue restarts the ramp on any inexact "
               "change: check setTargetValue in this version; where it ignores a target within float "
               "precision, call it directly and delete setSmoothedTarget");
void setSmoothedTarget (juce::SmoothedValue<float>& value, float newTarget) noexcept;
