#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** True when two targets are too close to be told apart: their difference is at
    most the smallest normal float, or at most the float epsilon times the larger
    magnitude. When either is not finite, only exact equality counts. */
bool isSameTarget (float a, float b) noexcept;

/** Gives a smoothed value a new target, unless the new one is the same as the
    present target by isSameTarget. A ramp in progress therefore goes on undisturbed
    when a block recomputes an unchanged target with a little rounding of its own. */
void setSmoothedTarget (juce::SmoothedValue<float>& value, float newTarget) noexcept;
