#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Gives a smoothed value a new target, unless the new one lies within float precision
    of the present target (equalWithinFloatPrecision). A ramp in progress therefore goes
    on undisturbed when a block recomputes an unchanged target with a little rounding of
    its own. */
// JUCE 7.0.5's SmoothedValue::setTargetValue restarts the ramp on any inexact change;
// with JUCE 8, call setTargetValue directly.
void setSmoothedTarget (juce::SmoothedValue<float>& value, float newTarget) noexcept;
