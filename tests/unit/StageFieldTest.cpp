/*
 * Tests StageField, a display that paints a grid of marks, row lines, a marker with guide lines
 * and ticks, a span with end blocks and a bracket, a dashed centre line, corner bars and a title,
 * all driven by a StageProcessor's "pan", "height", "depth" and "width" parameters and its
 * outputLevel. Each pixel test sets those values first, then calls updateDisplayLevel once on a
 * freshly built field so its shown level starts from 0, then paints into a software image and
 * probes single pixels. The helpers near, mix and markSizeAt turn a pixel into an exact colour
 * match, a blend fraction towards a colour, or the size of the mark centred there. Separate tests
 * cover the free function getNextDisplayLevel, the field's timer, mouse pass-through, clamping of
 * bad inputs, and that painting stays inside the bounds.
 */
#include "AllocationCounter.h"
#include "ImageCompare.h"
#include "MessagePump.h"
#include "OvelLookAndFeel.h"
#include "StageField.h"
#include "StageProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{
    // The colours the display is drawn in, theme "CYN".
    const juce::Colour background { 0xFF0A0908 };
    const juce::Colour primary { 0xFFE4F1F3 };
    const juce::Colour secondary { 0xFF8CA3A6 };
    const juce::Colour accent { 0xFF35C8DE };

    /** c laid over the display's background by the software renderer, as a
        whole-pixel fill of that colour shows it. */
    juce::Colour over (juce::Colour c)
    {
        // A cleared 1 x 1 software image, so the blend is produced by the same renderer render()
        // uses and its rounding matches the pixels under test.
        juce::Image image (juce::Image::ARGB, 1, 1, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (background);
        g.setColour (c);
        g.fillRect (0.0f, 0.0f, 1.0f, 1.0f);
        return image.getPixelAt (0, 0);
    }

    // Each of these is computed once at start-up as the pixel that a flat fill of the translucent
    // colour leaves on the background; tests compare against them with near's tolerance rather
    // than against a computed blend.
    const juce::Colour faintDot = over (primary.withAlpha (0.13f));
    const juce::Colour midMark = over (accent.withAlpha (0.55f));   // 3 x 3 marks and the selected row's edges
    const juce::Colour plainRowLine = over (primary.withAlpha (0.2f));
    const juce::Colour bracket = over (accent.withAlpha (0.45f));
    const juce::Colour titleInk = over (secondary.withAlpha (0.8f));

    using Points = std::initializer_list<std::pair<int, int>>;

    // Compares all four channels, alpha included; the default tolerance of 2 absorbs rounding
    // differences between drawing paths, so channel values 16 and 18 match but 16 and 19 do not.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance
            && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance
            && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    /** How far a pixel lies from the background towards an opaque colour (0..1),
        read on the channel where the two differ most. */
    float mix (juce::Colour pixel, juce::Colour towards)
    {
        // Each row pairs the pixel's value on one channel with the full distance from the
        // background to the target on that channel.
        const int channels[][2] = { { pixel.getRed(), towards.getRed() - background.getRed() },
                                    { pixel.getGreen(), towards.getGreen() - background.getGreen() },
                                    { pixel.getBlue(), towards.getBlue() - background.getBlue() } };
        const int bgChannels[] = { background.getRed(), background.getGreen(), background.getBlue() };

        // Chooses the channel where target and background differ most, so one unit of rounding
        // moves the ratio least; red is the starting choice and green or blue replace it only when
        // strictly larger.
        int best = 0;

        for (int i = 1; i < 3; ++i)
            if (std::abs (channels[i][1]) > std::abs (channels[best][1]))
                best = i;

        // 0 means background, 1 the full target; for example, if the chosen channel spans 200 and
        // the pixel lies 100 above the background there, the result is 0.5.
        return (float) (channels[best][0] - bgChannels[best]) / (float) channels[best][1];
    }

    /** The size of the mark centred on the pixel (x, y): 5, 3 or 1, or 0 when none
        of the three kinds sits there with exactly its own extent. */
    int markSizeAt (const juce::Image& image, int x, int y)
    {
        // A mark of half-size h is a (2h + 1)-pixel square all near the colour, and the pixel one
        // step past the middle of each side must not be, so a larger patch of the same colour is
        // not read as this mark; corners outside the square are not checked.
        const auto isMark = [&] (int half, juce::Colour colour)
        {
            for (int dy = -half; dy <= half; ++dy)
                for (int dx = -half; dx <= half; ++dx)
                    if (! near (image.getPixelAt (x + dx, y + dy), colour))
                        return false;

            // The distance to the first pixel outside the square: for half 1 the probes are (x ±
            // 2, y) and (x, y ± 2).
            const int e = half + 1;

            for (auto [dx, dy] : Points { { -e, 0 }, { e, 0 }, { 0, -e }, { 0, e } })
                if (near (image.getPixelAt (x + dx, y + dy), colour))
                    return false;

            return true;
        };

        // Largest first; each size has its own colour (accent, midMark, faintDot), so a pixel
        // matches at most one kind, and 0 also covers places hidden by other drawing.
        if (isMark (2, accent))   return 5;
        if (isMark (1, midMark))  return 3;
        if (isMark (0, faintDot)) return 1;
        return 0;
    }

    // Calls paint directly on a fresh transparent image of the field's size, so children are not
    // drawn and the level must already have been updated.
    juce::Image render (StageField& field)
    {
        juce::Image image (juce::Image::ARGB, field.getWidth(), field.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        field.paint (g);
        return image;
    }

    //==============================================================================
    class StageFieldTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // 630 x 220 gives 78 columns at an 8-pixel pitch (centres 7 .. 623) and five rows 44
            // pixels high, the layout the pixel tests rely on.
            field.setSize (630, 220);
        }

        void setRaw (const char* id, float value)
        {
            // Stores straight into the raw atomic value rather than through the parameter's
            // normalised setter, so out-of-range values such as 1e9 or NaN reach the field as
            // written.
            processor.parameters.getRawParameterValue (id)->store (value);
        }

        /** From a fresh display (level 0): one tick with this output level. */
        void showLevel (float level)
        {
            // Taking one tick from 0 gives exactly this level for values in 0..1, since
            // getNextDisplayLevel (0, x) returns x.
            processor.outputLevel = level;
            field.updateDisplayLevel();
        }

        // Declared before field so both exist when field is constructed from them; declaration
        // order sets construction order.
        StageProcessor processor;
        OvelLookAndFeel lookAndFeel;
        StageField field { processor, lookAndFeel };
    };

    /** Marks that other drawing covers at the defaults: the title over the first
        row's top marks, the left guide line and the marker over the middle marks of
        the selected row, and the span's end blocks. */
    bool coveredAtDefaults (int column, int row, int mark)
    {
        // Row 0 marks 0 and 1 of columns 2..18 lie under the title box; mark 2 of row 2 lies at y
        // 88 + 6 + 16 = 110, on the horizontal guide line that runs to x 309 and under the marker,
        // and column 53's centre 7 + 8 x 53 = 431 falls in the right end block starting at 431.7.
        return (row == 0 && mark <= 1 && column >= 2 && column <= 18)
            || (row == 2 && mark == 2 && (column <= 39 || column == 53));
    }
}

//==============================================================================
TEST_F (StageFieldTest, DefaultsLightColumns24To53OfTheMiddleRowAtBothLevelEnds)
{
    // At level 0 every lit mark is 3 x 3, at level 1 every one is 5 x 5; the
    // neighbouring rows (row weight 1 - 1/1.1) and everything else show faint dots.
    for (const auto& [level, litSize] : std::initializer_list<std::pair<float, int>> { { 0.0f, 3 }, { 1.0f, 5 } })
    {
        // A new field per level, so the decay of the previous iteration's shown level does not
        // carry over.
        StageField shown (processor, lookAndFeel);
        shown.setSize (630, 220);
        processor.outputLevel = level;
        shown.updateDisplayLevel();
        const auto image = render (shown);

        for (int c = 0; c < 78; ++c)
        {
            // Column pitch 8 starting at 7; column 77 sits at 623, leaving 6 pixels to the right
            // edge.
            const int x = 7 + 8 * c;   // column centres 7, 15, .. 623

            for (int j = 0; j < 5; ++j)
            {
                for (int k = 0; k < 5; ++k)
                {
                    if (coveredAtDefaults (c, j, k))
                        continue;

                    // Row j starts at y 44 j and its five marks sit 6, 14, 22, 30 and 38 pixels
                    // down, so row 2's middle mark is at y 110.
                    const int y = 44 * j + 6 + 8 * k;
                    // With the span from 195.3 to 434.7, columns 24 (x 199) through 53 (x 431)
                    // fall inside it; only the selected middle row lights them.
                    const int expected = (j == 2 && c >= 24 && c <= 53) ? litSize : 1;
                    EXPECT_EQ (markSizeAt (image, x, y), expected)
                        << "level " << level << ", column " << c << " (x " << x << "), row " << j << ", mark " << k;
                }
            }
        }

        // The lit run ends exactly at columns 24 and 53 (x 199 and 431).
        EXPECT_EQ (markSizeAt (image, 191, 102), 1);
        // y 102 is row 2's mark 1, clear of the guide line and the end blocks, so both ends of the
        // lit run can be read there.
        EXPECT_EQ (markSizeAt (image, 199, 102), litSize);
        EXPECT_EQ (markSizeAt (image, 431, 102), litSize);
        EXPECT_EQ (markSizeAt (image, 439, 102), 1);
    }
}

TEST_F (StageFieldTest, DefaultsRowLinesMarkerSpanAndCentreLine)
{
    // The fixture's field at default parameters (pan 0, height 2, depth 45, width 100) and level
    // 0.
    const auto image = render (field);

    // Plain row lines at y 44 and 176 (the guide line and the centre line cross at x 314, 315).
    for (const int y : { 44, 176 })
    {
        for (int x = 0; x < 630; ++x)
        {
            if (x != 314 && x != 315)
            {
                // ASSERT stops at the first bad pixel rather than reporting up to 630 failures for
                // one broken line.
                ASSERT_TRUE (near (image.getPixelAt (x, y), plainRowLine)) << x << ", " << y;
            }
        }

        // The pixels just above and below are untouched, so the line is exactly one pixel thick on
        // a whole pixel row.
        EXPECT_EQ (image.getPixelAt (100, y - 1), background);
        EXPECT_EQ (image.getPixelAt (100, y + 1), background);
    }

    // The selected row's edges at y 88 and 132, dashed {3, 5.85}: dashes start at x 0, 8.85, 17.7, .. 619.5, 628.35.
    for (const int y : { 88, 132 })
    {
        // The dash period is 3 + 5.85 = 8.85: the dash from 8.85 to 11.85 fully covers pixels 9
        // and 10, leaving 8 and 11 partly covered and so untested.
        for (const int x : { 0, 1, 2, 9, 10, 18, 19, 620, 621, 629 })
            EXPECT_TRUE (near (image.getPixelAt (x, y), midMark)) << x << ", " << y;

        // Pixels wholly inside a gap; pixel 12 is clear because that gap runs from 11.85 to 17.7.
        for (const int x : { 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 623, 624, 625, 626, 627 })
            EXPECT_EQ (image.getPixelAt (x, y), background) << x << ", " << y;
    }

    // Marker outline (310.5, 105.5, 9, 9), centred on (315, 110): each edge half covers two pixels.
    for (const auto& [x, y] : Points { { 310, 108 }, { 311, 108 }, { 318, 108 }, { 319, 108 },
                               { 316, 105 }, { 316, 106 }, { 316, 113 }, { 316, 114 } })
        EXPECT_NEAR (mix (image.getPixelAt (x, y), accent), 0.5f, 0.05f) << x << ", " << y;

    // The pixels either side of each half-covered pair are untouched, so each outline edge
    // contributes one pixel's worth of coverage split evenly over two.
    for (const auto& [x, y] : Points { { 309, 108 }, { 312, 108 }, { 317, 108 }, { 320, 108 },
                               { 316, 104 }, { 316, 107 }, { 316, 112 }, { 316, 115 } })
        EXPECT_EQ (image.getPixelAt (x, y), background) << x << ", " << y;

    // Edge ticks: (313.5, 0, 3, 3) on the top edge, (0, 108.5, 3, 3) on the left edge.
    for (const auto& [x, y] : Points { { 314, 0 }, { 315, 2 }, { 0, 109 }, { 2, 110 } })
        EXPECT_EQ (image.getPixelAt (x, y), accent) << x << ", " << y;

    // The tick (313.5, 0, 3, 3) fully covers x 314 and 315 and half covers 313 and 316; the left
    // tick likewise half covers rows 108 and 111.
    for (const auto& [x, y] : Points { { 313, 1 }, { 316, 1 }, { 1, 108 }, { 1, 111 } })
        EXPECT_NEAR (mix (image.getPixelAt (x, y), accent), 0.5f, 0.05f) << x << ", " << y;

    // Guide lines at alpha 0.4, each half on two pixels: x 315 down to y 104, y 110 across to x 309.
    for (const auto& [x, y] : Points { { 100, 109 }, { 100, 110 }, { 300, 110 } })
        EXPECT_NEAR (mix (image.getPixelAt (x, y), accent), 0.2f, 0.03f) << x << ", " << y;

    // Rows 108 and 111 stay clear, so the horizontal guide line lies only on rows 109 and 110.
    EXPECT_EQ (image.getPixelAt (100, 108), background);
    EXPECT_EQ (image.getPixelAt (100, 111), background);
    EXPECT_NEAR (mix (image.getPixelAt (308, 110), accent), 0.2f, 0.03f);
    // Pixel 308 still carries the line, so the line ends between 308 and 309.
    EXPECT_EQ (image.getPixelAt (309, 110), background);   // the guide line ends at x 309
    EXPECT_NEAR (mix (image.getPixelAt (314, 103), accent), 0.2f, 0.03f);
    // y 60 also lies on a centre-line dash (dashes start at 4 + 5n, so 59 .. 61 here), which
    // shifts the blend, so only a lower bound is checked.
    EXPECT_GT (mix (image.getPixelAt (314, 60), accent), 0.15f);
    EXPECT_EQ (image.getPixelAt (313, 60), background);
    EXPECT_EQ (image.getPixelAt (316, 60), background);

    // Span from 195.3 to 434.7: end blocks (192.3, 104, 6, 12) and (431.7, 104, 6, 12).
    for (const int x : { 193, 197, 432, 436 })
        for (const int y : { 104, 115 })
            EXPECT_EQ (image.getPixelAt (x, y), accent) << x << ", " << y;

    // The block from 192.3 to 198.3 covers pixel 192 by 0.7 and pixel 198 by 0.3; the right block
    // from 431.7 mirrors this.
    EXPECT_NEAR (mix (image.getPixelAt (192, 105), accent), 0.7f, 0.05f);
    EXPECT_NEAR (mix (image.getPixelAt (198, 105), accent), 0.3f, 0.05f);
    EXPECT_NEAR (mix (image.getPixelAt (431, 105), accent), 0.3f, 0.05f);
    EXPECT_NEAR (mix (image.getPixelAt (437, 105), accent), 0.7f, 0.05f);
    // The blocks run from y 104 up to, but not including, 116.
    EXPECT_EQ (image.getPixelAt (193, 103), background);
    EXPECT_EQ (image.getPixelAt (193, 116), background);

    // Bracket at alpha 0.45: along y 122 from 195.3 to 434.7, with uprights at 195.3 and 433.7 (y 120 .. 124);
    // where an upright crosses the bar both lie over each other.
    for (const int x : { 197, 300, 432 })
        EXPECT_TRUE (near (image.getPixelAt (x, 122), bracket)) << x;

    // Where the bar and an upright overlap the two blends compound: at x 195 both cover 0.7 of the
    // pixel at alpha 0.45, giving 1 − 0.685² ≈ 0.531; at x 196 the full bar and a 0.3 upright give
    // 1 − 0.55 × 0.865 ≈ 0.524.
    EXPECT_NEAR (mix (image.getPixelAt (195, 122), accent), 1.0f - (1.0f - 0.45f * 0.7f) * (1.0f - 0.45f * 0.7f), 0.04f);
    EXPECT_NEAR (mix (image.getPixelAt (196, 122), accent), 1.0f - (1.0f - 0.45f) * (1.0f - 0.45f * 0.3f), 0.04f);
    EXPECT_NEAR (mix (image.getPixelAt (433, 122), accent), 1.0f - (1.0f - 0.45f) * (1.0f - 0.45f * 0.3f), 0.04f);
    EXPECT_NEAR (mix (image.getPixelAt (434, 122), accent), 1.0f - (1.0f - 0.45f * 0.7f) * (1.0f - 0.45f * 0.7f), 0.04f);
    EXPECT_EQ (image.getPixelAt (194, 122), background);
    EXPECT_EQ (image.getPixelAt (435, 122), background);

    for (const int y : { 120, 124 })
    {
        // Off the bar the uprights show alone: 0.45 × 0.7 = 0.315 and 0.45 × 0.3 = 0.135.
        EXPECT_NEAR (mix (image.getPixelAt (195, y), accent), 0.45f * 0.7f, 0.04f) << y;
        EXPECT_NEAR (mix (image.getPixelAt (196, y), accent), 0.45f * 0.3f, 0.04f) << y;
        EXPECT_NEAR (mix (image.getPixelAt (433, y), accent), 0.45f * 0.3f, 0.04f) << y;
        EXPECT_NEAR (mix (image.getPixelAt (434, y), accent), 0.45f * 0.7f, 0.04f) << y;
    }

    // Uprights span y 120 .. 124 inclusive and the bar is one pixel, so rows 119, 125 and 121 stay
    // clear.
    EXPECT_EQ (image.getPixelAt (195, 119), background);
    EXPECT_EQ (image.getPixelAt (195, 125), background);
    EXPECT_EQ (image.getPixelAt (300, 121), background);

    // Dashed centre line at x 315 {2, 3} from y 4 to 216: dashes at y 124, 129, .. 209, 214; it lies half on x 314 and 315.
    for (const int x : { 314, 315 })
    {
        // Dashes 2 long every 5 pixels from y 4: 124 = 4 + 5 × 24; the line's coverage is split
        // over x 314 and 315, so each shows about 0.09 of primary.
        for (const int y : { 124, 125, 129, 130, 209, 210, 214, 215 })
            EXPECT_NEAR (mix (image.getPixelAt (x, y), primary), 0.09f, 0.03f) << x << ", " << y;

        for (const int y : { 126, 127, 128, 211, 212, 213, 216, 217 })
            EXPECT_EQ (image.getPixelAt (x, y), background) << x << ", " << y;
    }

    // Nothing of the centre line reaches the columns either side of the pair.
    EXPECT_EQ (image.getPixelAt (313, 124), background);
    EXPECT_EQ (image.getPixelAt (316, 124), background);
}

TEST_F (StageFieldTest, DepthSetsTheLitRowsAndTheDashesOfTheSelectedRowsEdges)
{
    // One depth setting and what it should produce on the neighbour rows and the selected row's
    // edges.
    struct Case
    {
        float depth;
        int neighbourSize;                  // column 45 (x 367), middle mark, rows 1 and 3, at level 1
        std::vector<int> dashPixels, gapPixels;
    };

    // The dashed cases fit gap = 9 − 0.07 × depth (0 → 9, 45 → 5.85, 50 → 5.5, 92 → 2.56); at 93
    // that would be 2.49, and the edges are drawn solid.
    const Case cases[] = {
        // Depth 0: row weight 0.5 a row away (column weight 0.848: 3 x 3), nothing two rows away; gap 9.
        { 0.0f, 3, { 0, 1, 2, 12, 13, 14, 600, 601, 602, 624, 625, 626 }, { 3, 4, 7, 11, 603, 611, 627, 628, 629 } },
        // Depth 50: reach 1, only the selected row; gap 5.5.
        { 50.0f, 1, { 0, 1, 2, 9, 10, 17, 18, 19, 595, 596, 597 }, { 3, 7, 12, 16, 598, 602 } },
        // Depth 92: gap 2.56, still dashed.
        { 92.0f, 1, { 0, 1, 2, 6, 7, 556, 557, 558 }, { 3, 4, 9, 10, 559, 560 } },
        // Depth 93 and 100: solid.
        { 93.0f, 1, {}, {} },
        { 100.0f, 1, {}, {} },
    };

    for (const auto& tc : cases)
    {
        // A fresh field so the single tick below takes the level from 0 to exactly 1.
        StageField shown (processor, lookAndFeel);
        shown.setSize (630, 220);
        // The depth parameter persists between cases, so each case sets it anew.
        setRaw ("depth", tc.depth);
        processor.outputLevel = 1.0f;
        shown.updateDisplayLevel();
        const auto image = render (shown);

        // x 367 is column 45; y 110, 66, 154, 22 and 198 are the middle marks of rows 2, 1, 3, 0
        // and 4.
        EXPECT_EQ (markSizeAt (image, 367, 110), 5) << "depth " << tc.depth;
        EXPECT_EQ (markSizeAt (image, 367, 66), tc.neighbourSize) << "depth " << tc.depth;
        EXPECT_EQ (markSizeAt (image, 367, 154), tc.neighbourSize) << "depth " << tc.depth;
        EXPECT_EQ (markSizeAt (image, 367, 22), 1) << "depth " << tc.depth;
        EXPECT_EQ (markSizeAt (image, 367, 198), 1) << "depth " << tc.depth;

        for (const int y : { 88, 132 })
        {
            // An empty dash list means a solid edge across the full width, except where the centre
            // line crosses at x 314 and 315.
            if (tc.dashPixels.empty())
            {
                for (int x = 0; x < 630; ++x)
                {
                    if (x != 314 && x != 315)
                    {
                        ASSERT_TRUE (near (image.getPixelAt (x, y), midMark)) << "depth " << tc.depth << ": " << x << ", " << y;
                    }
                }
            }
            else
            {
                for (const int x : tc.dashPixels)
                    EXPECT_TRUE (near (image.getPixelAt (x, y), midMark)) << "depth " << tc.depth << ": " << x << ", " << y;

                for (const int x : tc.gapPixels)
                    EXPECT_EQ (image.getPixelAt (x, y), background) << "depth " << tc.depth << ": " << x << ", " << y;
            }
        }

        // The plain row lines do not change with depth.
        EXPECT_TRUE (near (image.getPixelAt (5, 44), plainRowLine)) << "depth " << tc.depth;
        EXPECT_TRUE (near (image.getPixelAt (5, 176), plainRowLine)) << "depth " << tc.depth;
    }
}

TEST_F (StageFieldTest, MarksGrowLinearlyInDecibels)
{
    // At -20 dBFS (0.1) the level weight is 0.35 + 0.65 x (1 - 1/2.2) = 0.7045: column 48 (x 391,
    // column weight 0.778) shows its 0.85 marks at 0.466, 5 x 5; column 50 (x 407, 0.731) at 0.438, 3 x 3.
    showLevel (0.1f);
    // showLevel takes one tick from the fixture's fresh field, so the shown level is exactly 0.1.
    const auto image = render (field);

    // Marks 1 and 3 of row 2, clear of the guide line on y 110; the two columns place the cutoff
    // between 3 x 3 and 5 x 5 somewhere between 0.438 and 0.466.
    for (const int y : { 102, 118 })
    {
        EXPECT_EQ (markSizeAt (image, 391, y), 5) << y;
        EXPECT_EQ (markSizeAt (image, 407, y), 3) << y;
    }
}

TEST_F (StageFieldTest, BandsHighAndLowMoveTheLitRowTheAccentEdgeAndTheMarker)
{
    struct Case
    {
        // Height 4 selects row 0 and height 0 selects row 4; the default of 2 selects row 2.
        float height;
        int litRowY;             // middle mark of the lit row
        int accentEdge;          // the one row line drawn as the selected row's edge
        int plainEdges[3];
        int sy;
    };

    const Case cases[] = {
        { 4.0f, 22, 44, { 88, 132, 176 }, 22 },     // "HIGH": row 0
        { 0.0f, 198, 176, { 44, 88, 132 }, 198 },   // "LOW": row 4
    };

    for (const auto& tc : cases)
    {
        // The fixture's field is reused without a tick, so its level stays 0 and the lit row shows
        // 3 x 3 marks.
        setRaw ("height", tc.height);
        const auto image = render (field);

        for (const int y : { 22, 66, 110, 154, 198 })
            EXPECT_EQ (markSizeAt (image, 367, y), y == tc.litRowY ? 3 : 1) << "height " << tc.height << ", y " << y;

        // x 1 lies in the first dash (0 .. 3) and x 5 in the first gap, which tells the dashed
        // accent edge from the solid plain lines.
        EXPECT_TRUE (near (image.getPixelAt (1, tc.accentEdge), midMark)) << "height " << tc.height;
        EXPECT_EQ (image.getPixelAt (5, tc.accentEdge), background) << "height " << tc.height;

        for (const int y : tc.plainEdges)
            EXPECT_TRUE (near (image.getPixelAt (5, y), plainRowLine)) << "height " << tc.height << ", y " << y;

        // The left edge tick (0, sy - 1.5, 3, 3).
        EXPECT_EQ (image.getPixelAt (1, tc.sy - 1), accent) << "height " << tc.height;
        EXPECT_EQ (image.getPixelAt (1, tc.sy), accent) << "height " << tc.height;
        EXPECT_EQ (image.getPixelAt (1, tc.sy - 3), background) << "height " << tc.height;
        EXPECT_EQ (image.getPixelAt (1, tc.sy + 2), background) << "height " << tc.height;

        // The end blocks follow the marker's row: (192.3, sy - 6, 6, 12).
        EXPECT_EQ (image.getPixelAt (195, tc.sy - 6), accent) << "height " << tc.height;
        EXPECT_EQ (image.getPixelAt (195, tc.sy + 5), accent) << "height " << tc.height;
        EXPECT_NE (image.getPixelAt (195, tc.sy + 6), accent) << "height " << tc.height;
    }
}

TEST_F (StageFieldTest, PanAtItsEndsHoldsTheSpanInsideTheDisplay)
{
    {
        // At pan −100 the marker sits at sx 0; the half-span of 119.7 is kept at the right end,
        // while the left end is held at 2 instead of −119.7.
        setRaw ("pan", -100.0f);
        const auto image = render (field);

        // Left end held at x 2: block (-1, 104, 6, 12) covers x 0 .. 4.
        for (const int x : { 0, 4 })
            for (const int y : { 104, 115 })
                EXPECT_EQ (image.getPixelAt (x, y), accent) << x << ", " << y;

        EXPECT_EQ (image.getPixelAt (5, 110), background);

        // Right end at 119.7: block (116.7, 104, 6, 12).
        EXPECT_EQ (image.getPixelAt (117, 104), accent);
        EXPECT_EQ (image.getPixelAt (121, 115), accent);
        // The block from 116.7 to 122.7 covers pixel 116 by 0.3 and pixel 122 by 0.7.
        EXPECT_NEAR (mix (image.getPixelAt (116, 104), accent), 0.3f, 0.05f);
        EXPECT_NEAR (mix (image.getPixelAt (122, 104), accent), 0.7f, 0.05f);

        // Bracket from x 2 to 119.7, uprights (2, 120, 1, 5) and (118.7, 120, 1, 5).
        EXPECT_EQ (image.getPixelAt (1, 122), background);
        for (const int x : { 3, 60, 117 })
            EXPECT_TRUE (near (image.getPixelAt (x, 122), bracket)) << x;
        // At x 2 the full bar and a full upright compound to 1 − 0.55² ≈ 0.698; at x 119 both
        // cover 0.7, as at the default left end.
        EXPECT_NEAR (mix (image.getPixelAt (2, 122), accent), 1.0f - (1.0f - 0.45f) * (1.0f - 0.45f), 0.04f);
        EXPECT_NEAR (mix (image.getPixelAt (119, 122), accent), 1.0f - (1.0f - 0.45f * 0.7f) * (1.0f - 0.45f * 0.7f), 0.04f);
        EXPECT_EQ (image.getPixelAt (120, 122), background);
        for (const int y : { 120, 124 })
        {
            EXPECT_TRUE (near (image.getPixelAt (2, y), bracket)) << y;
            EXPECT_NEAR (mix (image.getPixelAt (119, y), accent), 0.45f * 0.7f, 0.04f) << y;
        }

        // Marker at sx 0: the vertical guide lies half on x 0; the top tick (-1.5, 0, 3, 3) half on x 1.
        EXPECT_NEAR (mix (image.getPixelAt (0, 50), accent), 0.2f, 0.03f);
        EXPECT_EQ (image.getPixelAt (1, 50), background);
        EXPECT_NEAR (mix (image.getPixelAt (1, 2), accent), 0.5f, 0.05f);
        EXPECT_EQ (image.getPixelAt (2, 2), background);
    }
    {
        // At pan 100 the marker sits at sx 630 and the right end is held at 628; the left end is
        // 630 − 119.7 = 510.3.
        setRaw ("pan", 100.0f);
        const auto image = render (field);

        // Right end held at x 628: block (625, 104, 6, 12) covers x 625 .. 629.
        for (const int x : { 625, 629 })
            for (const int y : { 104, 115 })
                EXPECT_EQ (image.getPixelAt (x, y), accent) << x << ", " << y;

        EXPECT_EQ (image.getPixelAt (624, 105), background);

        // Left end at 510.3: block (507.3, 104, 6, 12).
        EXPECT_NEAR (mix (image.getPixelAt (507, 104), accent), 0.7f, 0.05f);
        EXPECT_NEAR (mix (image.getPixelAt (513, 104), accent), 0.3f, 0.05f);

        // Bracket to x 628, upright (627, 120, 1, 5).
        for (const int y : { 120, 124 })
            EXPECT_TRUE (near (image.getPixelAt (627, y), bracket)) << y;
        // The right upright sits one pixel inside the held end, at 627, where it compounds with
        // the full bar.
        EXPECT_NEAR (mix (image.getPixelAt (627, 122), accent), 1.0f - (1.0f - 0.45f) * (1.0f - 0.45f), 0.04f);
        EXPECT_TRUE (near (image.getPixelAt (600, 122), bracket));
        EXPECT_NEAR (mix (image.getPixelAt (510, 122), accent), 1.0f - (1.0f - 0.45f * 0.7f) * (1.0f - 0.45f * 0.7f), 0.04f);
        // The bar ends at 628, so pixel 628 stays clear on rows 121 and 122.
        EXPECT_EQ (image.getPixelAt (628, 122), background);
        EXPECT_EQ (image.getPixelAt (628, 121), background);

        // Marker at sx 630: the vertical guide lies half on x 629, the horizontal one reaches x 624.
        EXPECT_NEAR (mix (image.getPixelAt (629, 50), accent), 0.2f, 0.03f);
        EXPECT_EQ (image.getPixelAt (628, 50), background);
        EXPECT_NEAR (mix (image.getPixelAt (400, 110), accent), 0.2f, 0.03f);
        EXPECT_NEAR (mix (image.getPixelAt (628, 1), accent), 0.5f, 0.05f);
    }
}

TEST_F (StageFieldTest, HalvesRoundAwayFromZero)
{
    // At 629 x 225: column centres 10.5 + 8c, row marks 6.5 + 8k in row 0, sx = 314.5, sy = 112.5.
    field.setSize (629, 225);
    const auto image = render (field);

    // 10.5 + 8 × 0 rounds to 11 and 6.5 to 7; 10.5 + 8 × 76 = 618.5 rounds to 619.
    EXPECT_EQ (markSizeAt (image, 11, 7), 1);
    EXPECT_EQ (markSizeAt (image, 619, 39), 1);
    EXPECT_EQ (markSizeAt (image, 371, 97), 3);   // column 45, row 2 (90 + 6.5 -> 97)

    EXPECT_EQ (image.getPixelAt (314, 1), accent);   // top tick (313.5, 0, 3, 3)
    EXPECT_EQ (image.getPixelAt (315, 1), accent);
    // The tick ends at 316.5, so x 316 is half covered.
    EXPECT_NEAR (mix (image.getPixelAt (316, 1), accent), 0.5f, 0.05f);
    EXPECT_EQ (image.getPixelAt (1, 112), accent);   // left tick (0, 111.5, 3, 3)
    EXPECT_EQ (image.getPixelAt (1, 113), accent);
    EXPECT_NEAR (mix (image.getPixelAt (1, 114), accent), 0.5f, 0.05f);
}

TEST_F (StageFieldTest, DisplayNarrowerThan14PixelsDrawsNoMarks)
{
    // A fresh field per call, so each render shows exactly the given level.
    const auto renderAt = [this] (int width, float level)
    {
        StageField shown (processor, lookAndFeel);
        shown.setSize (width, 220);
        processor.outputLevel = level;
        shown.updateDisplayLevel();
        return render (shown);
    };

    // Only the marks depend on the level: at 13 pixels nothing changes with it, at 14 the one column does.
    EXPECT_TRUE (sameImages (renderAt (13, 0.0f), renderAt (13, 1.0f)));
    EXPECT_FALSE (sameImages (renderAt (14, 0.0f), renderAt (14, 1.0f)));

    // At width 13 the span centre 6.5 rounds to 7; with a half-span of 0.19 × width (119.7 at 630,
    // 2.47 here) the span runs from 4.53 to 9.47, so its left block starts at 1.53.
    const auto image = renderAt (13, 0.0f);

    // Everything else is drawn: the left end block (1.53, 104, 6, 12), the corner bars, the row lines.
    for (int x = 2; x <= 6; ++x)
        EXPECT_EQ (image.getPixelAt (x, 104), accent) << x;

    // (12, 5) lies on the top right vertical corner bar and (0, 210) on the bottom left one.
    EXPECT_EQ (image.getPixelAt (12, 5), accent);
    EXPECT_EQ (image.getPixelAt (0, 210), accent);
    EXPECT_TRUE (near (image.getPixelAt (3, 44), plainRowLine));

    // Span 4.53 .. 9.47 is under 7 pixels: no right block, no bracket.
    EXPECT_EQ (image.getPixelAt (9, 110), background);
    EXPECT_EQ (image.getPixelAt (5, 122), background);
}

TEST_F (StageFieldTest, CornerMarksPixelByPixel)
{
    // Bars are pixel rectangles: x, y, width, height.
    struct Bar { int x, y, w, h; };
    struct Case { int width, height; Bar bars[8]; juce::Point<int> unfilled; };

    // Each bar is 16 pixels long on the outermost row or column; the right and bottom bars stop
    // one pixel short of the far corner, so (width − 1, height − 1) stays unfilled.
    const Case cases[] = {
        { 630, 220, { { 0, 0, 16, 1 }, { 0, 0, 1, 16 },          // top left
                      { 613, 0, 16, 1 }, { 629, 0, 1, 16 },      // top right
                      { 0, 219, 16, 1 }, { 0, 203, 1, 16 },      // bottom left
                      { 613, 219, 16, 1 }, { 629, 203, 1, 16 } }, // bottom right
          { 629, 219 } },
        { 100, 50, { { 0, 0, 16, 1 }, { 0, 0, 1, 16 },
                     { 83, 0, 16, 1 }, { 99, 0, 1, 16 },
                     { 0, 49, 16, 1 }, { 0, 33, 1, 16 },
                     { 83, 49, 16, 1 }, { 99, 33, 1, 16 } },
          { 99, 49 } },
    };

    for (const auto& tc : cases)
    {
        field.setSize (tc.width, tc.height);
        const auto image = render (field);

        // True when (x, y) lies in any bar of the current case.
        const auto inBar = [&] (int x, int y)
        {
            for (const auto& b : tc.bars)
                if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h)
                    return true;

            return false;
        };

        // 20 x 20 pixels at each corner: accent exactly where a bar lies.
        for (const auto& [x0, y0] : Points { { 0, 0 }, { tc.width - 20, 0 }, { 0, tc.height - 20 }, { tc.width - 20, tc.height - 20 } })
            for (int y = y0; y < y0 + 20; ++y)
                for (int x = x0; x < x0 + 20; ++x)
                    EXPECT_EQ (near (image.getPixelAt (x, y), accent), inBar (x, y))
                        << tc.width << " x " << tc.height << ": " << x << ", " << y;

        EXPECT_EQ (image.getPixelAt (tc.unfilled.x, tc.unfilled.y), background) << tc.width << " x " << tc.height;
    }
}

TEST_F (StageFieldTest, TitleInTheSecondaryColourInItsBox)
{
    const auto image = render (field);

    // leftmost starts beyond any x scanned, so it only moves when some ink is found.
    int inkPixels = 0, leftmost = 1000;

    // The title box's rows 5 .. 13 and columns 22 .. 151.
    for (int y = 5; y < 14; ++y)
    {
        for (int x = 22; x < 152; ++x)
        {
            const auto pixel = image.getPixelAt (x, y);

            // A pixel counts as ink when it is more than 30% of the way from the background to
            // secondary.
            if (mix (pixel, secondary) > 0.3f)
            {
                ++inkPixels;
                leftmost = std::min (leftmost, x);
            }

            // Never brighter than the text colour itself.
            EXPECT_LE (pixel.getGreen(), titleInk.getGreen() + 2) << x << ", " << y;
            EXPECT_LE (pixel.getRed(), titleInk.getRed() + 2) << x << ", " << y;
        }

        // Left of the box only the background and column 0's faint dots at x 7 and 15 may appear.
        for (int x = 1; x < 22; ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            EXPECT_TRUE (pixel == background || near (pixel, faintDot)) << x << ", " << y;
        }
    }

    // At least 40 ink pixels, with the first of them within three pixels of the box's left side.
    EXPECT_GT (inkPixels, 40);
    EXPECT_GE (leftmost, 22);
    EXPECT_LE (leftmost, 25);
}

TEST_F (StageFieldTest, DrawsInTheCurrentTheme)
{
    // Level 1 makes (367, 110) the centre of a lit 5 x 5 accent mark, so the pixel shows the
    // theme's accent unblended.
    showLevel (1.0f);
    // The theme is changed after the level step, so only paint needs to read it.
    lookAndFeel.themeIndex = 2;   // "RED"
    const auto image = render (field);

    EXPECT_EQ (image.getPixelAt (367, 110), juce::Colour (0xFFE8402A));
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xFFE8402A));
}

//==============================================================================
TEST (StageFieldLevel, NewPeaksShowAtOnceQuieterOutputFallsBy0_9PerTick)
{
    // A lower output decays the shown level by a factor of 0.9 (1 → 0.9); a value at or above that
    // decayed level is shown at once (0.95 over 0.9, 0.3 over 0).
    EXPECT_FLOAT_EQ (getNextDisplayLevel (1.0f, 0.5f), 0.9f);
    EXPECT_FLOAT_EQ (getNextDisplayLevel (1.0f, 0.95f), 0.95f);
    EXPECT_FLOAT_EQ (getNextDisplayLevel (0.0f, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ (getNextDisplayLevel (0.5f, 2.0f), 2.0f);

    auto level = 1.0f;

    // Repeated silence gives 0.9ⁿ: 0.9, 0.81, 0.729, 0.6561.
    for (const auto expected : { 0.9f, 0.81f, 0.729f, 0.6561f })
    {
        level = getNextDisplayLevel (level, 0.0f);
        EXPECT_FLOAT_EQ (level, expected);
    }
}

TEST (StageFieldLevel, OutputLevelsThatAreNotNumbersCountAsSilenceInfinityAsFullScale)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // NaN, −inf and negative levels count as 0, so from 0 they stay 0 and from 1 they decay to
    // 0.9; +inf counts as 1.
    EXPECT_EQ (getNextDisplayLevel (0.0f, nan), 0.0f);
    EXPECT_FLOAT_EQ (getNextDisplayLevel (1.0f, nan), 0.9f);
    EXPECT_EQ (getNextDisplayLevel (0.0f, -inf), 0.0f);
    EXPECT_EQ (getNextDisplayLevel (0.0f, -0.5f), 0.0f);
    EXPECT_EQ (getNextDisplayLevel (0.0f, inf), 1.0f);
    EXPECT_FLOAT_EQ (getNextDisplayLevel (getNextDisplayLevel (0.0f, inf), 0.0f), 0.9f);
}

TEST_F (StageFieldTest, LevelStepReadsTheProcessorsOutputLevelAndAllocatesNothing)
{
    // A new field shows level 0 before any tick.
    EXPECT_EQ (field.getDisplayLevel(), 0.0f);

    processor.outputLevel = 1.0f;
    field.updateDisplayLevel();
    EXPECT_EQ (field.getDisplayLevel(), 1.0f);

    processor.outputLevel = 0.5f;
    {
        // The count is only checked when AllocationCounter::isActive() reports true; otherwise the
        // step still runs and its level is checked.
        AllocationCounter allocations;
        field.updateDisplayLevel();

        if (AllocationCounter::isActive())
        {
            EXPECT_EQ (allocations.count(), 0u);
        }
    }
    // 0.5 is below 1 × 0.9, so the decayed 0.9 wins.
    EXPECT_FLOAT_EQ (field.getDisplayLevel(), 0.9f);

    processor.outputLevel = 0.95f;
    field.updateDisplayLevel();
    EXPECT_FLOAT_EQ (field.getDisplayLevel(), 0.95f);
}

TEST_F (StageFieldTest, ItsTimerTakesTheOutputLevel)
{
    processor.outputLevel = 0.7f;

    // No direct call is made, so only the field's own timer can move the level; from 0 one tick
    // gives exactly 0.7, and later ticks keep it, since 0.7 exceeds 0.7 × 0.9.
    EXPECT_TRUE (pumpUntil ([&] { return field.getDisplayLevel() == 0.7f; }))
        << "shown level " << field.getDisplayLevel() << " after " << progressTimeoutMilliseconds << " ms";
}

//==============================================================================
TEST_F (StageFieldTest, ClicksOverTheDisplayReachTheComponentBehindIt)
{
    juce::Component panel;
    panel.setSize (760, 500);
    panel.setVisible (true);
    // The field sits in a larger parent so a hit test has something behind it to land on.
    panel.addAndMakeVisible (field);
    field.setBounds (106, 88, 630, 220);

    juce::Component inside;   // not even a child of the display takes clicks
    field.addAndMakeVisible (inside);
    inside.setBounds (0, 0, 630, 220);

    // The field's top left, centre and bottom right corner all resolve to the panel.
    for (const auto& [x, y] : Points { { 106, 88 }, { 421, 198 }, { 735, 307 } })
        EXPECT_EQ (panel.getComponentAt (x, y), &panel) << x << ", " << y;

    bool self = true, children = true;
    field.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);

    // Detaches both before the locals go: inside is destroyed first, and panel is destroyed before
    // the fixture's field.
    field.removeChildComponent (&inside);
    panel.removeChildComponent (&field);
}

//==============================================================================
TEST_F (StageFieldTest, BadParameterValuesDrawTheClampedPicture)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Each bad value is paired with the in-range value whose picture it must match; NaN maps to
    // the low end of every range (−100 for pan, 0 otherwise).
    const struct { const char* id; float bad; float clamped; } cases[] = {
        { "pan", 1.0e9f, 100.0f },      { "pan", -1000.0f, -100.0f },   { "pan", inf, 100.0f },
        { "pan", -inf, -100.0f },       { "pan", nan, -100.0f },
        { "depth", -1000.0f, 0.0f },    { "depth", 1.0e9f, 100.0f },    { "depth", nan, 0.0f },
        { "width", -1000.0f, 0.0f },    { "width", 1.0e9f, 100.0f },    { "width", nan, 0.0f },
        { "height", -1000.0f, 0.0f },   { "height", 1.0e9f, 4.0f },     { "height", inf, 4.0f },
        { "height", nan, 0.0f },        { "height", 4.6f, 4.0f },       { "height", -0.6f, 0.0f },
    };

    const float defaults[] = { 0.0f, 2.0f, 45.0f, 100.0f };
    const char* ids[] = { "pan", "height", "depth", "width" };

    for (const auto& tc : cases)
    {
        // Resets all four parameters to their defaults each time, since raw values persist between
        // cases.
        for (int i = 0; i < 4; ++i)
            setRaw (ids[i], defaults[i]);

        // The reference picture is rendered first with the clamped value, then the bad value must
        // reproduce it exactly.
        setRaw (tc.id, tc.clamped);
        const auto expected = render (field);

        setRaw (tc.id, tc.bad);
        EXPECT_TRUE (sameImages (render (field), expected)) << tc.id << " " << tc.bad;
    }
}

TEST_F (StageFieldTest, BadOutputLevelsDrawTheClampedPicture)
{
    // A fresh field per call, so one tick from 0 shows the given output level.
    const auto renderAfterTick = [this] (float outputLevel)
    {
        StageField shown (processor, lookAndFeel);
        shown.setSize (630, 220);
        processor.outputLevel = outputLevel;
        shown.updateDisplayLevel();
        return render (shown);
    };

    const auto silent = renderAfterTick (0.0f);
    const auto full = renderAfterTick (1.0f);

    // The two ends must differ, or the comparisons below would prove nothing.
    EXPECT_FALSE (sameImages (silent, full));
    EXPECT_TRUE (sameImages (renderAfterTick (std::numeric_limits<float>::quiet_NaN()), silent));
    EXPECT_TRUE (sameImages (renderAfterTick (-std::numeric_limits<float>::infinity()), silent));
    EXPECT_TRUE (sameImages (renderAfterTick (std::numeric_limits<float>::infinity()), full));
    EXPECT_TRUE (sameImages (renderAfterTick (1.0e30f), full));
}

TEST_F (StageFieldTest, NeverDrawsOutsideItsBounds)
{
    // Painted straight into a larger image, 20 pixels in, with no clip of the
    // caller's: the sentinel frame around it must come through untouched.
    const juce::Colour sentinel { 0xFFFF00FF };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Ordinary, extreme, out-of-range, infinite and NaN states, each painted at every size below.
    const struct { float pan, height, depth, width, level; } states[] = {
        { 0.0f, 2.0f, 45.0f, 100.0f, 0.5f },
        { -100.0f, 0.0f, 0.0f, 100.0f, 1.0f },
        { 100.0f, 4.0f, 100.0f, 100.0f, 1.0f },
        { -1000.0f, -1000.0f, -1000.0f, -1000.0f, 0.0f },
        { 1.0e9f, 1.0e9f, 1.0e9f, 1.0e9f, inf },
        { nan, nan, nan, nan, nan },
        { inf, -inf, inf, -inf, 1.0e30f },
    };

    // Sizes down to 1 x 1 and 0 x 0, where any drawing that ignores the bounds would land on the
    // sentinel frame.
    const juce::Point<int> sizes[] = { { 630, 220 }, { 13, 220 }, { 40, 7 }, { 5, 3 }, { 1, 1 }, { 0, 0 } };

    for (const auto& s : states)
    {
        for (const auto size : sizes)
        {
            setRaw ("pan", s.pan);
            setRaw ("height", s.height);
            setRaw ("depth", s.depth);
            setRaw ("width", s.width);

            StageField shown (processor, lookAndFeel);
            shown.setSize (size.x, size.y);
            processor.outputLevel = s.level;
            shown.updateDisplayLevel();

            // The image has a 20-pixel sentinel margin on every side of the field's area.
            juce::Image image (juce::Image::ARGB, size.x + 40, size.y + 40, true, juce::SoftwareImageType());
            {
                juce::Graphics g (image);
                g.fillAll (sentinel);
                // Only the origin is moved and no clip is set, so anything paint draws past its
                // size reaches the margin.
                g.setOrigin (20, 20);
                shown.paint (g);
            }

            int touched = 0;

            // Counts every margin pixel that no longer holds the sentinel colour.
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (! juce::Rectangle<int> (20, 20, size.x, size.y).contains (x, y) && image.getPixelAt (x, y) != sentinel)
                        ++touched;

            EXPECT_EQ (touched, 0) << size.x << " x " << size.y << ", pan " << s.pan;

            if (size.x > 0 && size.y > 0)
            {
                EXPECT_EQ (image.getPixelAt (20 + size.x / 2, 20 + size.y / 2).getAlpha(), 255);
            }
        }
    }
}
