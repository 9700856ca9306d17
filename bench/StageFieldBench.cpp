#include "OvelLookAndFeel.h"
#include "StageField.h"
#include "StageProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    /** One full paint of the stage display at 630 x 220 in its default state with
        a shown level of 0.5, into a software image at the given scale. */
    void paintStageField (benchmark::State& state, int scale)
    {
        StageProcessor processor;
        OvelLookAndFeel lookAndFeel;
        StageField field (processor, lookAndFeel);
        field.setBounds (0, 0, 630, 220);

        processor.outputLevel = 0.5f;
        field.updateDisplayLevel();

        juce::Image image (juce::Image::ARGB, 630 * scale, 220 * scale, true, juce::SoftwareImageType());

        for (auto _ : state)
        {
            juce::Graphics g (image);

            if (scale != 1)
                g.addTransform (juce::AffineTransform::scale ((float) scale));

            field.paint (g);
            benchmark::DoNotOptimize (image.getPixelAt (0, 0));
        }
    }
}

static void BM_StageFieldPaint_Scale1 (benchmark::State& state) { paintStageField (state, 1); }
static void BM_StageFieldPaint_Scale2 (benchmark::State& state) { paintStageField (state, 2); }

BENCHMARK (BM_StageFieldPaint_Scale1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StageFieldPaint_Scale2)->Unit (benchmark::kMicrosecond);
