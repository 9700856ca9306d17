#pragma once

/*  The rule by which the editor reads a parameter's raw value before drawing it, as a
    free function so that it can be checked without a window or a message loop.
*/

/** value held within low..high; anything that is not a number gives low. So values past
    either end (infinities included) draw the picture of that end, and a NaN that reached
    a parameter's current value draws the low end instead of spreading through the
    arithmetic that follows. */
float clampOrLow (float value, float low, float high) noexcept;
