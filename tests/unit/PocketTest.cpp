/*
 * Checks the band table and the pocket arithmetic from Pocket.h against fixed expectations. The
 * helpers at the top compare doubles by relative error and convert gains to decibels, and a table
 * holds worked pocket edges, widths and gains. The tests feed band centres and depth fractions
 * into computePocket and pass each result to getPocketCompensation. They check the edge cases:
 * clamped fractions, the gain ceiling and floor, and bounds that must hold at every depth.
 */
#include "Pocket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
::testing::AssertionResult relativelyNear (double actual, double expected, double tolerance)
{
    // Floors the scale so an expected value of 0 still gets a tolerance, though it shrinks to
    // tolerance times 1e-12.
    const double scale = std::max (std::abs (expected), 1e-12);

    if (std::abs (actual - expected) <= tolerance * scale)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << actual << " differs from " << expected
                                         << " by more than " << tolerance << " relative";
}

// For example, a gain of 2.2 gives 20 × log10(2.2) ≈ 6.85 dB, and 1.1996 gives about 1.58 dB.
double toDb (double gain) { return 20.0 * std::log10 (gain); }

// One expected result per band and fraction: 5 bands at 3 fractions give 15 rows.
struct WorkedRow
{
    int band;
    float fraction;
    // The octaves at fraction 0 are log2(22000 / 20) = log2(1100) ≈ 10.1033.
    double lowHz, highHz, octaves, gain, gainDb;
};

// Worked values, rounded to the digits shown; a single-precision computation must
// match them within 1 part in 100000 (the dB column to its two decimals).
const WorkedRow workedRows[] = {
    { 0, 0.0f, 20.00, 22000.00, 10.1033, 1.0000, 0.00 },
    { 1, 0.0f, 20.00, 22000.00, 10.1033, 1.0000, 0.00 },
    { 2, 0.0f, 20.00, 22000.00, 10.1033, 1.0000, 0.00 },
    { 3, 0.0f, 20.00, 22000.00, 10.1033, 1.0000, 0.00 },
    { 4, 0.0f, 20.00, 22000.00, 10.1033, 1.0000, 0.00 },
    { 0, 0.45f, 33.67, 2165.08, 6.0068, 1.1996, 1.58 },
    { 1, 0.45f, 54.27, 3489.81, 6.0068, 1.1996, 1.58 },
    { 2, 0.45f, 87.42, 5621.37, 6.0068, 1.1996, 1.58 },
    { 3, 0.45f, 141.88, 9123.35, 6.0068, 1.1996, 1.58 },
    { 4, 0.45f, 231.02, 14855.08, 6.0068, 1.1996, 1.58 },
    { 0, 1.0f, 63.64, 127.28, 1.0000, 2.2000, 6.85 },
    { 1, 1.0f, 183.85, 367.70, 1.0000, 2.2000, 6.85 },
    { 2, 1.0f, 530.33, 1060.66, 1.0000, 2.2000, 6.85 },
    { 3, 1.0f, 1555.63, 3111.27, 1.0000, 2.2000, 6.85 },
    { 4, 1.0f, 4596.20, 9192.38, 1.0000, 2.2000, 6.85 },
};
} // namespace

TEST (BandTable, NamesAndCentres)
{
    const char* const names[] = { "LOW", "LOW-MID", "MID", "HIGH-MID", "HIGH" };
    const float centres[] = { 90.0f, 260.0f, 750.0f, 2200.0f, 6500.0f };

    for (int i = 0; i < numBands; ++i)
    {
        EXPECT_STREQ (bandNames[i], names[i]);
        EXPECT_EQ (bandCentresHz[i], centres[i]);
    }
}

TEST (BandTable, GetBandNameClampsItsIndex)
{
    // Indices below 0 must give the first name and indices above 4 the last, out to ±1000.
    const struct { int index; const char* name; } cases[] = {
        { -1000, "LOW" }, { -1, "LOW" }, { 0, "LOW" }, { 1, "LOW-MID" }, { 2, "MID" },
        { 3, "HIGH-MID" }, { 4, "HIGH" }, { 5, "HIGH" }, { 1000, "HIGH" },
    };

    for (const auto& c : cases)
    {
        const char* name = getBandName (c.index);
        // Asserting first stops the loop before EXPECT_STREQ would read a null name.
        ASSERT_NE (name, nullptr) << c.index;
        EXPECT_STREQ (name, c.name) << "index " << c.index;
    }
}

TEST (Pocket, WorkedValues)
{
    // Tolerances: the table's own rounding (half a unit of its last digit) is the
    // binding limit where it is coarser than 1e-5 relative.
    for (const auto& row : workedRows)
    {
        // std::to_string prints the float with six decimals, so a failing row shows as "band 2
        // fraction 0.450000".
        SCOPED_TRACE ("band " + std::to_string (row.band) + " fraction " + std::to_string (row.fraction));
        const auto pocket = computePocket (bandCentresHz[row.band], row.fraction);
        const auto gain = getPocketCompensation (pocket);

        // For lowHz 33.67 the tolerance is 0.005 / 33.67 ≈ 1.5e-4 relative, which is 0.005 Hz
        // absolute. For 22000 the 1e-5 floor binds instead, allowing 0.22 Hz.
        EXPECT_TRUE (relativelyNear (pocket.lowHz, row.lowHz, std::max (1e-5, 0.005 / row.lowHz)));
        EXPECT_TRUE (relativelyNear (pocket.highHz, row.highHz, std::max (1e-5, 0.005 / row.highHz)));
        EXPECT_TRUE (relativelyNear (pocket.octaves, row.octaves, std::max (1e-5, 0.00005 / row.octaves)));
        EXPECT_TRUE (relativelyNear (gain, row.gain, std::max (1e-5, 0.00005 / row.gain)));
        EXPECT_NEAR (toDb (gain), row.gainDb, 0.005);
    }
}

TEST (Pocket, ExactCoreAtFullDepth)
{
    // At full depth the pocket is exactly the band's one-octave core.
    for (int band = 0; band < numBands; ++band)
    {
        const auto pocket = computePocket (bandCentresHz[band], 1.0f);
        // Band 0 at 90 Hz gives 90/√2 ≈ 63.64 and 90·√2 ≈ 127.28, matching the worked table.
        EXPECT_TRUE (relativelyNear (pocket.lowHz, bandCentresHz[band] / std::sqrt (2.0), 1e-5)) << band;
        EXPECT_TRUE (relativelyNear (pocket.highHz, bandCentresHz[band] * std::sqrt (2.0), 1e-5)) << band;
        EXPECT_TRUE (relativelyNear (pocket.octaves, 1.0, 1e-5)) << band;
    }
}

TEST (Pocket, FractionsOutsideTheRangeAreClamped)
{
    // Cases run from just past each end of 0 to 1 out to ±1e30.
    const struct { float given, clampedTo; } cases[] = {
        { -0.01f, 0.0f }, { -5.0f, 0.0f }, { -1e30f, 0.0f },
        { 1.01f, 1.0f }, { 7.0f, 1.0f }, { 1e30f, 1.0f },
    };

    for (const auto& c : cases)
    {
        for (int band = 0; band < numBands; ++band)
        {
            const auto clamped = computePocket (bandCentresHz[band], c.given);
            const auto reference = computePocket (bandCentresHz[band], c.clampedTo);
            // Exact equality: an out-of-range fraction must give bit-identical results to its
            // clamped value, not merely close ones.
            EXPECT_EQ (clamped.lowHz, reference.lowHz) << c.given << " band " << band;
            EXPECT_EQ (clamped.highHz, reference.highHz) << c.given << " band " << band;
            EXPECT_EQ (clamped.octaves, reference.octaves) << c.given << " band " << band;
        }
    }

    // Below zero, the pocket must open to the full 20 to 22000 Hz span with a gain of exactly 1.
    const auto below = computePocket (750.0f, -1.0f);
    EXPECT_TRUE (relativelyNear (below.lowHz, 20.0, 1e-6));
    EXPECT_TRUE (relativelyNear (below.highHz, 22000.0, 1e-6));
    EXPECT_TRUE (relativelyNear (below.octaves, 10.1033, 1e-5));
    EXPECT_EQ (getPocketCompensation (below), 1.0f);

    // Above one, the pocket must shrink to one octave with the gain exactly at its 2.2 ceiling.
    const auto above = computePocket (750.0f, 2.0f);
    EXPECT_TRUE (relativelyNear (above.octaves, 1.0, 1e-5));
    EXPECT_EQ (getPocketCompensation (above), 2.2f);
}

TEST (Pocket, WidthAndGainDependOnTheFractionAlone)
{
    for (float fraction : { 0.0f, 0.1f, 0.45f, 0.7f, 0.99f, 1.0f })
    {
        const auto reference = computePocket (bandCentresHz[0], fraction);

        // Each band is compared with band 0. Only width and gain are checked, because the edges
        // move with the centre.
        for (int band = 1; band < numBands; ++band)
        {
            const auto pocket = computePocket (bandCentresHz[band], fraction);
            EXPECT_TRUE (relativelyNear (pocket.octaves, reference.octaves, 1e-5)) << fraction << " band " << band;
            EXPECT_TRUE (relativelyNear (getPocketCompensation (pocket), getPocketCompensation (reference), 1e-5));
        }
    }
}

TEST (Pocket, CompensationNearTheCeilingAndAtTheFloors)
{
    // The gain must saturate at 2.2 somewhere between fraction 0.99 (about 2.179) and 0.995.
    EXPECT_NEAR (getPocketCompensation (computePocket (750.0f, 0.99f)), 2.179, 0.0005);
    EXPECT_EQ (getPocketCompensation (computePocket (750.0f, 0.995f)), 2.2f);

    // An octave count below 0.5 computes with 0.5 and hits the ceiling; a huge one the floor.
    EXPECT_EQ (getPocketCompensation (Pocket { 100.0f, 200.0f, 0.25f }), 2.2f);
    EXPECT_EQ (getPocketCompensation (Pocket { 100.0f, 200.0f, 0.0f }), 2.2f);
    EXPECT_EQ (getPocketCompensation (Pocket { 100.0f, 200.0f, 20.0f }), 1.0f);
}

TEST (Pocket, RatioFloorKeepsTheWidthPositive)
{
    // Edges that meet (or cross) are floored at a ratio of 1.0001.
    const auto pocket = computePocket (0.0f, 0.5f);
    // A ratio of 1.0001 is log2(1.0001) ≈ 0.000144 octaves, which is still above zero.
    EXPECT_GT (pocket.octaves, 0.0f);
}

TEST (Pocket, EveryPocketStaysInsideTheAudibleRangeAndHoldsItsCore)
{
    for (int band = 0; band < numBands; ++band)
    {
        const double core = bandCentresHz[band];

        // 201 fractions, 0, 0.005, … up to 1.0 inclusive.
        for (int step = 0; step <= 200; ++step)
        {
            const float fraction = (float) step / 200.0f;
            const auto pocket = computePocket (bandCentresHz[band], fraction);
            // The 1e-6 slack absorbs float rounding of edges that sit on 20 Hz or 22000 Hz.
            EXPECT_GE (pocket.lowHz, 20.0f * (1.0f - 1e-6f));
            EXPECT_LE (pocket.highHz, 22000.0f * (1.0f + 1e-6f));
            // The pocket must contain the one-octave core, for example 4596.20 to 9192.38 Hz for
            // the 6500 Hz band.
            EXPECT_LE (pocket.lowHz, core / std::sqrt (2.0) * (1.0 + 1e-5));
            EXPECT_GE (pocket.highHz, core * std::sqrt (2.0) * (1.0 - 1e-5));
            EXPECT_GE (pocket.octaves, 1.0f - 1e-5f);
            // The widest allowed pocket is the full audible span, log2(1100) ≈ 10.1033 octaves.
            EXPECT_LE (pocket.octaves, std::log2 (1100.0) + 1e-5);
        }
    }
}
