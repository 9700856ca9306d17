/*
 * Times the look-and-feel's knob drawing against a bare background fill, each at scales 1 and 2,
 * so the knob's own cost is the gap between the two pairs. Each benchmark reuses one software
 * image, but a new Graphics is made for it on every iteration, so the scale transform is applied
 * once per frame.
 */
#include "OvelLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{
    /** One drawRotarySlider call for a panel knob (68 x 68, the panel's angles, position
        0.5), over a filled background, into a software image at the given scale. */
    void drawKnob (benchmark::State& state, int scale)
    {
        OvelLookAndFeel lookAndFeel;
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);

        // The rotary range runs from 1.25 pi to 2.75 pi, a sweep of 1.5 pi (270 degrees). At
        // position 0.5 the pointer lies at 2 pi, which is straight up in pointAt's
        // clockwise-from-up convention.
        constexpr float start = 1.25f * juce::MathConstants<float>::pi;
        constexpr float end = 2.75f * juce::MathConstants<float>::pi;

        juce::Image image (juce::Image::ARGB, 68 * scale, 68 * scale, true, juce::SoftwareImageType());

        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.fillAll (OvelLookAndFeel::panelBackground);

            // The knob is always drawn in the 68 x 68 logical box, and the transform spreads it
            // over the image's 68 * scale pixels.
            if (scale != 1)
                g.addTransform (juce::AffineTransform::scale ((float) scale));

            lookAndFeel.drawRotarySlider (g, 0, 0, 68, 68, 0.5f, start, end, slider);
            // Reads a pixel on the pointer's path, 4 logical pixels above the knob's centre (34,
            // 34) and scaled to image pixels, so the drawing's result is used.
            benchmark::DoNotOptimize (image.getPixelAt (34 * scale, 30 * scale));
        }
    }

    /** The same background fill alone, to tell the knob's own cost from the fill's. */
    void fillOnly (benchmark::State& state, int scale)
    {
        juce::Image image (juce::Image::ARGB, 68 * scale, 68 * scale, true, juce::SoftwareImageType());

        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.fillAll (OvelLookAndFeel::panelBackground);
            benchmark::DoNotOptimize (image.getPixelAt (0, 0));
        }
    }
}

static void BM_KnobDraw_Scale1 (benchmark::State& state) { drawKnob (state, 1); }
static void BM_KnobDraw_Scale2 (benchmark::State& state) { drawKnob (state, 2); }
static void BM_KnobBackgroundFill_Scale1 (benchmark::State& state) { fillOnly (state, 1); }
static void BM_KnobBackgroundFill_Scale2 (benchmark::State& state) { fillOnly (state, 2); }

BENCHMARK (BM_KnobDraw_Scale1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_KnobDraw_Scale2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_KnobBackgroundFill_Scale1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_KnobBackgroundFill_Scale2)->Unit (benchmark::kMicrosecond);
