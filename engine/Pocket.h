#pragma once

/** The five bands a source can be placed in, from the lowest to the highest. */
constexpr int numBands = 5;

extern const char* const bandNames[numBands];
extern const float bandCentresHz[numBands];

/** The span of frequencies a source is confined to. */
struct Pocket
{
    float lowHz;   ///< lower edge, in Hz
    float highHz;  ///< upper edge, in Hz
    float octaves; ///< log2 (highHz / lowHz), the ratio floored at 1.0001
};

/** The band's display name; indices outside 0..4 are clamped. Never null. */
const char* getBandName (int bandIndex) noexcept;

/** The pocket around a band centre for a depth fraction (clamped to 0..1):
    the full range 20 Hz .. 22 kHz at 0, the band's one-octave core at 1. */
Pocket computePocket (float centreHz, float depthFraction) noexcept;

/** The make-up gain of a pocket, a linear factor from 1 to 2.2. */
float getPocketCompensation (const Pocket& pocket) noexcept;
