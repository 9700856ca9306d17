#pragma once

#include <juce_core/juce_core.h>

/*  The texts the panel shows, as free functions so that they can be checked without
    a window or a message loop.
*/

/** The pan knob's value text: "C" when |pan| rounds to 0, else "L" or "R" (from the
    sign of the unrounded value) followed by the rounded magnitude: "L37", "R100".
    Rounding is juce::roundToInt, which sends halves to the even neighbour. */
juce::String formatPanText (float pan);

/** The value text of a percentage knob (depth, width): the value rounded with
    juce::roundToInt, a blank and "%": "45 %". */
juce::String formatPercentText (double percent);

struct Pocket;

/** A frequency as the panel shows it: from 1000 Hz up, kilohertz with two decimals
    ("2.20 kHz"); below, whole hertz rounded with juce::roundToInt ("90 Hz"). The test
    is made on the unrounded value, so 999.6 gives "1000 Hz". */
juce::String formatFrequency (float hz);

/** The pocket readout: the lower and the upper edge, with two blanks, an en dash
    (U+2013) and two blanks between them: "87 Hz  -  5.62 kHz" with that dash. */
juce::String formatPocketRange (const Pocket& pocket);

/** The line below the pocket readout: slope, width in octaves and make-up gain,
    "12 DB/OCT  //  6.01 OCT  //  COMP +1.6 DB". */
juce::String formatPocketDetails (const Pocket& pocket);
