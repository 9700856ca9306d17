/*
 * Unit tests for StagePanel, an editor component with three rotary knobs, a stage display, a row
 * of theme swatches and a column of band rows for the "height" parameter. The tests drive the
 * panel with synthetic mouse events and direct calls. They watch repaints through a cached-image
 * spy and check the results in the processor's parameters, its state tree and the look-and-feel's
 * themeIndex. Covered are: decoding the stored theme from any value type, knob layout and binding,
 * exact hit areas, text formatting, resets, host gestures, save and restore, and "height" changes
 * from other threads that must repaint once, without allocating, and never after the panel is
 * gone.
 */
#include "AllocationCounter.h"
#include "MessagePump.h"
#include "OvelLookAndFeel.h"
#include "PanelText.h"
#include "StageField.h"
#include "StagePanel.h"
#include "StageProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
/*  Stands in for a component's cached image to see its repaints without a window:
    repaint() of the whole component arrives as invalidateAll, a child's repaint as
    invalidate with the child's area. */
struct RepaintSpy final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // Returning true lets the repaint carry on to the peer as it would without the spy; false
    // would stop it there.
    bool invalidateAll() override
    {
        ++wholeRepaints;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    // Tests read this as a delta or reset it first, so earlier repaints never count.
    int wholeRepaints = 0;
    // Kept in arrival order; the threaded test counts entries equal to fieldBounds as frames drawn
    // by the display.
    juce::Array<juce::Rectangle<int>> areas;
};

// The component deletes the spy, so the returned reference lives as long as the component. It is
// made visible because JUCE drops repaints of an invisible component, and the spy would then see
// nothing.
RepaintSpy& spyOn (juce::Component& c)
{
    auto* spy = new RepaintSpy();
    c.setCachedComponentImage (spy); // the component owns it
    c.setVisible (true);
    return *spy;
}

// Builds an event whose position is relative to c, with c as both event and originating component,
// one timestamp for press and event, and no drag. The default is a single left-button click.
juce::MouseEvent pressAt (juce::Component& c, juce::Point<int> p,
                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    const auto pos = p.toFloat();
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, clicks, false };
}

// Reads the plain (denormalised) value, so a "height" in band 2 reads 2.0f.
float raw (StageProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// The normalised value of band b is b * 0.25, so bands 0 to 4 map to 0, 0.25, 0.5, 0.75 and 1;
// band 2 reads back as raw 2.0f.
void setHeightBand (StageProcessor& processor, int band)
{
    processor.parameters.getParameter ("height")->setValueNotifyingHost ((float) band * 0.25f);
}

void pump (int milliseconds)
{
    pumpMessages (milliseconds);
}

/** A processor, a look-and-feel and a panel built on them, as the editor makes them. */
struct PanelFixture
{
    StageProcessor processor;
    OvelLookAndFeel lookAndFeel;
    // Declared last, so it is built after the processor and look-and-feel it refers to and
    // destroyed before them.
    StagePanel panel { processor, lookAndFeel };
};
} // namespace

//==============================================================================
TEST (StagePanel, ThemeFromStoredValueOfAnyType)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    juce::Array<juce::var> array;
    array.add (1);

    // The table fixes the rule: numbers clamp to 0..2, doubles drop their fraction (1.9 gives 1),
    // NaN gives 0 and bools give 0 or 1. Strings take their leading digits (" 1" gives 1, "2abc"
    // gives 2), while a plus sign or letters give 0; arrays, objects and binary give 0. Large
    // values clamp before any narrowing: 4294967297 would be 1 as a 32-bit int but must give 2.
    const struct { juce::var stored; int theme; const char* what; } cases[] = {
        { juce::var(), 0, "missing" },
        { 0, 0, "0" },
        { 1, 1, "1" },
        { 2, 2, "2" },
        { 7, 2, "7" },
        { -3, 0, "-3" },
        { std::numeric_limits<int>::max(), 2, "int max" },
        { std::numeric_limits<int>::min(), 0, "int min" },
        { (juce::int64) 4294967297LL, 2, "int64 2^32 + 1 (1 when wrapped to int)" },
        { (juce::int64) -4294967295LL, 0, "int64 -(2^32 - 1) (1 when wrapped to int)" },
        { true, 1, "true" },
        { false, 0, "false" },
        { 1.9, 1, "double 1.9" },
        { 2.5, 2, "double 2.5" },
        { -0.5, 0, "double -0.5" },
        { 1.0e300, 2, "double 1e300" },
        { -1.0e300, 0, "double -1e300" },
        { inf, 2, "+inf" },
        { -inf, 0, "-inf" },
        { nan, 0, "NaN" },
        { "1", 1, "string 1" },
        { "2", 2, "string 2" },
        { " 1", 1, "string with a leading blank" },
        { "-5", 0, "string -5" },
        { "99999999999999999999999", 2, "string of a huge number" },
        { "4294967297", 2, "string 2^32 + 1 (1 when wrapped)" },
        { "1.9", 1, "string 1.9" },
        { "2abc", 2, "string 2abc" },
        { "+1", 0, "string +1 (no plus sign, as the framework reads it)" },
        { "-0", 0, "string -0" },
        { "RED", 0, "string RED" },
        { "", 0, "empty string" },
        { array, 0, "array" },
        { juce::var (new juce::DynamicObject()), 0, "object" },
        { juce::var (juce::MemoryBlock (4, true)), 0, "binary" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (themeIndexFromState (c.stored), c.theme) << c.what;
}

TEST (StagePanel, ConstructorTakesThemeFromStateAndLeavesStateAlone)
{
    const struct { juce::var stored; int theme; const char* what; } cases[] = {
        { 1, 1, "1" },
        { 7, 2, "7" },
        { -3, 0, "-3" },
        { juce::var(), 0, "missing" },
        { "2", 2, "string 2" },
        { "CYAN", 0, "string CYAN" },
        { -1.0e300, 0, "double -1e300" },
        { 1.0e300, 2, "double 1e300" },
    };

    for (const auto& c : cases)
    {
        // A fresh processor each round, so no theme property carries over from the previous case.
        StageProcessor processor;

        // The void case leaves the property absent, to test the missing path rather than a stored
        // void.
        if (! c.stored.isVoid())
            processor.parameters.state.setProperty ("theme", c.stored, nullptr);

        OvelLookAndFeel lookAndFeel;
        // The start differs from every expected result (2 when 1 is expected, else 1), so an
        // unchanged index fails the check.
        lookAndFeel.themeIndex = c.theme == 1 ? 2 : 1; // overwritten by the panel

        StagePanel panel (processor, lookAndFeel);

        EXPECT_EQ (lookAndFeel.themeIndex, c.theme) << c.what;

        // The clamped value is not written back.
        EXPECT_EQ (processor.parameters.state.hasProperty ("theme"), ! c.stored.isVoid()) << c.what;
        if (! c.stored.isVoid())
        {
            // The type is compared as well, so a stored string "2" must still be a string and not
            // the int 2.
            EXPECT_TRUE (processor.parameters.state.getProperty ("theme").equalsWithSameType (c.stored)) << c.what;
        }
    }
}

TEST (StagePanel, BuildsKnobsBoundToTheirParameters)
{
    PanelFixture f;
    auto& panel = f.panel;

    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 760, 500));

    // Knobs 68 px square, 130 px apart horizontally at y 356; text is "C" for a centred pan and a
    // rounded percentage otherwise.
    const struct { const char* id; double min, max, value, defaultValue; const char* text; juce::Rectangle<int> bounds; } knobs[] = {
        { "pan", -100.0, 100.0, 0.0, 0.0, "C", { 106, 356, 68, 68 } },
        { "depth", 0.0, 100.0, 45.0, 45.0, "45 %", { 236, 356, 68, 68 } },
        { "width", 0.0, 100.0, 100.0, 100.0, "100 %", { 366, 356, 68, 68 } },
    };

    // Indexes 0, 1 and 2 are pan, depth and width, the same order knobSpecs uses below.
    for (size_t k = 0; k < 3; ++k)
    {
        const auto& expected = knobs[k];
        auto& knob = panel.knobs[k];

        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << expected.id;
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox) << expected.id;

        const auto rotary = knob.getRotaryParameters();
        // 3.9269910 is 5π/4 and 8.6393805 is 11π/4, a sweep of 3π/2 (270 degrees) that stops at
        // both ends.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.9269910f) << expected.id;
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.6393805f) << expected.id;
        EXPECT_TRUE (rotary.stopAtEnd) << expected.id;

        EXPECT_EQ (knob.getMinimum(), expected.min) << expected.id;
        EXPECT_EQ (knob.getMaximum(), expected.max) << expected.id;
        EXPECT_EQ (knob.getValue(), expected.value) << expected.id;
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled()) << expected.id;
        EXPECT_EQ (knob.getDoubleClickReturnValue(), expected.defaultValue) << expected.id;
        EXPECT_EQ (panel.valueTexts[k], expected.text) << expected.id;

        EXPECT_EQ (knob.getParentComponent(), &panel) << expected.id;
        EXPECT_TRUE (knob.isVisible()) << expected.id;
        EXPECT_EQ (knob.getBounds(), expected.bounds) << expected.id;
    }

    ASSERT_NE (panel.stageField, nullptr);
    // Four children: the three knobs plus the stage display.
    EXPECT_EQ (panel.getNumChildComponents(), 4);
    EXPECT_EQ (panel.getChildComponent (3), panel.stageField.get()); // the last child
    EXPECT_TRUE (panel.stageField->isVisible());
    // It covers x 106..735 and y 88..307, the same vertical span as the band rows tested below.
    EXPECT_EQ (panel.stageField->getBounds(), juce::Rectangle<int> (106, 88, 630, 220));
}

//==============================================================================
TEST (StagePanel, SwatchPresses)
{
    PanelFixture f;
    auto& spy = spyOn (f.panel);
    auto& state = f.processor.parameters.state;

    // The swatches are 18 px squares at a 20 px pitch: 633..650, 653..670 and 673..690 in x, and
    // 17..34 in y. The right and bottom edges are exclusive, so x 651 and y 35 miss, and the
    // two-pixel gaps between swatches hit nothing.
    const struct { int x, y, theme; } cases[] = {
        // theme -1: the press hits no swatch
        { 633, 17, 0 }, { 650, 34, 0 }, { 640, 25, 0 },
        { 632, 17, -1 }, { 633, 16, -1 }, { 640, 35, -1 },
        { 651, 20, -1 }, { 652, 20, -1 },
        { 653, 20, 1 }, { 670, 34, 1 }, { 653, 17, 1 },
        { 671, 20, -1 }, { 672, 20, -1 },
        { 673, 20, 2 }, { 690, 34, 2 }, { 680, 25, 2 },
        { 691, 20, -1 }, { 690, 35, -1 }, { 700, 25, -1 },
    };

    for (const auto& c : cases)
    {
        const auto before = c.theme == 1 ? 2 : 1;
        f.lookAndFeel.themeIndex = before;
        // With the property removed, a miss shows up as the property staying absent.
        state.removeProperty ("theme", nullptr);
        // "height" is reset each round so the final check proves swatch presses never touch it.
        setHeightBand (f.processor, 2);
        const auto repaintsBefore = spy.wholeRepaints;

        f.panel.mouseDown (pressAt (f.panel, { c.x, c.y }));

        const auto where = "press at (" + std::to_string (c.x) + ", " + std::to_string (c.y) + ")";

        if (c.theme < 0)
        {
            EXPECT_EQ (f.lookAndFeel.themeIndex, before) << where;
            EXPECT_FALSE (state.hasProperty ("theme")) << where;
            EXPECT_EQ (spy.wholeRepaints, repaintsBefore) << where;
        }
        else
        {
            EXPECT_EQ (f.lookAndFeel.themeIndex, c.theme) << where;
            EXPECT_TRUE (state.getProperty ("theme").equalsWithSameType (c.theme)) << where;
            // Exactly one whole repaint per hit.
            EXPECT_EQ (spy.wholeRepaints, repaintsBefore + 1) << where;
        }

        EXPECT_EQ (raw (f.processor, "height"), 2.0f) << where;
    }

    // The swatch of the theme already shown stores the same value again and repaints.
    f.panel.mouseDown (pressAt (f.panel, { 680, 25 }));
    // Taken after the first press at (680, 25), so only the repeated press is measured.
    const auto repaintsBefore = spy.wholeRepaints;
    f.panel.mouseDown (pressAt (f.panel, { 680, 25 }));
    EXPECT_EQ (f.lookAndFeel.themeIndex, 2);
    EXPECT_TRUE (state.getProperty ("theme").equalsWithSameType (2));
    EXPECT_EQ (spy.wholeRepaints, repaintsBefore + 1);
}

TEST (StagePanel, BandRowPresses)
{
    PanelFixture f;
    auto& spy = spyOn (f.panel);
    auto* height = f.processor.parameters.getParameter ("height");

    // Five 44 px rows at x 24..97, band 4 at the top (y 88..131) down to band 0 (y 264..307). One
    // pixel outside on any side misses.
    const struct { int x, y, band; } cases[] = {
        // band -1: the press hits no row
        { 24, 88, 4 }, { 97, 131, 4 }, { 60, 110, 4 },
        { 24, 132, 3 }, { 97, 175, 3 },
        { 24, 176, 2 }, { 97, 219, 2 },
        { 24, 220, 1 }, { 97, 263, 1 },
        { 24, 264, 0 }, { 97, 307, 0 }, { 60, 286, 0 },
        { 60, 87, -1 }, { 60, 308, -1 }, { 23, 100, -1 }, { 98, 100, -1 },
        { 23, 307, -1 }, { 98, 88, -1 },
    };

    for (const auto& c : cases)
    {
        // The start differs from the expected band so that a hit is visible.
        const auto before = c.band == 2 ? 3 : 2;
        setHeightBand (f.processor, before);
        f.lookAndFeel.themeIndex = 1;
        const auto repaintsBefore = spy.wholeRepaints;

        f.panel.mouseDown (pressAt (f.panel, { c.x, c.y }));

        const auto where = "press at (" + std::to_string (c.x) + ", " + std::to_string (c.y) + ")";

        if (c.band < 0)
        {
            EXPECT_EQ (raw (f.processor, "height"), (float) before) << where;
            EXPECT_EQ (spy.wholeRepaints, repaintsBefore) << where;
        }
        else
        {
            // The normalised value is exactly band * 0.25, e.g. band 3 gives 0.75 and a raw 3.
            EXPECT_EQ (height->getValue(), (float) c.band * 0.25f) << where;
            EXPECT_EQ (raw (f.processor, "height"), (float) c.band) << where;
            EXPECT_EQ (spy.wholeRepaints, repaintsBefore + 1) << where;
        }

        EXPECT_EQ (f.lookAndFeel.themeIndex, 1) << where;
        EXPECT_FALSE (f.processor.parameters.state.hasProperty ("theme")) << where;
    }

    // Band 0 sets the normalised value 0, band 4 the value 1.
    f.panel.mouseDown (pressAt (f.panel, { 50, 300 }));
    EXPECT_EQ (height->getValue(), 0.0f);
    f.panel.mouseDown (pressAt (f.panel, { 50, 90 }));
    EXPECT_EQ (height->getValue(), 1.0f);
}

TEST (StagePanel, RightButtonAndModifiersDoNotMatter)
{
    const juce::ModifierKeys presses[] = {
        juce::ModifierKeys::rightButtonModifier,
        juce::ModifierKeys::middleButtonModifier,
        juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::shiftModifier),
        juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier
                            | juce::ModifierKeys::ctrlModifier),
    };

    for (const auto& mods : presses)
    {
        // A fresh fixture per modifier set, so each starts at the default theme and height.
        PanelFixture f;
        // Raw flags label the failing combination.
        const auto what = mods.getRawFlags();

        f.panel.mouseDown (pressAt (f.panel, { 60, 280 }, mods)); // band 0
        EXPECT_EQ (raw (f.processor, "height"), 0.0f) << what;

        f.panel.mouseDown (pressAt (f.panel, { 660, 25 }, mods)); // swatch 1
        EXPECT_EQ (f.lookAndFeel.themeIndex, 1) << what;
        EXPECT_TRUE (f.processor.parameters.state.getProperty ("theme").equalsWithSameType (1)) << what;
    }
}

TEST (StagePanel, PressesOverTheStageDisplayDoNothing)
{
    PanelFixture f;
    auto& spy = spyOn (f.panel);
    f.lookAndFeel.themeIndex = 1;

    // Corners and inner points of the display's area, including (700, 90), which sits under the
    // swatch column's x range but in the display.
    const juce::Point<int> points[] = { { 106, 88 }, { 107, 131 }, { 421, 198 }, { 700, 30 + 60 }, { 735, 307 } };

    for (const auto p : points)
    {
        // The display lets clicks through: the panel itself is what a press there reaches.
        EXPECT_EQ (f.panel.getComponentAt (p), &f.panel) << p.toString();

        const auto repaintsBefore = spy.wholeRepaints;
        f.panel.mouseDown (pressAt (f.panel, p));
        // A left and a right press, neither of which may change anything.
        f.panel.mouseDown (pressAt (f.panel, p, juce::ModifierKeys::rightButtonModifier));

        EXPECT_EQ (spy.wholeRepaints, repaintsBefore) << p.toString();
        EXPECT_EQ (f.lookAndFeel.themeIndex, 1) << p.toString();
        EXPECT_FALSE (f.processor.parameters.state.hasProperty ("theme")) << p.toString();
        // 2.0f is the height the processor starts with.
        EXPECT_EQ (raw (f.processor, "height"), 2.0f) << p.toString();
    }
}

//==============================================================================
TEST (StagePanel, ValueTextRules)
{
    // Pan text rounds the magnitude and prefixes L or R, and a value that rounds to zero gives C.
    // Halves go to the even neighbour: 0.5 gives C, 1.5 gives R2, 2.5 gives R2, -2.5 gives L2.
    const struct { float pan; const char* text; } pans[] = {
        { -37.4f, "L37" }, { 0.4f, "C" }, { 0.5f, "C" }, { -0.6f, "L1" }, { 100.0f, "R100" },
        { -100.0f, "L100" }, { -0.5f, "C" }, { 0.0f, "C" }, { -0.0f, "C" }, { 1.5f, "R2" },
        { 2.5f, "R2" }, { -2.5f, "L2" }, { 37.6f, "R38" },
    };

    for (const auto& c : pans)
        EXPECT_EQ (formatPanText (c.pan), c.text) << c.pan;

    // Percentages also round halves to even: 44.5 gives 44, 45.5 gives 46.
    const struct { double percent; const char* text; } percents[] = {
        { 45.0, "45 %" }, { 0.0, "0 %" }, { 100.0, "100 %" }, { 44.5, "44 %" }, { 45.5, "46 %" },
        { 0.4, "0 %" }, { 99.6, "100 %" },
    };

    for (const auto& c : percents)
        EXPECT_EQ (formatPercentText (c.percent), c.text) << c.percent;
}

TEST (StagePanel, KnobChangesRebuildTheirTextAndRepaint)
{
    PanelFixture f;
    auto& spy = spyOn (f.panel);

    const struct { size_t knob; double value; const char* text; } cases[] = {
        { 0, -37.4, "L37" }, { 0, 0.4, "C" }, { 0, 0.5, "C" }, { 0, -0.6, "L1" }, { 0, 100.0, "R100" },
        { 1, 45.0, "45 %" }, { 1, 12.7, "13 %" }, { 2, 0.0, "0 %" }, { 2, 60.2, "60 %" },
    };

    for (const auto& c : cases)
    {
        // Start from a value whose text differs, so that the change is real.
        f.panel.knobs[c.knob].setValue (c.knob == 0 ? 50.0 : 80.0, juce::sendNotificationSync);
        const auto repaintsBefore = spy.wholeRepaints;

        f.panel.knobs[c.knob].setValue (c.value, juce::sendNotificationSync);

        EXPECT_EQ (f.panel.valueTexts[c.knob], c.text) << c.value;
        // At least one, because a single knob change may repaint the panel more than once.
        EXPECT_GE (spy.wholeRepaints, repaintsBefore + 1) << c.value;
        // Tolerance because the parameter holds a float, which does not hold a value such as -37.4
        // exactly.
        EXPECT_NEAR (raw (f.processor, knobSpecs[c.knob].parameterId), c.value, 1.0e-4) << c.value;
    }

    // A change of the parameter (from the host) moves the knob and its text too.
    f.processor.parameters.getParameter ("depth")->setValueNotifyingHost (0.25f);
    EXPECT_EQ (f.panel.knobs[1].getValue(), 25.0);
    EXPECT_EQ (f.panel.valueTexts[1], "25 %");
}

TEST (StagePanel, DoubleClickAndAltClickReturnEachKnobToItsDefault)
{
    PanelFixture f;

    const struct { size_t knob; double other, defaultValue; const char* text; } cases[] = {
        { 0, -37.0, 0.0, "C" },
        { 1, 80.0, 45.0, "45 %" },
        { 2, 10.0, 100.0, "100 %" },
    };

    for (const auto& c : cases)
    {
        auto& knob = f.panel.knobs[c.knob];
        const auto* id = knobSpecs[c.knob].parameterId;

        knob.setValue (c.other, juce::sendNotificationSync);
        // (34, 34) is the centre of a 68 px knob.
        knob.mouseDoubleClick (pressAt (knob, { 34, 34 }, juce::ModifierKeys::leftButtonModifier, 2));
        EXPECT_EQ (raw (f.processor, id), (float) c.defaultValue) << id << " double-click";
        EXPECT_EQ (f.panel.valueTexts[c.knob], c.text) << id << " double-click";

        knob.setValue (c.other, juce::sendNotificationSync);
        const auto altClick = pressAt (knob, { 34, 34 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                                                            | juce::ModifierKeys::altModifier));
        // Alt-click is a press and release with Alt held; the knob must return to the same default
        // as the double-click.
        knob.mouseDown (altClick);
        knob.mouseUp (altClick);
        EXPECT_EQ (raw (f.processor, id), (float) c.defaultValue) << id << " alt-click";
        EXPECT_EQ (f.panel.valueTexts[c.knob], c.text) << id << " alt-click";

        // A plain click does not reset.
        knob.setValue (c.other, juce::sendNotificationSync);
        const auto click = pressAt (knob, { 34, 34 });
        knob.mouseDown (click);
        knob.mouseUp (click);
        // The plain click at the centre leaves the value where it was, within float tolerance.
        EXPECT_NEAR (raw (f.processor, id), c.other, 1.0e-4) << id << " plain click";
    }
}

//==============================================================================
namespace
{
// Records what a host would hear, as strings, so that the whole order can be compared in one line.
struct GestureRecorder final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // The value here is normalised, so band 3 shows as 0.75.
        events.add ("value " + juce::String (index) + " " + juce::String (value));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + juce::String (index));
    }

    juce::StringArray events;
};
} // namespace

TEST (StagePanel, BandClickSetsHeightInsideOneGesture)
{
    PanelFixture f;
    GestureRecorder host;
    // Removed again at the end, before the recorder (declared after the fixture) is destroyed, so
    // the processor keeps no pointer to it.
    f.processor.addListener (&host);

    // "height" is the host's parameter 1.
    ASSERT_EQ (f.processor.getParameters()[1], f.processor.parameters.getParameter ("height"));

    f.panel.mouseDown (pressAt (f.panel, { 50, 150 })); // band 3
    f.panel.mouseDown (pressAt (f.panel, { 50, 300 })); // band 0

    // Each band press is its own begin, one value, end; band 3 sends 0.75 and band 0 sends 0.
    EXPECT_EQ (host.events.joinIntoString (", "), "begin 1, value 1 0.75, end 1, begin 1, value 1 0, end 1");

    f.processor.removeListener (&host);
}

TEST (StagePanel, SwatchClickTravelsWithTheSavedState)
{
    // Declared outside the block, so the saved state outlives the first fixture.
    juce::MemoryBlock saved;

    {
        PanelFixture f;
        f.panel.mouseDown (pressAt (f.panel, { 685, 30 })); // swatch 2
        EXPECT_EQ (f.lookAndFeel.themeIndex, 2);
        f.processor.getStateInformation (saved);
    }

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // The theme is saved as an attribute of the root element of the state XML.
    EXPECT_EQ (xml->getStringAttribute ("theme"), "2");

    // A new instance restored from that state opens in the same theme.
    StageProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    OvelLookAndFeel lookAndFeel;
    // A fresh look-and-feel, so the theme can only come from the restored state.
    StagePanel panel (restored, lookAndFeel);
    EXPECT_EQ (lookAndFeel.themeIndex, 2);
}

//==============================================================================
TEST (StagePanel, HeightChangeOnAnotherThreadRepaintsWithinAFrameWithoutAllocating)
{
    PanelFixture f;
    auto& spy = spyOn (f.panel);

    // Let the timers settle (each comes round a few times), then look at repaints from here on.
    ASSERT_TRUE (pumpFrames (3) && pumpPostedMessages());
    // Only repaints from here on count.
    spy.wholeRepaints = 0;
    spy.areas.clear();

    // Other parameters and other threads' non-height changes do not repaint the panel.
    f.panel.parameterChanged ("pan", 0.0f);

    // A nonzero start, so a count that never got written fails the check.
    std::size_t allocations = 999;
    std::thread automation ([&]
    {
        // Counts what the setValueNotifyingHost call does on the automation thread, the path a
        // host's automation takes.
        AllocationCounter counter;
        f.processor.parameters.getParameter ("height")->setValueNotifyingHost (0.0f);
        allocations = counter.count();
    });
    // Joined before reading, so allocations holds the thread's result.
    automation.join();

    // Checked only where counting is active in this build.
    if (AllocationCounter::isActive())
    {
        EXPECT_EQ (allocations, 0u);
    }

    // Nothing happened on the message thread yet.
    EXPECT_EQ (spy.wholeRepaints, 0);

    // Pump until the panel repaints, counting the display's frames (its 60 Hz repaints) that
    // come before it, message by message.
    int framesSeen = 0, framesBeforeRepaint = 0;

    // Walks only the areas not yet seen. An area equal to fieldBounds is one display frame, and it
    // counts as "before" only while the panel has not repainted as a whole.
    const auto countFrames = [&]
    {
        for (; framesSeen < spy.areas.size(); ++framesSeen)
            if (spy.areas[framesSeen] == fieldBounds && spy.wholeRepaints == 0)
                ++framesBeforeRepaint;
    };

    const auto repainted = pumpUntil ([&]
    {
        countFrames();
        return spy.wholeRepaints > 0;
    });

    ASSERT_TRUE (repainted) << "the panel did not repaint within " << progressTimeoutMilliseconds << " ms";
    EXPECT_EQ (spy.wholeRepaints, 1);
    // The repaint may wait for at most one display frame.
    EXPECT_LE (framesBeforeRepaint, 1);

    // One repaint per change, not one per frame: the display draws several more frames.
    const auto framesAtRepaint = spy.areas.size();
    const auto fieldFramesSince = [&]
    {
        int frames = 0;

        for (int j = framesAtRepaint; j < spy.areas.size(); ++j)
            frames += spy.areas[j] == fieldBounds ? 1 : 0;

        return frames;
    };

    // Six more display frames with the count still at 1 show that the panel repaints once per
    // change rather than on every frame.
    ASSERT_TRUE (pumpUntil ([&] { return fieldFramesSince() >= 6; }))
        << "the display drew " << fieldFramesSince() << " of 6 frames within " << progressTimeoutMilliseconds << " ms";
    EXPECT_EQ (spy.wholeRepaints, 1);
}

TEST (StagePanel, HeightChangeJustBeforeThePanelClosesDoesNothingAfterwards)
{
    StageProcessor processor;
    OvelLookAndFeel lookAndFeel;
    juce::Component parent;
    // The spy sits on the parent, which sees the child's repaints as areas and keeps them after
    // the panel is gone.
    auto& spy = spyOn (parent);
    parent.setSize (760, 500);

    auto* height = processor.parameters.getParameter ("height");

    {
        StagePanel panel (processor, lookAndFeel);
        parent.addAndMakeVisible (panel);

        // The change is made while the panel still listens, so work for it may still be pending
        // when the panel is destroyed.
        std::thread automation ([&] { height->setValueNotifyingHost (1.0f); });
        automation.join();

        // Cleared after the change and before the panel's scope ends, so anything recorded later
        // comes after the panel closed.
        spy.wholeRepaints = 0;
        spy.areas.clear();
    }

    // Destroying the panel removed it from the parent.
    EXPECT_EQ (parent.getNumChildComponents(), 0);

    // Another change after the panel has gone reaches nothing.
    std::thread automation ([&] { height->setValueNotifyingHost (0.5f); });
    automation.join();

    // Long enough for any timer at the display's rate to have come round a few times, and
    // for anything posted meanwhile to arrive.
    ASSERT_TRUE (pumpFrames (6)) << "no 60 Hz timer came round 6 times within " << progressTimeoutMilliseconds << " ms";
    ASSERT_TRUE (pumpPostedMessages());
    EXPECT_TRUE (spy.areas.isEmpty());
    EXPECT_EQ (spy.wholeRepaints, 0);
    // Normalised 0.5 is band 2, so the later change did reach the processor.
    EXPECT_EQ (raw (processor, "height"), 2.0f);
}

TEST (StagePanel, PanelsComeAndGoWhileAnotherThreadAutomatesHeight)
{
    StageProcessor processor;
    OvelLookAndFeel lookAndFeel;
    auto* height = processor.parameters.getParameter ("height");

    std::atomic<bool> running { true };
    std::atomic<int> changes { 0 };

    std::thread automation ([&]
    {
        // Cycles through bands 0..4, yielding each time so the main thread can run.
        for (int i = 0; running.load(); ++i)
        {
            height->setValueNotifyingHost ((float) (i % 5) * 0.25f);
            changes.fetch_add (1);
            std::this_thread::yield();
        }
    });

    // Each panel listens while the other thread changes "height" at least twice; one
    // deadline for the lot, so that a thread that gets no time fails the test, not hangs it.
    constexpr int panels = 40;
    // One deadline shared by all panels, set at twice the per-wait timeout.
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 2 * (juce::uint32) progressTimeoutMilliseconds;
    int panelsThatSawChanges = 0;

    for (int i = 0; i < panels; ++i)
    {
        auto panel = std::make_unique<StagePanel> (processor, lookAndFeel);
        const auto changesBefore = changes.load();
        const auto left = (int) giveUpAt - (int) juce::Time::getMillisecondCounter();

        // Counts the panel only if at least two changes arrive while it is alive.
        if (pumpUntil ([&] { return changes.load() >= changesBefore + 2; }, left))
            ++panelsThatSawChanges;

        // Pumps for 0, 1 or 2 ms in turn, so each panel is destroyed at a different point relative
        // to pending messages.
        pump (i % 3);
        panel.reset();
        pump (1);
    }

    // The thread is stopped and joined before the processor it changes goes out of scope.
    running = false;
    automation.join();

    EXPECT_EQ (panelsThatSawChanges, panels)
        << "the automating thread got too little time to change \"height\" while each panel was open";
}
