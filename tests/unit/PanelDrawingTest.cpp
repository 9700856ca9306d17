/*
 * Checks the stage panel's painting pixel by pixel, along with the text formatting it relies on. A
 * fixture owns a processor, a look and feel and the panel. Each test writes raw parameter values,
 * `valueTexts` or `themeIndex` before calling `render()`, because `paint` reads them only while
 * drawing. The rendered image is then compared in one of two ways. Single pixels are checked
 * against the theme colours written out below (`pixelIs`). Whole regions are compared exactly
 * against a reference the test draws itself from `Mark`s over the same background (`regionShows`).
 */
#include "OvelLookAndFeel.h"
#include "PanelText.h"
#include "Pocket.h"
#include "StagePanel.h"
#include "StageProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
//==============================================================================
// Colours, written out as the panel's themes define them.
constexpr juce::uint32 backgroundArgb = 0xFF100E0D;

// One theme's four colours. Entry t of `themeColours` is what the panel should use when
// `lookAndFeel.themeIndex` is t.
struct ThemeColours
{
    // As the tests use them: primary for main texts, the badge and large ticks; secondary for
    // labels and dimmed texts; line for rules and outlines; accent for the status dot, the
    // selected band row and the pan pointer.
    juce::uint32 primary, secondary, line, accent;
};

// The order must follow `themeIndex` 0, 1, 2. In MON the accent equals the primary, which is why
// `PanPointerLiesOverTheCentreTick` leaves that theme out.
constexpr ThemeColours themeColours[3] = {
    { 0xFFE4F1F3, 0xFF8CA3A6, 0xFF36403F, 0xFF35C8DE }, // CYN
    { 0xFFEFECE6, 0xFF9A948B, 0xFF3E3A35, 0xFFEFECE6 }, // MON
    { 0xFFF2E9E2, 0xFFA89A90, 0xFF443A34, 0xFFE8402A }, // RED
};

// Opaque, so every colour derived from it by `over` is opaque too. That lets `pixelIs` compare
// alpha as well.
const juce::Colour background { backgroundArgb };

/** A colour drawn with the given alpha (or coverage) over the panel's background. */
juce::Colour over (juce::uint32 argb, float alpha)
{
    // Proportion 0 gives the background and 1 gives the colour itself. For example, a footer dot
    // at 0.6 lies 60 % of the way from background to secondary in every channel. This matches the
    // colour drawn at that alpha onto the opaque background, give or take the rounding that
    // `pixelIs` allows.
    return background.interpolatedWith (juce::Colour (argb), alpha);
}

using XY = std::pair<int, int>;

// A single character, so a range such as "87 Hz – 5.62 kHz" is 18 characters with the dash at
// index 7.
const juce::String enDash = juce::String::charToString (0x2013);

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2)
{
    // Returns an `AssertionResult` rather than a bool so that `EXPECT_TRUE` prints the coordinates
    // and both colours when it fails.
    const auto actual = image.getPixelAt (x, y);
    // The largest difference over the four channels, alpha included. With the default tolerance of
    // 2, every channel may be off by at most 2. Callers pass 3 for antialiased uprights, 0 for an
    // exact match, and 8 with `EXPECT_FALSE` to require a clearly visible difference.
    const auto difference = juce::jmax (std::abs ((int) actual.getRed() - (int) expected.getRed()),
                                        std::abs ((int) actual.getGreen() - (int) expected.getGreen()),
                                        std::abs ((int) actual.getBlue() - (int) expected.getBlue()),
                                        std::abs ((int) actual.getAlpha() - (int) expected.getAlpha()));

    if (difference <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

//==============================================================================
/** One thing the panel draws, for pictures made by the test to compare against. */
struct Mark
{
    // A fill paints its whole rectangle, an outline paints a one-pixel frame inside it, and a text
    // is drawn into its rectangle as a box.
    enum class Kind { fill, outline, text };

    Kind kind;
    juce::Rectangle<float> area;
    juce::Colour colour;
    // `text`, `font` and `justification` matter only for `Kind::text`. Their defaults let `fill`
    // and `outline` build a `Mark` from three values.
    juce::String text {};
    juce::Font font {};
    juce::Justification justification { juce::Justification::centred };
};

Mark fill (juce::Rectangle<float> area, juce::Colour colour)    { return { Mark::Kind::fill, area, colour }; }
Mark outline (juce::Rectangle<float> area, juce::Colour colour) { return { Mark::Kind::outline, area, colour }; }

// The box is the area given to `drawText`, not the text's own bounds, so it must be the box the
// panel is expected to use.
Mark text (const juce::String& s, juce::Font font, juce::Colour colour, juce::Rectangle<float> box, juce::Justification j)
{
    return { Mark::Kind::text, box, colour, s, font, j };
}

// Shorthands for the three justifications the panel's texts use.
const juce::Justification left { juce::Justification::centredLeft };
const juce::Justification right { juce::Justification::centredRight };
const juce::Justification centred { juce::Justification::centred };

juce::Image blankPanelImage()
{
    // The same 760 x 500 size as `render()` without margins, so region coordinates line up with
    // the panel image. The image is cleared and then filled, leaving every pixel opaque
    // background.
    juce::Image image (juce::Image::ARGB, 760, 500, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    return image;
}

// Marks are drawn in list order, so a later mark covers an earlier one, such as a text over the
// selected row's accent fill.
void drawMarks (juce::Image& image, const std::vector<Mark>& marks)
{
    juce::Graphics g (image);

    for (const auto& m : marks)
    {
        g.setColour (m.colour);

        if (m.kind == Mark::Kind::fill)
        {
            g.fillRect (m.area);
        }
        else if (m.kind == Mark::Kind::outline)
        {
            // `drawRect` keeps the one-pixel line inside the rectangle. An outline of (520, 356,
            // 216, 24) therefore colours columns 520 and 735 and rows 356 and 379.
            g.drawRect (m.area, 1.0f);
        }
        else
        {
            g.setFont (m.font);
            // The last argument lets an over-long text end in an ellipsis inside its box instead
            // of spilling out of it.
            g.drawText (m.text, m.area, m.justification, true);
        }
    }
}

// Counts pixels that differ at all, with no tolerance, inside `region` only. The region must lie
// within both images.
int countDifferences (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    int n = 0;

    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++n;

    return n;
}

/** The panel's pixels in `region` are exactly those of the background with `marks`
    drawn over it in order, and every text among the marks leaves ink there. */
::testing::AssertionResult regionShows (const juce::Image& panelImage, juce::Rectangle<int> region,
                                        const std::vector<Mark>& marks)
{
    // First pass: each text mark is drawn alone over a blank panel.
    for (const auto& m : marks)
    {
        if (m.kind != Mark::Kind::text)
            continue;

        // Each text on its own must put ink into the region, so that an empty or
        // missing text cannot pass as a match.
        auto withText = blankPanelImage();
        drawMarks (withText, { m });

        // Fewer than 4 differing pixels counts as no ink. This stops an empty string, or a box too
        // small for its text, from matching a panel that also draws nothing there.
        if (countDifferences (withText, blankPanelImage(), region) < 4)
            return ::testing::AssertionFailure() << "the text \"" << m.text << "\" leaves no ink in its box";
    }

    // Second pass: the full reference, with all marks in order, covering fills and outlines as
    // well as texts.
    auto reference = blankPanelImage();
    drawMarks (reference, marks);

    // The match must be exact, pixel for pixel. Both pictures come from JUCE's software renderer
    // with the look and feel's own fonts, so any change in position, font, size, colour, alpha or
    // drawing order shows. Only the first differing pixel is reported, together with the total
    // count.
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (panelImage.getPixelAt (x, y) != reference.getPixelAt (x, y))
                return ::testing::AssertionFailure()
                       << "in (" << region.toString() << ") pixel (" << x << ", " << y << ") is "
                       << panelImage.getPixelAt (x, y).toDisplayString (true) << ", expected "
                       << reference.getPixelAt (x, y).toDisplayString (true) << " ("
                       << countDifferences (panelImage, reference, region) << " pixels differ)";

    return ::testing::AssertionSuccess();
}

// Integer boxes turned into floats, so marks sit on whole pixels just as the panel's boxes are
// expected to.
juce::Rectangle<float> box (int x, int y, int w, int h) { return juce::Rectangle<int> (x, y, w, h).toFloat(); }

//==============================================================================
class PanelDrawing : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the processor and look and feel exist before the
    // panel, which is constructed from both.
    StageProcessor processor;
    OvelLookAndFeel lookAndFeel;
    StagePanel panel { processor, lookAndFeel };

    /** Puts a raw value straight into the parameter's current value, the value that
        the panel reads, bypassing the parameter's own range. */
    void setRaw (const char* id, float value)
    {
        // Stores the value as it is, without normalising or clamping. Out-of-range, infinite and
        // NaN values therefore reach `paint`, as the clamping test needs.
        processor.parameters.getRawParameterValue (id)->store (value);
    }

    // Arguments follow the panel's parameters: pan in -100..100, height as a band index, and depth
    // and width in percent.
    void setState (float pan, float height, float depth, float width)
    {
        setRaw ("pan", pan);
        setRaw ("height", height);
        setRaw ("depth", depth);
        setRaw ("width", width);
    }

    /** The panel's own drawing (no children) at 760 x 500, or with a margin of
        background around it so that marks outside the panel would show. */
    juce::Image render (int marginX = 0, int marginY = 0)
    {
        // The image starts fully transparent, so the background in the margins must come from the
        // panel's own painting. A pixel left clear fails every check for background there.
        juce::Image image (juce::Image::ARGB, 760 + 2 * marginX, 500 + 2 * marginY, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // The origin shift puts the panel's (0, 0) at (marginX, marginY). Anything the panel draws
        // at negative coordinates or beyond 760 x 500 lands in the margin, where the tests can see
        // it.
        g.setOrigin ({ marginX, marginY });
        // Only `paint` is called, not the child components. The places where the stage display and
        // knobs sit therefore stay background, as `FixedMarksInEveryTheme` checks at (400, 200)
        // and (140, 390).
        panel.paint (g);
        return image;
    }

    // Reference texts take their font from the same look and feel as the panel, so exact pixel
    // matches are possible.
    juce::Font mono (float height) const { return lookAndFeel.getMonoFont (height); }

    // The default state many fixed expectations rely on: height 2 selects band 2 (MID, 750 Hz),
    // and depth 45 gives the pocket "87 Hz – 5.62 kHz" seen in `FixedTextsInEveryTheme`.
    void SetUp() override
    {
        setState (0.0f, 2.0f, 45.0f, 100.0f);
        panel.valueTexts = { "C", "45 %", "100 %" };
        lookAndFeel.themeIndex = 0;
    }
};

// The 21 ruler ticks, running from 106 to 736 in steps of about 31.5 and rounded. Tick 10 at 421
// is the centre, where the pan pointer sits at pan 0. The pointer positions in the tests fit 421 +
// 3.15 × pan, rounded, for example 437 at pan 5.
const int tickCentres[21] = { 106, 138, 169, 201, 232, 264, 295, 327, 358, 390, 421,
                              453, 484, 516, 547, 579, 610, 642, 673, 705, 736 };

//==============================================================================
TEST (PanelText, FormatFrequency)
{
    // Below 1000 the input is rounded to whole hertz with halves to even: 260.5 gives 260 and
    // 261.5 gives 262. The unit is chosen from the unrounded input, so 999.6 shows "1000 Hz". From
    // 1000 upward it shows kilohertz with two decimals.
    const struct { float hz; const char* text; } cases[] = {
        { 90.0f, "90 Hz" },      { 260.0f, "260 Hz" },     { 750.0f, "750 Hz" },
        { 87.42f, "87 Hz" },     { 260.5f, "260 Hz" },     { 261.5f, "262 Hz" },
        { 999.4f, "999 Hz" },    { 999.6f, "1000 Hz" },    { 1000.0f, "1.00 kHz" },
        { 1060.66f, "1.06 kHz" }, { 2200.0f, "2.20 kHz" }, { 6500.0f, "6.50 kHz" },
        { 14855.08f, "14.86 kHz" }, { 22000.0f, "22.00 kHz" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatFrequency (c.hz), juce::String (c.text)) << c.hz << " Hz";
}

// `computePocket` takes a centre frequency and a depth fraction. Fraction 0 opens the full 20 Hz
// to 22 kHz (10.10 octaves) whatever the centre. Fraction 1 gives one octave, for example 530 Hz
// to 1.06 kHz around 750 Hz. At 0.45 the width is 6.01 octaves, which is 10.10 − 0.45 × 9.10. The
// slope and the comp gain in the details do not depend on the centre.
TEST (PanelText, PocketReadoutAndDetails)
{
    const struct { float centre; float fraction; const char* low; const char* high; const char* details; } cases[] = {
        { 750.0f, 0.45f, "87 Hz", "5.62 kHz", "12 DB/OCT  //  6.01 OCT  //  COMP +1.6 DB" },
        { 90.0f, 0.45f, "34 Hz", "2.17 kHz", "12 DB/OCT  //  6.01 OCT  //  COMP +1.6 DB" },
        { 6500.0f, 0.45f, "231 Hz", "14.86 kHz", "12 DB/OCT  //  6.01 OCT  //  COMP +1.6 DB" },
        { 90.0f, 0.0f, "20 Hz", "22.00 kHz", "12 DB/OCT  //  10.10 OCT  //  COMP +0.0 DB" },
        { 750.0f, 0.0f, "20 Hz", "22.00 kHz", "12 DB/OCT  //  10.10 OCT  //  COMP +0.0 DB" },
        { 6500.0f, 0.0f, "20 Hz", "22.00 kHz", "12 DB/OCT  //  10.10 OCT  //  COMP +0.0 DB" },
        { 750.0f, 1.0f, "530 Hz", "1.06 kHz", "12 DB/OCT  //  1.00 OCT  //  COMP +6.8 DB" },
        { 2200.0f, 1.0f, "1.56 kHz", "3.11 kHz", "12 DB/OCT  //  1.00 OCT  //  COMP +6.8 DB" },
    };

    for (const auto& c : cases)
    {
        const auto pocket = computePocket (c.centre, c.fraction);
        // Two spaces on each side of the en dash, exactly as `formatPocketRange` must join the two
        // ends.
        const auto range = juce::String (c.low) + "  " + enDash + "  " + c.high;

        EXPECT_EQ (formatPocketRange (pocket), range) << c.centre << " Hz at " << c.fraction;
        EXPECT_EQ (formatPocketDetails (pocket), juce::String (c.details)) << c.centre << " Hz at " << c.fraction;
    }

    // The dash is the one character U+2013, not a hyphen or its UTF-8 bytes as characters.
    const auto range = formatPocketRange (computePocket (750.0f, 0.45f));
    // "87 Hz" (5) plus two spaces, the dash, two spaces and "5.62 kHz" (8) make 18 characters,
    // with the dash at index 5 + 2 = 7.
    EXPECT_EQ (range.length(), 18);
    EXPECT_EQ ((int) range[7], 0x2013);
}

//==============================================================================
TEST_F (PanelDrawing, FixedMarksInEveryTheme)
{
    // Every fixed shape is checked in each theme, since only the colours change between themes.
    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE ("theme " + std::to_string (t));
        lookAndFeel.themeIndex = t;
        const auto& c = themeColours[t];
        const auto image = render();

        // Each shape is probed at its corners or edges with the theme colour, and just outside
        // with the background, so both its position and its size are pinned. The status dot (96,
        // 37, 4, 4), for example, covers 96..99 × 37..40, so (100, 38) and (97, 41) lie outside
        // it. The target icon's cross strokes are drawn in secondary at 0.7 alpha and split 0.4
        // onto each of two pixels, giving coverage 0.28.
        const struct { int x, y; juce::Colour colour; } marks[] = {
            // Background, including where the stage display and the knobs go.
            { 0, 0, background }, { 759, 0, background }, { 0, 499, background }, { 759, 499, background },
            { 400, 200, background }, { 140, 390, background },
            // Status dot (96, 37, 4, 4).
            { 96, 37, juce::Colour (c.accent) }, { 99, 40, juce::Colour (c.accent) },
            { 100, 38, background }, { 97, 41, background },
            // Header rule (18, 48, 724, 1) and accent bar (18, 50, 90, 2).
            { 18, 48, juce::Colour (c.line) }, { 741, 48, juce::Colour (c.line) }, { 400, 48, juce::Colour (c.line) },
            { 17, 48, background }, { 742, 48, background }, { 400, 47, background }, { 400, 49, background },
            { 18, 50, juce::Colour (c.accent) }, { 107, 51, juce::Colour (c.accent) },
            { 108, 50, background }, { 18, 52, background }, { 120, 50, background },
            // Target icon: the cross (0.8 thick, so 0.4 of each of two pixels) and its ends.
            { 729, 17, over (c.secondary, 0.7f * 0.4f) }, { 730, 17, over (c.secondary, 0.7f * 0.4f) },
            { 729, 35, over (c.secondary, 0.7f * 0.4f) }, { 721, 25, over (c.secondary, 0.7f * 0.4f) },
            { 721, 26, over (c.secondary, 0.7f * 0.4f) }, { 739, 26, over (c.secondary, 0.7f * 0.4f) },
            { 730, 15, background }, { 730, 36, background }, { 719, 26, background }, { 740, 26, background },
            { 728, 17, background }, { 731, 17, background }, { 721, 24, background }, { 721, 27, background },
            // Separator (24, 330, 712, 1).
            { 24, 330, juce::Colour (c.line) }, { 735, 330, juce::Colour (c.line) },
            { 23, 330, background }, { 736, 330, background }, { 300, 329, background }, { 300, 331, background },
            // Pocket box (520, 356, 216, 24).
            { 520, 356, juce::Colour (c.line) }, { 735, 356, juce::Colour (c.line) },
            { 520, 379, juce::Colour (c.line) }, { 735, 379, juce::Colour (c.line) },
            { 519, 356, background }, { 736, 379, background }, { 520, 355, background }, { 735, 380, background },
            { 521, 357, background }, { 734, 378, background },
            // Footer rule (18, 470, 724, 1).
            { 18, 470, juce::Colour (c.line) }, { 741, 470, juce::Colour (c.line) },
            { 17, 470, background }, { 742, 470, background }, { 300, 469, background }, { 300, 471, background },
            // Badge outline (668, 476, 74, 20).
            { 668, 476, juce::Colour (c.primary) }, { 741, 476, juce::Colour (c.primary) },
            { 668, 495, juce::Colour (c.primary) }, { 741, 495, juce::Colour (c.primary) },
            { 668, 486, juce::Colour (c.primary) }, { 741, 486, juce::Colour (c.primary) },
            { 667, 486, background }, { 742, 486, background }, { 700, 475, background }, { 700, 496, background },
            { 669, 477, background }, { 740, 494, background },
        };

        // Default tolerance of 2, which absorbs blending rounding.
        for (const auto& m : marks)
            EXPECT_TRUE (pixelIs (image, m.x, m.y, m.colour));

        // Value boxes.
        for (const int x : { 108, 238, 368 })
        {
            SCOPED_TRACE ("value box at x " + std::to_string (x));

            // Each value box is a one-pixel outline covering x..x+63 by 432..451, checked at its
            // four corners and the middle of both sides.
            for (const auto& [px, py] : std::initializer_list<XY> { { x, 432 }, { x + 63, 432 }, { x, 451 }, { x + 63, 451 }, { x, 440 }, { x + 63, 440 } })
                EXPECT_TRUE (pixelIs (image, px, py, juce::Colour (c.line)));

            // One pixel outside each side, plus two inner points, must stay background. The inner
            // points fail if the outline grows thicker than one pixel.
            for (const auto& [px, py] : std::initializer_list<XY> { { x - 1, 440 }, { x + 64, 440 }, { x + 2, 431 }, { x + 2, 452 }, { x + 1, 433 }, { x + 62, 450 } })
                EXPECT_TRUE (pixelIs (image, px, py, background));
        }

        // Footer dots (x, 484, 2, 2), secondary at 0.6.
        for (const int x : { 24, 31, 38, 45, 52 })
        {
            SCOPED_TRACE ("footer dot at x " + std::to_string (x));
            // Each dot is 2 x 2: (x, 484) and (x + 1, 485) are its opposite corners, and the four
            // checks that follow sit one pixel outside it.
            EXPECT_TRUE (pixelIs (image, x, 484, over (c.secondary, 0.6f)));
            EXPECT_TRUE (pixelIs (image, x + 1, 485, over (c.secondary, 0.6f)));
            EXPECT_TRUE (pixelIs (image, x - 1, 484, background));
            EXPECT_TRUE (pixelIs (image, x + 2, 485, background));
            EXPECT_TRUE (pixelIs (image, x, 483, background));
            EXPECT_TRUE (pixelIs (image, x, 486, background));
        }

        // Swatches: each filled with its own theme's accent, the current one outlined in primary.
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE ("swatch " + std::to_string (i));
            // Swatches sit at 636, 656 and 676. Each is a 12-pixel square frame with a one-pixel
            // gap inside it and an 8 x 8 fill from x + 2 to x + 9.
            const int x = 636 + 20 * i;
            // The fill is the accent of the swatch's own theme whatever theme is current. Only the
            // frame shows which theme is selected.
            const auto square = juce::Colour (themeColours[i].accent);
            const auto edge = juce::Colour (i == t ? c.primary : c.line);

            EXPECT_TRUE (pixelIs (image, x + 2, 22, square));
            EXPECT_TRUE (pixelIs (image, x + 9, 29, square));
            EXPECT_TRUE (pixelIs (image, x + 5, 25, square));
            EXPECT_TRUE (pixelIs (image, x, 20, edge));
            EXPECT_TRUE (pixelIs (image, x + 11, 31, edge));
            EXPECT_TRUE (pixelIs (image, x, 26, edge));
            EXPECT_TRUE (pixelIs (image, x + 6, 31, edge));
            EXPECT_TRUE (pixelIs (image, x + 1, 21, background));
            EXPECT_TRUE (pixelIs (image, x + 10, 30, background));
            EXPECT_TRUE (pixelIs (image, x + 1, 26, background));
            EXPECT_TRUE (pixelIs (image, x - 1, 26, background));
            EXPECT_TRUE (pixelIs (image, x + 12, 26, background));
            EXPECT_TRUE (pixelIs (image, x + 6, 19, background));
            EXPECT_TRUE (pixelIs (image, x + 6, 32, background));
        }
    }
}

TEST_F (PanelDrawing, FixedTextsInEveryTheme)
{
    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE ("theme " + std::to_string (t));
        lookAndFeel.themeIndex = t;
        const auto& c = themeColours[t];
        const auto primary = juce::Colour (c.primary);
        const auto secondary = juce::Colour (c.secondary);
        const auto line = juce::Colour (c.line);
        const auto image = render();

        // Each fixed text is compared with a reference drawn in its expected font, colour, box and
        // justification. A shift of one pixel or a change in wording fails.
        EXPECT_TRUE (regionShows (image, { 24, 8, 300, 12 }, { text ("OVEL-03 // DALVANE", mono (10.0f), primary, box (24, 8, 300, 12), left) }));
        EXPECT_TRUE (regionShows (image, { 24, 22, 300, 10 }, { text ("STAGE PLACER", mono (8.0f), secondary, box (24, 22, 300, 10), left) }));
        // The status text's region reaches the dot at (96, 37), so the dot is part of the same
        // reference.
        EXPECT_TRUE (regionShows (image, { 24, 34, 120, 10 }, { text ("STATUS: ACTIVE", mono (8.0f), secondary, box (24, 34, 120, 10), left),
                                                                fill (box (96, 37, 4, 4), juce::Colour (c.accent)) }));
        EXPECT_TRUE (regionShows (image, { 92, 72, 12, 10 }, { text ("L", mono (7.0f), secondary, box (92, 72, 12, 10), right) }));
        EXPECT_TRUE (regionShows (image, { 738, 72, 12, 10 }, { text ("R", mono (7.0f), secondary, box (738, 72, 12, 10), left) }));
        EXPECT_TRUE (regionShows (image, { 24, 309, 74, 10 }, { text ("SPAN", mono (7.0f), secondary, box (24, 309, 74, 10), right) }));
        EXPECT_TRUE (regionShows (image, { 106, 342, 120, 10 }, { text ("01 PAN", mono (9.0f), secondary, box (106, 342, 120, 10), left) }));
        EXPECT_TRUE (regionShows (image, { 236, 342, 120, 10 }, { text ("02 DEPTH", mono (9.0f), secondary, box (236, 342, 120, 10), left) }));
        EXPECT_TRUE (regionShows (image, { 366, 342, 120, 10 }, { text ("03 WIDTH", mono (9.0f), secondary, box (366, 342, 120, 10), left) }));
        EXPECT_TRUE (regionShows (image, { 520, 342, 160, 10 }, { text ("04 POCKET", mono (9.0f), secondary, box (520, 342, 160, 10), left) }));
        // The pocket readout for the `SetUp` state, centred in the pocket box and drawn after its
        // outline.
        EXPECT_TRUE (regionShows (image, { 520, 356, 216, 24 }, { outline (box (520, 356, 216, 24), line),
                                                                  text ("87 Hz  " + enDash + "  5.62 kHz", mono (11.0f), primary, box (520, 356, 216, 24), centred) }));
        // The pocket details and the model line use secondary at 0.85 alpha, which blends with the
        // background at drawing time.
        EXPECT_TRUE (regionShows (image, { 520, 386, 240, 10 }, { text ("12 DB/OCT  //  6.01 OCT  //  COMP +1.6 DB", mono (7.5f),
                                                                        secondary.withAlpha (0.85f), box (520, 386, 240, 10), left) }));
        EXPECT_TRUE (regionShows (image, { 300, 458, 442, 9 }, { text ("MODEL OVEL-03 // FIVE-BAND SPECTRAL PLACER // ONE PER SOURCE", mono (7.5f),
                                                                       secondary.withAlpha (0.85f), box (300, 458, 442, 9), right) }));
        // The badge text box starts 3 pixels right of the outline's left edge and keeps its right
        // edge, so the text is centred slightly off the frame's middle.
        EXPECT_TRUE (regionShows (image, { 668, 476, 74, 20 }, { outline ({ 668.0f, 476.0f, 74.0f, 20.0f }, primary),
                                                                 text ("OVEL", lookAndFeel.getCondensedFont (13.0f, 0.34f), primary,
                                                                       { 671.0f, 476.0f, 71.0f, 20.0f }, centred) }));
    }
}

//==============================================================================
TEST_F (PanelDrawing, RulerTicksAtTheirRoundedCentres)
{
    // Pan 5 puts the pointer at x 437, clear of every tick.
    setRaw ("pan", 5.0f);

    // The same tick geometry is checked in every theme. Only the colour comes from the theme.
    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE ("theme " + std::to_string (t));
        lookAndFeel.themeIndex = t;
        const auto primary = themeColours[t].primary;
        const auto image = render();

        for (int i = 0; i <= 20; ++i)
        {
            SCOPED_TRACE ("tick " + std::to_string (i));
            const int x = tickCentres[i];
            // Tick 10 is 10 pixels tall, every fifth tick is 6 and the rest are 2. Each tick spans
            // two columns, x − 1 and x, starting at y 72. For example, tick 5 at 264 fills columns
            // 263 and 264 over rows 72..77.
            const int h = i == 10 ? 10 : (i % 5 == 0 ? 6 : 2);
            // Strength matches height: the centre tick is full primary, every fifth tick is
            // primary at 0.45 and the others are at 0.25.
            const auto colour = over (primary, i == 10 ? 1.0f : (i % 5 == 0 ? 0.45f : 0.25f));

            EXPECT_TRUE (pixelIs (image, x - 1, 72, colour));
            EXPECT_TRUE (pixelIs (image, x, 72, colour));
            EXPECT_TRUE (pixelIs (image, x - 1, 71 + h, colour));
            EXPECT_TRUE (pixelIs (image, x, 71 + h, colour));
            EXPECT_TRUE (pixelIs (image, x - 2, 72, background));
            EXPECT_TRUE (pixelIs (image, x + 1, 72, background));
            EXPECT_TRUE (pixelIs (image, x, 71, background));
            // The first background rows above and below, and the columns beside, pin both the
            // length and the width.
            EXPECT_TRUE (pixelIs (image, x, 72 + h, background));
        }
    }
}

TEST_F (PanelDrawing, PanReadoutAndPointer)
{
    // The readout box is 38 pixels wide and centred on the pointer (box x = pointer − 19), but
    // held between the ruler's ends at 106 and 698 (698 + 38 = 736). For example, pan −37.4 puts
    // the pointer at 421 − 117.8 ≈ 303, so the box is at 284. The text is L or R with the rounded
    // magnitude, or C when the value rounds to 0.
    const struct { float pan; int boxX; int pointerX; const char* text; } cases[] = {
        { -100.0f, 106, 106, "L100" }, // box held at the display's left edge (not 87)
        { 0.0f, 402, 421, "C" },
        { 100.0f, 698, 736, "R100" },  // box held at 698 (not 717)
        { -0.7f, 400, 419, "L1" },
        { 0.4f, 403, 422, "C" },
        { 0.5f, 404, 423, "C" },       // 0.5 rounds to the even 0
        { -37.4f, 284, 303, "L37" },
    };

    const auto& c = themeColours[0];

    for (const auto& k : cases)
    {
        SCOPED_TRACE ("pan " + std::to_string (k.pan));
        setRaw ("pan", k.pan);
        const auto image = render();

        // The outline's corners and side middles. The right column is boxX + 37 and the bottom row
        // is 69.
        for (const auto& [x, y] : std::initializer_list<XY> { { k.boxX, 56 }, { k.boxX + 37, 56 }, { k.boxX, 69 }, { k.boxX + 37, 69 }, { k.boxX, 62 }, { k.boxX + 37, 62 } })
            EXPECT_TRUE (pixelIs (image, x, y, juce::Colour (c.line)));

        EXPECT_TRUE (pixelIs (image, k.boxX - 1, 62, background));
        EXPECT_TRUE (pixelIs (image, k.boxX + 38, 62, background));
        // boxX + 19 is the box's middle column. The row above the box must stay background.
        EXPECT_TRUE (pixelIs (image, k.boxX + 19, 55, background));

        EXPECT_TRUE (regionShows (image, { k.boxX, 56, 38, 14 },
                                  { outline (box (k.boxX, 56, 38, 14), juce::Colour (c.line)),
                                    text (k.text, mono (8.0f), juce::Colour (c.primary), box (k.boxX, 56, 38, 14), centred) }));

        // The pointer: one pixel wide from y 70 down to the display's top edge at 88.
        for (const int y : { 70, 71, 83, 87 })
            EXPECT_TRUE (pixelIs (image, k.pointerX, y, over (c.accent, 0.35f)));

        // Row 88 is where the child stage display begins, and it is left unpainted here, so the
        // pointer must stop at 87.
        EXPECT_TRUE (pixelIs (image, k.pointerX, 88, background));
        EXPECT_TRUE (pixelIs (image, k.pointerX - 1, 85, background));
        EXPECT_TRUE (pixelIs (image, k.pointerX + 1, 85, background));
    }
}

TEST_F (PanelDrawing, PanPointerLiesOverTheCentreTick)
{
    // At pan 0 the pointer (x 421) runs down through the centre tick (x 420 and 421,
    // y 72 to 81). It is drawn after the ruler, so it tints the tick's right column.
    // "MON" is left out: its accent is its primary, so pointer and tick look alike there.
    for (const int t : { 0, 2 })
    {
        SCOPED_TRACE ("theme " + std::to_string (t));
        lookAndFeel.themeIndex = t;

        const juce::Colour primary (themeColours[t].primary);
        // The expected colour where the pointer crosses the tick: accent at 0.35 composited over
        // an opaque primary.
        const auto pointerOverTick = primary.overlaidWith (juce::Colour (themeColours[t].accent).withAlpha (0.35f));
        const auto pointerOverBackground = over (themeColours[t].accent, 0.35f);

        setRaw ("pan", 0.0f);
        const auto atCentre = render();

        for (int y = 72; y < 82; ++y)
        {
            EXPECT_TRUE (pixelIs (atCentre, 421, y, pointerOverTick));
            // Requires the tint to differ from plain primary by more than 8 in some channel, so a
            // pointer drawn under the tick, rather than over it, fails.
            EXPECT_FALSE (pixelIs (atCentre, 421, y, primary, 8));
            EXPECT_TRUE (pixelIs (atCentre, 420, y, primary)); // the tick's column beside the pointer
        }

        // Above and below the tick the pointer lies on the background.
        EXPECT_TRUE (pixelIs (atCentre, 421, 71, pointerOverBackground));
        EXPECT_TRUE (pixelIs (atCentre, 421, 82, pointerOverBackground));

        // With the pointer elsewhere (x 437) the whole tick is the primary.
        setRaw ("pan", 5.0f);
        const auto moved = render();

        for (int y = 72; y < 82; ++y)
        {
            EXPECT_TRUE (pixelIs (moved, 420, y, primary));
            EXPECT_TRUE (pixelIs (moved, 421, y, primary));
        }

        EXPECT_TRUE (pixelIs (moved, 437, 75, pointerOverBackground));
    }
}

TEST_F (PanelDrawing, BandListWithTheSelectedRow)
{
    const char* const names[] = { "LOW", "LOW-MID", "MID", "HIGH-MID", "HIGH" };
    const char* const frequencies[] = { "90 Hz", "260 Hz", "750 Hz", "2.20 kHz", "6.50 kHz" };
    // Row centres run from 286 (LOW, at the bottom) up to 110 (HIGH), 44 pixels apart.
    const int centres[] = { 286, 242, 198, 154, 110 };

    // Height is rounded with halves away from zero and then clamped to 0..4. So 2.5 gives 3, 3.5
    // gives 4, 1.49 gives 1, −1 gives 0 and 9 gives 4.
    const struct { float height; int band; } cases[] = {
        { 0.0f, 0 }, { 1.0f, 1 }, { 2.0f, 2 }, { 3.0f, 3 }, { 4.0f, 4 },
        { 2.5f, 3 },  // halves away from zero
        { 1.49f, 1 }, { 3.5f, 4 }, { -1.0f, 0 }, { 9.0f, 4 },
    };

    for (int t = 0; t < 3; ++t)
    {
        lookAndFeel.themeIndex = t;
        const auto& c = themeColours[t];

        for (const auto& k : cases)
        {
            SCOPED_TRACE ("theme " + std::to_string (t) + ", height " + std::to_string (k.height));
            setRaw ("height", k.height);
            const auto image = render();

            for (int i = 0; i < 5; ++i)
            {
                SCOPED_TRACE (names[i]);
                const int centre = centres[i];

                // Only the row picked by height gets the accent fill. All other rows must keep the
                // plain look.
                if (i == k.band)
                {
                    // The accent box (28, C - 13, 70, 26), texts in 66-pixel boxes.
                    const auto accent = juce::Colour (c.accent);
                    // The fill covers 28..97 by centre − 13..centre + 12. The checks one pixel
                    // beyond on each side keep it exactly 70 x 26.
                    EXPECT_TRUE (pixelIs (image, 28, centre - 13, accent));
                    EXPECT_TRUE (pixelIs (image, 97, centre - 13, accent));
                    EXPECT_TRUE (pixelIs (image, 28, centre + 12, accent));
                    EXPECT_TRUE (pixelIs (image, 97, centre + 12, accent));
                    EXPECT_TRUE (pixelIs (image, 91, centre - 5, accent));
                    EXPECT_TRUE (pixelIs (image, 27, centre, background));
                    EXPECT_TRUE (pixelIs (image, 98, centre, background));
                    EXPECT_TRUE (pixelIs (image, 60, centre - 14, background));
                    EXPECT_TRUE (pixelIs (image, 60, centre + 13, background));

                    // On the selected row both texts are drawn in the background colour over the
                    // accent. Their boxes end at 90, leaving an accent margin before 97.
                    EXPECT_TRUE (regionShows (image, { 24, centre - 13, 74, 26 },
                                              { fill (box (28, centre - 13, 70, 26), accent),
                                                text (names[i], mono (8.5f), background, box (24, centre - 11, 66, 11), right),
                                                text (frequencies[i], mono (6.5f), background, box (24, centre, 66, 10), right) }));
                }
                else
                {
                    // Unselected rows have no fill at the places where the accent box would be.
                    EXPECT_TRUE (pixelIs (image, 28, centre - 13, background));
                    EXPECT_TRUE (pixelIs (image, 97, centre + 12, background));

                    // Unselected texts use 68-pixel boxes ending at 92. The frequency line is
                    // secondary at 0.5 alpha.
                    EXPECT_TRUE (regionShows (image, { 24, centre - 11, 68, 21 },
                                              { text (names[i], mono (8.5f), juce::Colour (c.secondary), box (24, centre - 11, 68, 11), right),
                                                text (frequencies[i], mono (6.5f), juce::Colour (c.secondary).withAlpha (0.5f),
                                                      box (24, centre, 68, 10), right) }));
                }
            }
        }
    }
}

TEST_F (PanelDrawing, SpanBracketEnds)
{
    // Ends worked out from the pan position and the half span 0.02 + 0.17 x width.
    const struct { float pan, width; float start, end; } cases[] = {
        { 0.0f, 0.0f, 408.4f, 433.6f },
        { 0.0f, 100.0f, 301.3f, 540.7f },
        { -100.0f, 100.0f, 106.0f, 225.7f }, // left end held from about -13.7
        { 100.0f, 100.0f, 616.3f, 736.0f },  // right end held from about 855.7, its upright at 735
        { -100.0f, 0.0f, 106.0f, 118.6f },
    };

    const auto lineColour = themeColours[0].line;

    // The share of pixel column [column, column + 1) covered by a one-pixel-wide stroke starting
    // at `from`. For from = 408.4, column 408 gets 0.6, column 409 gets 0.4 and all others get 0.
    const auto coverage = [] (int column, float from)
    {
        return juce::jmax (0.0f, juce::jmin ((float) column + 1.0f, from + 1.0f) - juce::jmax ((float) column, from));
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE ("pan " + std::to_string (k.pan) + ", width " + std::to_string (k.width));
        setRaw ("pan", k.pan);
        setRaw ("width", k.width);
        const auto image = render();

        // The two uprights, 1 pixel wide from y 311 to 317, at the start and one pixel inside the end.
        for (const float upright : { k.start, k.end - 1.0f })
        {
            // Checking from first − 1 to first + 2 covers the two partly covered columns plus one
            // column on either side, which must be zero coverage, that is background.
            const int first = (int) std::floor (upright);

            for (int column = first - 1; column <= first + 2; ++column)
            {
                for (const int y : { 311, 313, 315, 317 })
                    EXPECT_TRUE (pixelIs (image, column, y, over (lineColour, coverage (column, upright)), 3));

                // Rows 310 and 318 pin the uprights' height to 311..317.
                EXPECT_TRUE (pixelIs (image, column, 310, background));
                EXPECT_TRUE (pixelIs (image, column, 318, background));
            }
        }

        // The horizontal line at y 314 between them, and nothing beyond the ends.
        const int inner0 = (int) std::ceil (k.start) + 1;
        const int inner1 = (int) std::floor (k.end) - 2;

        for (const int x : { inner0, (inner0 + inner1) / 2, inner1 })
        {
            EXPECT_TRUE (pixelIs (image, x, 314, juce::Colour (lineColour)));
            EXPECT_TRUE (pixelIs (image, x, 313, background));
            EXPECT_TRUE (pixelIs (image, x, 315, background));
        }

        // Just outside each end on the line's row: 407 and 434 in the first case.
        EXPECT_TRUE (pixelIs (image, (int) std::floor (k.start) - 1, 314, background));
        EXPECT_TRUE (pixelIs (image, (int) std::ceil (k.end), 314, background));
    }
}

TEST_F (PanelDrawing, ValueBoxesSplitNumberAndUnit)
{
    struct Shown { const char* number; const char* unit; };

    // The text is split at its first space into a number and a unit. A text with no space, or one
    // starting with a space, is drawn whole as the number. An empty text draws nothing but the
    // outline.
    const struct { const char* texts[3]; Shown shown[3]; } cases[] = {
        { { "L35", "45 %", "100 %" }, { { "L35", "" }, { "45", "%" }, { "100", "%" } } },
        { { "C", "0 %", "7 %" }, { { "C", "" }, { "0", "%" }, { "7", "%" } } },
        { { "R100", " 5", "" }, { { "R100", "" }, { " 5", "" }, { "", "" } } }, // a leading blank is no split
    };

    for (int t = 0; t < 3; ++t)
    {
        lookAndFeel.themeIndex = t;
        const auto& c = themeColours[t];

        for (const auto& k : cases)
        {
            panel.valueTexts = { k.texts[0], k.texts[1], k.texts[2] };
            const auto image = render();

            for (int i = 0; i < 3; ++i)
            {
                SCOPED_TRACE ("theme " + std::to_string (t) + ", value text \"" + k.texts[i] + "\"");
                // Value boxes sit at 108, 238 and 368, 130 pixels apart, as in
                // `FixedMarksInEveryTheme`.
                const int x = 108 + 130 * i;
                const auto valueBox = box (x, 432, 64, 20);

                std::vector<Mark> marks { outline (valueBox, juce::Colour (c.line)) };

                // These test for an empty C string. An empty number or unit gets no mark, since
                // `regionShows` would otherwise reject it as leaving no ink.
                if (*k.shown[i].number != 0)
                    marks.push_back (text (k.shown[i].number, mono (11.0f), juce::Colour (c.primary), valueBox, centred));

                // The unit is right-justified in a box 5 pixels narrower than the outline, so it
                // ends at x + 58.
                if (*k.shown[i].unit != 0)
                    marks.push_back (text (k.shown[i].unit, mono (7.5f), juce::Colour (c.secondary), box (x, 432, 59, 20), right));

                EXPECT_TRUE (regionShows (image, { x, 432, 64, 20 }, marks));

                // The unit ends inside the 5 pixels left free at the box's right edge, and
                // a text without unit leaves those columns empty.
                bool inkNearRightEdge = false;

                // Columns x + 53..x + 58 must carry ink exactly when a unit is shown. This catches
                // a unit drawn too far left, or missing.
                for (int y = 433; y < 451; ++y)
                    for (int px = x + 53; px < x + 59; ++px)
                        inkNearRightEdge |= image.getPixelAt (px, y) != background;

                EXPECT_EQ (inkNearRightEdge, *k.shown[i].unit != 0);

                // Columns x + 59..x + 62 are the 5 − 1 free columns before the outline at x + 63
                // and must be exact background. `ASSERT_TRUE` ends the test at the first bad pixel
                // instead of reporting all of them.
                for (int y = 433; y < 451; ++y)
                    for (int px = x + 59; px < x + 63; ++px)
                        ASSERT_TRUE (pixelIs (image, px, y, background, 0));
            }
        }
    }
}

TEST_F (PanelDrawing, PocketReadoutFollowsBandAndDepth)
{
    const struct { float height, depth; const char* range; const char* details; } cases[] = {
        { 2.0f, 45.0f, "87 Hz  #  5.62 kHz", "12 DB/OCT  //  6.01 OCT  //  COMP +1.6 DB" },
        { 0.0f, 0.0f, "20 Hz  #  22.00 kHz", "12 DB/OCT  //  10.10 OCT  //  COMP +0.0 DB" },
        { 4.0f, 0.0f, "20 Hz  #  22.00 kHz", "12 DB/OCT  //  10.10 OCT  //  COMP +0.0 DB" },
        { 2.0f, 100.0f, "530 Hz  #  1.06 kHz", "12 DB/OCT  //  1.00 OCT  //  COMP +6.8 DB" },
        { 4.0f, 45.0f, "231 Hz  #  14.86 kHz", "12 DB/OCT  //  6.01 OCT  //  COMP +1.6 DB" },
    };

    const auto& c = themeColours[2];
    // The RED theme, so the readout's colours are checked in a theme other than the fixture's
    // default.
    lookAndFeel.themeIndex = 2;

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.range);
        setRaw ("height", k.height);
        setRaw ("depth", k.depth);
        const auto image = render();

        const auto range = juce::String (k.range).replace ("#", enDash);

        EXPECT_TRUE (regionShows (image, { 520, 356, 216, 24 },
                                  { outline (box (520, 356, 216, 24), juce::Colour (c.line)),
                                    text (range, mono (11.0f), juce::Colour (c.primary), box (520, 356, 216, 24), centred) }));
        EXPECT_TRUE (regionShows (image, { 520, 386, 240, 10 },
                                  { text (k.details, mono (7.5f), juce::Colour (c.secondary).withAlpha (0.85f), box (520, 386, 240, 10), left) }));
    }
}

//==============================================================================
/** Everything the panel may draw on, for a given pan readout box, pointer, selected
    row and span; all else must stay background. Text boxes count as they are given. */
std::vector<juce::Rectangle<int>> drawnAreas (int readoutX, int pointerX, int selectedCentre, int spanStart, int spanEnd)
{
    // Rectangles in panel coordinates. Text boxes are taken whole, even where their glyphs are
    // smaller. The readout, pointer, selected fill and span depend on the case. The span box rows
    // 311..317 cover the uprights and the horizontal line. Its columns must be given rounded
    // outward, for example 301..541 for 301.3..540.7.
    std::vector<juce::Rectangle<int>> areas {
        { 24, 8, 300, 12 }, { 24, 22, 300, 10 }, { 24, 34, 120, 10 },   // title block with the status dot
        { 636, 20, 52, 12 },                                            // swatches
        { 719, 15, 23, 23 },                                            // target icon, strokes included
        { 18, 48, 724, 1 }, { 18, 50, 90, 2 },                          // header rules
        { 92, 72, 12, 10 }, { 738, 72, 12, 10 },                        // L, R
        { readoutX, 56, 38, 14 }, { pointerX, 70, 1, 18 },
        { 28, selectedCentre - 13, 70, 26 },
        { spanStart, 311, spanEnd - spanStart, 7 }, { 24, 309, 74, 10 },
        { 24, 330, 712, 1 },
        { 520, 342, 160, 10 }, { 520, 356, 216, 24 }, { 520, 386, 240, 10 },
        { 300, 458, 442, 9 },
        { 18, 470, 724, 1 },
        { 668, 476, 74, 20 },
    };

    // Each tick is two columns wide starting at its centre − 1, and as tall as in
    // `RulerTicksAtTheirRoundedCentres`.
    for (int i = 0; i <= 20; ++i)
        areas.push_back ({ tickCentres[i] - 1, 72, 2, i == 10 ? 10 : (i % 5 == 0 ? 6 : 2) });

    // Unselected-row text boxes are 68 wide. The selected row's narrower texts lie within its fill
    // box listed above.
    for (const int centre : { 110, 154, 198, 242, 286 })
    {
        areas.push_back ({ 24, centre - 11, 68, 11 });
        areas.push_back ({ 24, centre, 68, 10 });
    }

    // The three control labels. The pocket label is in the fixed list.
    for (const int x : { 106, 236, 366 })
        areas.push_back ({ x, 342, 120, 10 });

    for (const int x : { 108, 238, 368 })
        areas.push_back ({ x, 432, 64, 20 });

    for (const int x : { 24, 31, 38, 45, 52 })
        areas.push_back ({ x, 484, 2, 2 });

    return areas;
}

// Finds any non-background pixel outside every listed area, margins included. Only the first stray
// pixel is reported, along with the count.
TEST_F (PanelDrawing, NothingOutsideTheBoxesOfItsMarks)
{
    // The areas follow the other tests. Pan −100 with width 0 gives the readout and pointer at 106
    // and the span 106..118.6, rounded out to 119. Height 4 selects the row at 110, and height 0
    // the row at 286.
    const struct { float pan, height, width; const char* texts[3]; std::vector<juce::Rectangle<int>> areas; } cases[] = {
        { 0.0f, 2.0f, 100.0f, { "C", "45 %", "100 %" }, drawnAreas (402, 421, 198, 301, 541) },
        { -100.0f, 4.0f, 0.0f, { "L100", "100 %", "0 %" }, drawnAreas (106, 106, 110, 106, 119) },
        { 100.0f, 0.0f, 100.0f, { "R100", "0 %", "100 %" }, drawnAreas (698, 736, 286, 616, 736) },
    };

    const int margin = 40;

    for (int t = 0; t < 3; ++t)
    {
        lookAndFeel.themeIndex = t;

        for (const auto& k : cases)
        {
            SCOPED_TRACE ("theme " + std::to_string (t) + ", pan " + std::to_string (k.pan));
            // Depth stays at 45 so the pocket texts keep the widths the fixed areas allow for.
            setState (k.pan, k.height, 45.0f, k.width);
            panel.valueTexts = { k.texts[0], k.texts[1], k.texts[2] };
            // The 40-pixel margin makes drawing past the panel's edges visible. No area reaches
            // outside 0..760 x 0..500, so such pixels always count as stray.
            const auto image = render (margin, margin);

            int stray = 0;
            juce::Point<int> firstStray;

            for (int y = 0; y < image.getHeight(); ++y)
            {
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    // Converts an image pixel to panel coordinates, the space the areas are given
                    // in.
                    const juce::Point<int> p { x - margin, y - margin };
                    bool inside = false;

                    for (const auto& area : k.areas)
                        inside |= area.contains (p);

                    // The post-increment records only the first stray pixel while still counting
                    // all of them.
                    if (! inside && image.getPixelAt (x, y) != background && stray++ == 0)
                        firstStray = p;
                }
            }

            EXPECT_EQ (stray, 0) << "first at (" << firstStray.x << ", " << firstStray.y << ")";
        }
    }
}

TEST_F (PanelDrawing, ValuesAtAndBeyondTheirEndsDrawTheClampedPicture)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // Each value must draw exactly as its `drawnAs`, which is the nearest end of the range. NaN
    // draws as the low end for every parameter. Height is also rounded to a band, so 4.6 and −0.4
    // land on 4 and 0.
    const struct { const char* id; float value; float drawnAs; } cases[] = {
        { "pan", -150.0f, -100.0f }, { "pan", 150.0f, 100.0f }, { "pan", -inf, -100.0f }, { "pan", inf, 100.0f },
        { "pan", nan, -100.0f },
        { "height", -0.4f, 0.0f }, { "height", -1.0f, 0.0f }, { "height", -1.0e30f, 0.0f }, { "height", 4.6f, 4.0f },
        { "height", 5.0f, 4.0f }, { "height", 1.0e30f, 4.0f }, { "height", inf, 4.0f }, { "height", nan, 0.0f },
        { "depth", -20.0f, 0.0f }, { "depth", 130.0f, 100.0f }, { "depth", inf, 100.0f }, { "depth", nan, 0.0f },
        { "width", -10.0f, 0.0f }, { "width", 250.0f, 100.0f }, { "width", inf, 100.0f }, { "width", nan, 0.0f },
    };

    // Wide margins: a pointer at pan 150 would stand at x 894, one at pan -150 at x -52.
    const int marginX = 300, marginY = 60;
    // The panel's own 760 x 500 in image coordinates. Everything outside it must stay background.
    const juce::Rectangle<int> panelArea { marginX, marginY, 760, 500 };

    // Both pan ends are repeated so that clamping is checked alongside the held readout box and
    // span ends.
    for (const float pan : { -100.0f, 100.0f })
    {
        for (const auto& k : cases)
        {
            SCOPED_TRACE (juce::String (k.id) + " " + juce::String (k.value) + " at pan " + juce::String (pan));

            // `setState` runs before each render because the previous case left its raw value in
            // one parameter.
            setState (pan, 2.0f, 45.0f, 100.0f);
            setRaw (k.id, k.drawnAs);
            // The expected picture is rendered with the same margins, so the comparison also
            // covers anything drawn outside the panel.
            const auto expected = render (marginX, marginY);

            setState (pan, 2.0f, 45.0f, 100.0f);
            setRaw (k.id, k.value);
            const auto actual = render (marginX, marginY);

            int outsidePanel = 0;

            for (int y = 0; y < actual.getHeight(); ++y)
                for (int x = 0; x < actual.getWidth(); ++x)
                    if (! panelArea.contains (x, y) && actual.getPixelAt (x, y) != background)
                        ++outsidePanel;

            EXPECT_EQ (outsidePanel, 0);
            // The whole image must match pixel for pixel, with no tolerance.
            EXPECT_EQ (countDifferences (actual, expected, actual.getBounds()), 0);
        }
    }
}
} // namespace
