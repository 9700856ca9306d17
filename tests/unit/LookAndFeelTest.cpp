#include "ImageCompare.h"
#include "OvelLookAndFeel.h"

#include "DalvaneFonts.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace
{
//==============================================================================
// Helpers

// The panel's knob angles, in single precision.
constexpr float knobStart = 1.25f * juce::MathConstants<float>::pi;
constexpr float knobEnd = 2.75f * juce::MathConstants<float>::pi;

// Every pixel test draws at four device pixels per logical pixel, so that the centres
// of the pixels it samples lie wholly inside strokes of 1.1 logical pixels or more.
constexpr int scale = 4;

juce::Image render (int logicalWidth, int logicalHeight, juce::Colour background,
                    const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, logicalWidth * scale, logicalHeight * scale, true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    draw (g);
    return image;
}

juce::Image renderKnob (OvelLookAndFeel& lf, juce::Slider& slider, int x, int y, int w, int h, float position,
                        int canvasWidth, int canvasHeight)
{
    return render (canvasWidth, canvasHeight, OvelLookAndFeel::panelBackground, [&] (juce::Graphics& g)
    {
        lf.drawRotarySlider (g, x, y, w, h, position, knobStart, knobEnd, slider);
    });
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}

::testing::AssertionResult pixelIs (const juce::Image& image, int px, int py, juce::uint32 expected, int tolerance = 0)
{
    const auto actual = image.getPixelAt (px, py);
    const juce::Colour want (expected);

    if (actual.getAlpha() == 255 && channelDistance (actual, want) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << px << ", " << py << ") is 0x"
                                         << actual.toDisplayString (true) << ", expected 0x"
                                         << want.toDisplayString (true) << " within " << tolerance;
}

struct ThemeColours
{
    juce::uint32 primary, secondary, line, accent;
    juce::uint32 primaryAt09OverPanel;   // primary at alpha 0.9 over 0xFF100E0D, worked by hand
};

const ThemeColours themeColours[] = {
    { 0xFFE4F1F3, 0xFF8CA3A6, 0xFF36403F, 0xFF35C8DE, 0xFFCFDADC },   // CYN: (207, 218, 220)
    { 0xFFEFECE6, 0xFF9A948B, 0xFF3E3A35, 0xFFEFECE6, 0xFFD9D6D0 },   // MON: (217, 214, 208)
    { 0xFFF2E9E2, 0xFFA89A90, 0xFF443A34, 0xFFE8402A, 0xFFDBD3CD },   // RED: (219, 211, 205)
};

constexpr juce::uint32 panelBackgroundArgb = 0xFF100E0D;
constexpr juce::uint32 knobFaceArgb = 0xFF171412;

//==============================================================================
// Construction, themes and colours

TEST (LookAndFeel, StartsOnCynWithThemeTableAndFixedColours)
{
    OvelLookAndFeel lf;

    EXPECT_EQ (lf.themeIndex, 0);
    EXPECT_STREQ (lf.currentTheme().name, "CYN");

    const char* names[] = { "CYN", "MON", "RED" };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (names[i]);
        const auto& t = lf.themes[(size_t) i];
        EXPECT_STREQ (t.name, names[i]);
        EXPECT_EQ (t.primary.getARGB(), themeColours[i].primary);
        EXPECT_EQ (t.secondary.getARGB(), themeColours[i].secondary);
        EXPECT_EQ (t.line.getARGB(), themeColours[i].line);
        EXPECT_EQ (t.accent.getARGB(), themeColours[i].accent);

        lf.themeIndex = i;
        EXPECT_EQ (&lf.currentTheme(), &lf.themes[(size_t) i]);
    }

    EXPECT_EQ (OvelLookAndFeel::panelBackground.getARGB(), panelBackgroundArgb);
    EXPECT_EQ (OvelLookAndFeel::displayBackground.getARGB(), 0xFF0A0908u);
    EXPECT_EQ (OvelLookAndFeel::knobFace.getARGB(), knobFaceArgb);
}

TEST (LookAndFeel, SetsNoColourOfTheFrameworkScheme)
{
    OvelLookAndFeel lf;
    juce::LookAndFeel_V4 plain;

    const int ids[] = { juce::Slider::rotarySliderFillColourId, juce::Slider::thumbColourId,
                        juce::ToggleButton::textColourId, juce::ToggleButton::tickColourId,
                        juce::ResizableWindow::backgroundColourId, juce::TextButton::buttonColourId,
                        juce::Label::textColourId };

    for (int k = 0; k < 3; ++k)
    {
        lf.themeIndex = k;

        for (auto id : ids)
            EXPECT_EQ (lf.findColour (id), plain.findColour (id)) << "colour id 0x" << std::hex << id;
    }
}

//==============================================================================
// Embedded resources

TEST (LookAndFeel, EmbedsTheFiveFilesUnderTheirNames)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 5);

    struct Resource { const char* id; const char* file; int bytes; };
    const Resource expected[] = {
        { "SairaCondensedSemiBold_ttf", "SairaCondensed-SemiBold.ttf", 88140 },
        { "SairaCondensedRegular_ttf", "SairaCondensed-Regular.ttf", 87848 },
        { "B612MonoRegular_ttf", "B612Mono-Regular.ttf", 136712 },
        { "OFLSairaCondensed_txt", "OFL-SairaCondensed.txt", 4403 },
        { "OFLB612Mono_txt", "OFL-B612Mono.txt", 4470 },
    };

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (expected[i].id);
        EXPECT_STREQ (BinaryData::namedResourceList[i], expected[i].id);
        EXPECT_STREQ (BinaryData::originalFilenames[i], expected[i].file);

        int size = 0;
        const char* data = BinaryData::getNamedResource (expected[i].id, size);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (size, expected[i].bytes);

        if (i < 3)   // TrueType outlines: sfnt version 0x00010000
        {
            EXPECT_EQ (std::memcmp (data, "\x00\x01\x00\x00", 4), 0);
        }
    }

    // The licence texts keep their line ends: LF for Saira Condensed, CR LF for B612 Mono.
    const std::string saira (BinaryData::OFLSairaCondensed_txt, (size_t) BinaryData::OFLSairaCondensed_txtSize);
    const std::string b612 (BinaryData::OFLB612Mono_txt, (size_t) BinaryData::OFLB612Mono_txtSize);
    EXPECT_EQ (saira.find ('\r'), std::string::npos);
    EXPECT_NE (b612.find ("\r\n"), std::string::npos);
    EXPECT_NE (saira.find ("SIL Open Font License, Version 1.1"), std::string::npos);
    EXPECT_NE (b612.find ("SIL Open Font License, Version 1.1"), std::string::npos);
}

//==============================================================================
// Typefaces and fonts

TEST (LookAndFeel, TypefacesComeFromTheEmbeddedFonts)
{
    OvelLookAndFeel lf;

    ASSERT_NE (lf.condensedTypeface, nullptr);
    ASSERT_NE (lf.monoTypeface, nullptr);
    EXPECT_EQ (lf.condensedTypeface->getName(), "Saira Condensed");
    EXPECT_EQ (lf.condensedTypeface->getStyle(), "SemiBold");
    EXPECT_EQ (lf.monoTypeface->getName(), "B612 Mono");
    EXPECT_EQ (lf.monoTypeface->getStyle(), "Regular");

    const auto mono = lf.getMonoFont (10.0f);
    const auto condensed = lf.getCondensedFont (13.0f, 0.34f);

    EXPECT_EQ (mono.getTypefacePtr(), lf.monoTypeface);
    EXPECT_EQ (condensed.getTypefacePtr(), lf.condensedTypeface);

    // A glyph run has real outlines and width in each font.
    for (const auto& font : { mono, condensed })
    {
        SCOPED_TRACE (font.getTypefaceName().toStdString());
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "STAGE PLACER", 0.0f, 0.0f);
        ASSERT_EQ (glyphs.getNumGlyphs(), 12);
        EXPECT_GT (glyphs.getBoundingBox (0, -1, false).getWidth(), 0.0f);
        EXPECT_GT (font.getStringWidthFloat ("STAGE PLACER"), 0.0f);

        juce::Path outline;
        glyphs.createPath (outline);
        EXPECT_FALSE (outline.isEmpty());
        EXPECT_GT (outline.getBounds().getWidth(), 0.0f);
    }

    // The mono font is monospaced; the condensed one is not.
    EXPECT_FLOAT_EQ (mono.getStringWidthFloat ("iiii"), mono.getStringWidthFloat ("MMMM"));
    EXPECT_LT (condensed.getStringWidthFloat ("iiii"), condensed.getStringWidthFloat ("MMMM"));
}

TEST (LookAndFeel, FontsSetHeightAndKerningAndNothingElse)
{
    OvelLookAndFeel lf;

    for (float h : { 7.5f, 13.0f, 22.0f })
    {
        SCOPED_TRACE (h);
        const auto mono = lf.getMonoFont (h);
        const auto condensed = lf.getCondensedFont (h, 0.34f);

        for (const auto& font : { mono, condensed })
        {
            EXPECT_FLOAT_EQ (font.getHeight(), h);
            EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
            EXPECT_FALSE (font.isUnderlined());
            EXPECT_FALSE (font.isItalic());
        }

        EXPECT_EQ (mono.getTypefaceName(), "B612 Mono");
        EXPECT_EQ (mono.getTypefaceStyle(), "Regular");
        EXPECT_FLOAT_EQ (mono.getExtraKerningFactor(), 0.0f);
        EXPECT_EQ (condensed.getTypefaceName(), "Saira Condensed");
        EXPECT_EQ (condensed.getTypefaceStyle(), "SemiBold");
        EXPECT_FLOAT_EQ (condensed.getExtraKerningFactor(), 0.34f);

        // Kerning 0 gives the plain font of the typeface at that height.
        const auto unkerned = lf.getCondensedFont (h, 0.0f);
        const auto reference = juce::Font (lf.condensedTypeface).withHeight (h);
        EXPECT_TRUE (unkerned == reference);
        EXPECT_EQ (unkerned.getTypefacePtr(), reference.getTypefacePtr());
        EXPECT_FLOAT_EQ (unkerned.getStringWidthFloat ("OVEL"), reference.getStringWidthFloat ("OVEL"));
    }

    // Extra kerning 0.34 at height 13 widens four glyphs by 4 * 0.34 * 13 = 17.68 pixels.
    EXPECT_NEAR (lf.getCondensedFont (13.0f, 0.34f).getStringWidthFloat ("OVEL")
                     - lf.getCondensedFont (13.0f, 0.0f).getStringWidthFloat ("OVEL"),
                 17.68f, 0.01f);
}

TEST (LookAndFeel, FontsAreTheSameInEveryTheme)
{
    OvelLookAndFeel lf;
    const auto mono = lf.getMonoFont (9.0f);
    const auto condensed = lf.getCondensedFont (13.0f, 0.34f);

    for (int k = 1; k < 3; ++k)
    {
        lf.themeIndex = k;
        EXPECT_TRUE (lf.getMonoFont (9.0f) == mono) << "theme " << k;
        EXPECT_TRUE (lf.getCondensedFont (13.0f, 0.34f) == condensed) << "theme " << k;
        EXPECT_EQ (lf.getMonoFont (9.0f).getTypefacePtr(), mono.getTypefacePtr());
        EXPECT_EQ (lf.getCondensedFont (13.0f, 0.34f).getTypefacePtr(), condensed.getTypefacePtr());
    }
}

// The platform's typeface made from data it rejects: an object without a family name and
// without glyphs (FreeType answers that way on Linux when no face can be opened).
struct NamelessTypeface final : public juce::CustomTypeface {};

TEST (LookAndFeel, MissingOrUnusableTypefaceFallsBackToTheDefaultFont)
{
    const auto defaultName = juce::Font::getDefaultSansSerifFontName();

    const std::function<juce::Typeface::Ptr()> failures[] = {
        [] { return juce::Typeface::Ptr(); },
        [] { return juce::Typeface::Ptr (new NamelessTypeface()); },
    };

    for (const auto& failure : failures)
    {
        OvelLookAndFeel lf;
        lf.monoTypeface = failure();
        lf.condensedTypeface = failure();

        const auto mono = lf.getMonoFont (7.5f);
        EXPECT_EQ (mono.getTypefaceName(), defaultName);
        EXPECT_FLOAT_EQ (mono.getHeight(), 7.5f);
        EXPECT_NE (mono.getTypefacePtr(), nullptr);
        EXPECT_GT (mono.getStringWidthFloat ("ON"), 0.0f);

        const auto condensed = lf.getCondensedFont (13.0f, 0.34f);
        EXPECT_EQ (condensed.getTypefaceName(), defaultName);
        EXPECT_FLOAT_EQ (condensed.getHeight(), 13.0f);
        EXPECT_FLOAT_EQ (condensed.getExtraKerningFactor(), 0.34f);
        EXPECT_GT (condensed.getStringWidthFloat ("OVEL"), 0.0f);

        // The toggle still draws its fill and its text in the fallback font.
        juce::ToggleButton button ("ON");
        button.setSize (48, 16);
        button.setToggleState (true, juce::dontSendNotification);
        const auto image = render (48, 16, juce::Colours::black, [&] (juce::Graphics& g)
        {
            lf.drawToggleButton (g, button, false, false);
        });

        EXPECT_TRUE (pixelIs (image, 2, 2, themeColours[0].accent));
        int textPixels = 0;
        for (int py = 0; py < image.getHeight(); ++py)
            for (int px = 0; px < image.getWidth(); ++px)
                textPixels += channelDistance (image.getPixelAt (px, py), juce::Colour (panelBackgroundArgb)) <= 8 ? 1 : 0;
        EXPECT_GT (textPixels, 20);
    }
}

//==============================================================================
// Rotary knob

struct KnobSample { const char* what; int px, py; };

TEST (LookAndFeel, KnobPixelsAtPositionsZeroHalfAndOneInEveryTheme)
{
    // A 68 x 68 knob at (0, 0), drawn at 4x: r = 22, centre (34, 34), i.e. device (136, 136).
    // Pointer samples at radii 6, 10, 14 and 18 along the pointer's angle; major tick samples
    // at radius 30 (the ticks run from 25 to 31) at 225, 292.5, 0, 67.5 and 135 degrees.
    // Device pixel = floor (4 * (34 + d sin a)), floor (4 * (34 - d cos a)).
    const KnobSample majorEnds[] = {
        { "tick 0 (225 deg)", 51, 220 },
        { "tick 5 (292.5 deg)", 25, 90 },
        { "tick 10 (0 deg)", 136, 16 },
        { "tick 15 (67.5 deg)", 246, 90 },
        { "tick 20 (135 deg)", 220, 220 },
    };

    struct PositionCase { float position; KnobSample pointer[4]; };
    const PositionCase positions[] = {
        { 0.0f, { { "r6", 119, 152 }, { "r10", 107, 164 }, { "r14", 96, 175 }, { "r18", 85, 186 } } },    // 225 deg
        { 0.5f, { { "r6", 136, 112 }, { "r10", 136, 96 }, { "r14", 136, 80 }, { "r18", 136, 64 } } },      // 0 deg
        { 1.0f, { { "r6", 152, 152 }, { "r10", 164, 164 }, { "r14", 175, 175 }, { "r18", 186, 186 } } },   // 135 deg
    };

    juce::Slider slider;

    for (int k = 0; k < 3; ++k)
    {
        OvelLookAndFeel lf;
        lf.themeIndex = k;
        const auto& c = themeColours[k];

        for (const auto& pc : positions)
        {
            SCOPED_TRACE ("theme " + std::to_string (k) + ", position " + std::to_string (pc.position));
            const auto image = renderKnob (lf, slider, 0, 0, 68, 68, pc.position, 68, 68);

            // Face, below the centre where no pointer reaches: (34, 46).
            EXPECT_TRUE (pixelIs (image, 136, 184, knobFaceArgb));
            // Hub at the centre.
            EXPECT_TRUE (pixelIs (image, 135, 135, c.primary));

            for (const auto& s : pc.pointer)
                EXPECT_TRUE (pixelIs (image, s.px, s.py, c.primary)) << "pointer " << s.what;

            for (const auto& s : majorEnds)
                EXPECT_TRUE (pixelIs (image, s.px, s.py, c.primaryAt09OverPanel, 3)) << s.what;

            // Between tick 0 and tick 1 (231.75 degrees, radius 27), in the gap at the bottom
            // (180 degrees, radius 27) and in the panel's corner: the background.
            EXPECT_TRUE (pixelIs (image, 51, 202, panelBackgroundArgb));
            EXPECT_TRUE (pixelIs (image, 136, 244, panelBackgroundArgb));
            EXPECT_TRUE (pixelIs (image, 4, 4, panelBackgroundArgb));
        }
    }
}

TEST (LookAndFeel, KnobPointerFollowsPositionOnly)
{
    // The pointer at position 0.5 is straight up; at 0 and 1 it is not there.
    OvelLookAndFeel lf;
    juce::Slider slider;

    const auto up = renderKnob (lf, slider, 0, 0, 68, 68, 0.5f, 68, 68);
    const auto start = renderKnob (lf, slider, 0, 0, 68, 68, 0.0f, 68, 68);

    EXPECT_TRUE (pixelIs (up, 136, 80, themeColours[0].primary));
    EXPECT_TRUE (pixelIs (start, 136, 80, knobFaceArgb));
    EXPECT_TRUE (pixelIs (up, 96, 175, knobFaceArgb));

    // The slider's own settings are not consulted.
    juce::Slider other (juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
    other.setRange (-5.0, 5.0);
    other.setValue (4.0);
    other.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    EXPECT_TRUE (sameImages (up, renderKnob (lf, other, 0, 0, 68, 68, 0.5f, 68, 68)));
}

TEST (LookAndFeel, KnobInAnOblongAreaFitsTheSmallerSideAndIsCentred)
{
    // Area (10, 20, 100, 68) on a 120 x 100 canvas: r = 22, centre (60, 54), device (240, 216).
    OvelLookAndFeel lf;
    juce::Slider slider;
    const auto image = renderKnob (lf, slider, 10, 20, 100, 68, 0.5f, 120, 100);
    const auto& c = themeColours[0];

    EXPECT_TRUE (pixelIs (image, 240, 264, knobFaceArgb));                    // (60, 66)
    EXPECT_TRUE (pixelIs (image, 240, 160, c.primary));                       // pointer, (60, 40)
    EXPECT_TRUE (pixelIs (image, 240, 96, c.primaryAt09OverPanel, 3));        // top major tick, (60, 24)
    EXPECT_TRUE (pixelIs (image, 155, 300, c.primaryAt09OverPanel, 3));       // first major tick, 225 deg
    EXPECT_TRUE (pixelIs (image, 324, 300, c.primaryAt09OverPanel, 3));       // last major tick, 135 deg
    EXPECT_TRUE (pixelIs (image, 20, 216, panelBackgroundArgb));              // (5, 54): left of the ring
    EXPECT_TRUE (pixelIs (image, 240, 324, panelBackgroundArgb));             // (60, 81): in the gap below the face
}

TEST (LookAndFeel, KnobTickCountSwitchesBetween114And115Pixels)
{
    // 114: r = 45, n = 20, centre 57. 115: r = 45.5, n = 40, centre 57.5. Both sweeps run from
    // 225 to 495 degrees; we probe the 41 angles 225 + j * 6.75 degrees, at radius r + 4.5
    // (inside every tick) and at r + 7.5 (inside major ticks only).
    struct Case { int side; float r; int ticksSeen; std::set<int> majorsSeen; };
    const Case cases[] = {
        { 114, 45.0f, 21, { 0, 10, 20, 30, 40 } },
        { 115, 45.5f, 41, { 0, 10, 20, 30, 40 } },
    };

    OvelLookAndFeel lf;
    juce::Slider slider;
    const juce::Colour background (panelBackgroundArgb);

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.side);
        const auto image = renderKnob (lf, slider, 0, 0, tc.side, tc.side, 0.5f, tc.side, tc.side);
        const double centre = tc.side / 2.0;

        auto probe = [&] (double degrees, double radius)
        {
            const double a = degrees * juce::MathConstants<double>::pi / 180.0;
            const int px = (int) std::floor (scale * (centre + radius * std::sin (a)));
            const int py = (int) std::floor (scale * (centre - radius * std::cos (a)));
            return channelDistance (image.getPixelAt (px, py), background) > 24;
        };

        int ticks = 0;
        std::set<int> majors;

        for (int j = 0; j <= 40; ++j)
        {
            const double degrees = 225.0 + j * 6.75;
            ticks += probe (degrees, tc.r + 4.5) ? 1 : 0;

            if (probe (degrees, tc.r + 7.5))
                majors.insert (j);

            // Half-way between neighbouring probe angles there is never a tick.
            if (j < 40)
            {
                EXPECT_FALSE (probe (degrees + 3.375, tc.r + 4.5)) << "between " << j << " and " << j + 1;
            }
        }

        EXPECT_EQ (ticks, tc.ticksSeen);
        EXPECT_EQ (majors, tc.majorsSeen);

        // In the smaller ring the odd probe angles fall between ticks.
        if (tc.ticksSeen == 21)
        {
            for (int j = 1; j <= 39; j += 2)
                EXPECT_FALSE (probe (225.0 + j * 6.75, tc.r + 4.5)) << j;
        }
    }
}

//==============================================================================
// Toggle button

struct ToggleImageStats
{
    int textPixels = 0;     // pixels within 8 of the text colour
    int minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
};

ToggleImageStats textStats (const juce::Image& image, juce::Colour textColour, juce::Rectangle<int> within)
{
    ToggleImageStats s;

    for (int py = within.getY(); py < within.getBottom(); ++py)
        for (int px = within.getX(); px < within.getRight(); ++px)
            if (channelDistance (image.getPixelAt (px, py), textColour) <= 8)
            {
                ++s.textPixels;
                s.minX = juce::jmin (s.minX, px);
                s.maxX = juce::jmax (s.maxX, px);
                s.minY = juce::jmin (s.minY, py);
                s.maxY = juce::jmax (s.maxY, py);
            }

    return s;
}

juce::Image renderToggle (OvelLookAndFeel& lf, juce::ToggleButton& button, juce::Colour canvas,
                          bool highlighted = false, bool down = false)
{
    return render (button.getWidth(), button.getHeight(), canvas, [&] (juce::Graphics& g)
    {
        lf.drawToggleButton (g, button, highlighted, down);
    });
}

using Pixel = std::pair<int, int>;

// A colour no drawing of ours uses, to show what is left unpainted.
constexpr juce::uint32 canvasArgb = 0xFF2050A0;

TEST (LookAndFeel, ToggleOnAndOffInEveryTheme)
{
    // A 48 x 16 button at 4x: 192 x 64 device pixels; the 1-pixel outline is device rows and
    // columns 0..3 and 188..191 / 60..63.
    for (int k = 0; k < 3; ++k)
    {
        OvelLookAndFeel lf;
        lf.themeIndex = k;
        const auto& c = themeColours[k];

        juce::ToggleButton button ("ON");
        button.setSize (48, 16);

        SCOPED_TRACE ("theme " + std::to_string (k));

        // On: accent fill everywhere but the text, which is in panelBackground.
        button.setToggleState (true, juce::dontSendNotification);
        const auto on = renderToggle (lf, button, juce::Colour (canvasArgb));

        const Pixel onFill[] = { { 0, 0 }, { 191, 63 }, { 1, 32 }, { 190, 32 }, { 20, 32 }, { 170, 32 }, { 96, 2 }, { 96, 61 } };

        for (auto [px, py] : onFill)
            EXPECT_TRUE (pixelIs (on, px, py, c.accent)) << px << ", " << py;

        const auto onText = textStats (on, juce::Colour (panelBackgroundArgb), { 0, 0, 192, 64 });
        EXPECT_GT (onText.textPixels, 40);
        // Centred: the text's middle lies within 3 logical pixels of the button's middle (96, 32).
        EXPECT_NEAR ((onText.minX + onText.maxX) / 2.0, 96.0, 12.0);
        EXPECT_NEAR ((onText.minY + onText.maxY) / 2.0, 32.0, 12.0);

        // Off: outline in line, text in secondary, the inside left as it was.
        button.setToggleState (false, juce::dontSendNotification);
        const auto off = renderToggle (lf, button, juce::Colour (canvasArgb));

        const Pixel offOutline[] = { { 0, 0 }, { 3, 3 }, { 1, 32 }, { 190, 32 }, { 96, 1 }, { 96, 62 }, { 188, 60 }, { 191, 63 } };
        const Pixel offInside[] = { { 4, 4 }, { 187, 59 }, { 20, 32 }, { 170, 32 }, { 96, 5 }, { 96, 58 } };

        for (auto [px, py] : offOutline)
            EXPECT_TRUE (pixelIs (off, px, py, c.line)) << px << ", " << py;

        for (auto [px, py] : offInside)
            EXPECT_TRUE (pixelIs (off, px, py, canvasArgb)) << px << ", " << py;

        const auto offText = textStats (off, juce::Colour (c.secondary), { 4, 4, 184, 56 });
        EXPECT_GT (offText.textPixels, 40);
        EXPECT_NEAR ((offText.minX + offText.maxX) / 2.0, 96.0, 12.0);

        // The text sits in the same place in both states.
        EXPECT_EQ (offText.minX, onText.minX);
        EXPECT_EQ (offText.maxX, onText.maxX);
    }
}

TEST (LookAndFeel, ToggleWithEmptyTextDrawsOnlyFillOrOutline)
{
    OvelLookAndFeel lf;
    lf.themeIndex = 2;
    juce::ToggleButton button;
    button.setSize (20, 10);

    button.setToggleState (true, juce::dontSendNotification);
    const auto on = renderToggle (lf, button, juce::Colour (canvasArgb));

    button.setToggleState (false, juce::dontSendNotification);
    const auto off = renderToggle (lf, button, juce::Colour (canvasArgb));

    for (int py = 0; py < 40; ++py)
        for (int px = 0; px < 80; ++px)
        {
            const bool edge = px < 4 || px >= 76 || py < 4 || py >= 36;
            ASSERT_TRUE (pixelIs (on, px, py, themeColours[2].accent));
            ASSERT_TRUE (pixelIs (off, px, py, edge ? themeColours[2].line : canvasArgb));
        }
}

TEST (LookAndFeel, ToggleTextTooLongEndsWithAnEllipsis)
{
    // Twenty capital Ms do not fit in 40 pixels; the text is cut and ends with "...", whose
    // dots sit on the baseline while an M reaches cap height.
    OvelLookAndFeel lf;
    juce::ToggleButton button ("MMMMMMMMMMMMMMMMMMMM");
    button.setSize (40, 16);
    button.setToggleState (true, juce::dontSendNotification);

    const auto image = renderToggle (lf, button, juce::Colour (canvasArgb));
    const juce::Colour text (panelBackgroundArgb);
    const auto all = textStats (image, text, { 0, 0, 160, 64 });
    ASSERT_GT (all.textPixels, 0);
    EXPECT_GE (all.minX, 0);
    EXPECT_LT (all.maxX, 160);

    const auto head = textStats (image, text, { all.minX, 0, 8, 64 });
    const auto tail = textStats (image, text, { all.maxX - 7, 0, 8, 64 });

    EXPECT_GT (head.maxY - head.minY, 12);   // a stem of the first M, over 3 logical pixels tall
    EXPECT_LT (tail.maxY - tail.minY, 8);    // a dot, under 2 logical pixels tall
    EXPECT_GT (tail.minY, head.minY + 8);    // and down on the baseline
}

TEST (LookAndFeel, ToggleIgnoresFlagsEnablementAndButtonColours)
{
    OvelLookAndFeel lf;
    lf.themeIndex = 1;

    for (bool state : { true, false })
    {
        juce::ToggleButton button ("OFF");
        button.setSize (40, 14);
        button.setToggleState (state, juce::dontSendNotification);

        const auto reference = renderToggle (lf, button, juce::Colour (canvasArgb));
        EXPECT_TRUE (sameImages (reference, renderToggle (lf, button, juce::Colour (canvasArgb), true, false)));
        EXPECT_TRUE (sameImages (reference, renderToggle (lf, button, juce::Colour (canvasArgb), true, true)));

        button.setEnabled (false);
        button.setColour (juce::ToggleButton::textColourId, juce::Colours::red);
        button.setColour (juce::ToggleButton::tickColourId, juce::Colours::green);
        EXPECT_TRUE (sameImages (reference, renderToggle (lf, button, juce::Colour (canvasArgb))));
    }
}

//==============================================================================
// Theme changes and framework widgets

struct RepaintCounter final : public juce::CachedComponentImage
{
    explicit RepaintCounter (int& c) : count (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}
    int& count;
};

TEST (LookAndFeel, SettingThemeIndexAloneRepaintsNothing)
{
    OvelLookAndFeel lf;

    juce::Component parent;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    juce::ToggleButton toggle ("ON");

    parent.setSize (200, 100);
    knob.setBounds (0, 0, 68, 68);
    toggle.setBounds (100, 0, 48, 16);
    parent.addAndMakeVisible (knob);
    parent.addAndMakeVisible (toggle);
    parent.setVisible (true);
    parent.setLookAndFeel (&lf);

    int parentRepaints = 0, knobRepaints = 0, toggleRepaints = 0;
    parent.setCachedComponentImage (new RepaintCounter (parentRepaints));
    knob.setCachedComponentImage (new RepaintCounter (knobRepaints));
    toggle.setCachedComponentImage (new RepaintCounter (toggleRepaints));
    parentRepaints = knobRepaints = toggleRepaints = 0;   // installing a counter repaints once

    for (int k : { 1, 2, 0, 2 })
        lf.themeIndex = k;

    EXPECT_EQ (parentRepaints, 0);
    EXPECT_EQ (knobRepaints, 0);
    EXPECT_EQ (toggleRepaints, 0);

    // The counters do see a repaint when one is asked for.
    knob.repaint();
    EXPECT_EQ (knobRepaints, 1);
    EXPECT_EQ (parentRepaints, 1);

    parent.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, CornerResizerIsTheFrameworksInEveryTheme)
{
    juce::Component target;
    target.setSize (300, 200);

    auto snapshot = [&] (juce::LookAndFeel& lookAndFeel)
    {
        juce::ResizableCornerComponent resizer (&target, nullptr);
        resizer.setSize (16, 16);
        resizer.setLookAndFeel (&lookAndFeel);
        auto image = render (16, 16, juce::Colour (canvasArgb), [&] (juce::Graphics& g)
        {
            resizer.paintEntireComponent (g, false);
        });
        resizer.setLookAndFeel (nullptr);
        return image;
    };

    juce::LookAndFeel_V4 framework;
    const auto reference = snapshot (framework);

    // The framework draws something: light and dark grey strokes.
    int drawn = 0;
    for (int py = 0; py < reference.getHeight(); ++py)
        for (int px = 0; px < reference.getWidth(); ++px)
            drawn += reference.getPixelAt (px, py) != juce::Colour (canvasArgb) ? 1 : 0;
    ASSERT_GT (drawn, 100);

    OvelLookAndFeel lf;

    for (int k = 0; k < 3; ++k)
    {
        lf.themeIndex = k;
        EXPECT_TRUE (sameImages (reference, snapshot (lf))) << "theme " << k;
    }
}
} // namespace
