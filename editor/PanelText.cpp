/*
 * Builds the panel's readout strings for pan, percentages, frequencies, and a pocket's range and
 * details, with no component or message loop involved.
 */
#include "PanelText.h"

#include "Pocket.h"

#include <cmath>

juce::String formatPanText (float pan)
{
    const auto n = juce::roundToInt (std::abs (pan));

    if (n < 1)
        return "C";

    return juce::String (pan < 0.0f ? "L" : "R") + juce::String (n);
}

juce::String formatPercentText (double percent)
{
    return juce::String (juce::roundToInt (percent)) + " %";
}

juce::String formatFrequency (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";

    return juce::String (juce::roundToInt (hz)) + " Hz";
}

juce::String formatPocketRange (const Pocket& pocket)
{
    return formatFrequency (pocket.lowHz) + "  " + juce::String::charToString (0x2013) + "  "
         + formatFrequency (pocket.highHz);
}

juce::String formatPocketDetails (const Pocket& pocket)
{
    // The compensation is taken as an amplitude ratio and floored at 1 (0 dB), so it never shows a
    // negative gain. For example, 1.2 gives 20 * log10 (1.2) = 1.58, shown as "+1.6".
    const auto gainDb = 20.0f * std::log10 (juce::jmax (getPocketCompensation (pocket), 1.0f));

    return "12 DB/OCT  //  " + juce::String (pocket.octaves, 2) + " OCT  //  COMP +"
         + juce::String (gainDb, 1) + " DB";
}
