/*
 * Names the five bands and maps a band centre and depth to a frequency pocket, whose width in
 * octaves then sets the make-up gain.
 */
#include "Pocket.h"

#include <cmath>

const char* const bandNames[numBands] = { "LOW", "LOW-MID", "MID", "HIGH-MID", "HIGH" };
const float bandCentresHz[numBands] = { 90.0f, 260.0f, 750.0f, 2200.0f, 6500.0f };

const char* getBandName (int bandIndex) noexcept
{
    if (bandIndex < 0)
        return bandNames[0];

    if (bandIndex > numBands - 1)
        return bandNames[numBands - 1];

    return bandNames[bandIndex];
}

Pocket computePocket (float centreHz, float depthFraction) noexcept
{
    // NaN fails both comparisons and would pass straight through; treat it as the
    // full range like any other fraction at or below 0.
    const float t = (depthFraction < 0.0f || std::isnan (depthFraction)) ? 0.0f
                  : depthFraction > 1.0f ? 1.0f
                  : depthFraction;

    const float s = std::exp2f (0.5f);
    const float a = centreHz / s;
    const float b = s * centreHz;

    const float log2Low = std::log2f (20.0f);
    const float log2High = std::log2f (22000.0f);

    Pocket pocket;
    // Both edges move linearly in log frequency: at t = 1 and 750 Hz the pocket is about 530 to
    // 1061 Hz, one octave; at t = 0 it is 20 Hz to 22 kHz.
    pocket.lowHz = std::exp2f ((std::log2f (a) - log2Low) * t + log2Low);
    pocket.highHz = std::exp2f ((std::log2f (b) - log2High) * t + log2High);

    const float ratio = pocket.highHz / pocket.lowHz;
    pocket.octaves = std::log2f (ratio > 1.0001f ? ratio : 1.0001f);
    return pocket;
}

float getPocketCompensation (const Pocket& pocket) noexcept
{
    const float o = pocket.octaves > 0.5f ? pocket.octaves : 0.5f;
    // The full range, about 10.1 octaves, gives 1; one octave gives about 2.25, held at 2.2.
    const float c = std::pow (std::log2f (1100.0f) / o, 0.35f);

    if (c < 1.0f)
        return 1.0f;

    return c > 2.2f ? 2.2f : c;
}
