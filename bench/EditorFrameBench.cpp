#include "OvelLookAndFeel.h"
#include "StageEditor.h"
#include "StagePanel.h"
#include "StageProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
/** One whole frame of the editor in its default state with a shown level of 0.5: the
    panel, the stage display and the three knobs, painted by the software renderer
    into an image of the window's size at the given scale. */
void paintEditorFrame (benchmark::State& state, int scale)
{
    StageProcessor processor;
    processor.outputLevel = 0.5f;

    StageEditor editor (processor);
    editor.setSize (760 * scale, 500 * scale);

    if (editor.getWidth() != 760 * scale)
    {
        state.SkipWithError ("the editor did not take the size of the scale");
        return;
    }

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}

/** The panel's own drawing alone (StagePanel::paint, no children), for comparison. */
void paintPanelOnly (benchmark::State& state, int scale)
{
    StageProcessor processor;
    OvelLookAndFeel lookAndFeel;
    StagePanel panel (processor, lookAndFeel);

    juce::Image image (juce::Image::ARGB, 760 * scale, 500 * scale, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        panel.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}
} // namespace

static void BM_EditorFrame_Scale1 (benchmark::State& state) { paintEditorFrame (state, 1); }
static void BM_EditorFrame_Scale2 (benchmark::State& state) { paintEditorFrame (state, 2); }

BENCHMARK (BM_EditorFrame_Scale1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorFrame_Scale2)->Unit (benchmark::kMicrosecond);

static void BM_PanelPaint_Scale1 (benchmark::State& state) { paintPanelOnly (state, 1); }
static void BM_PanelPaint_Scale2 (benchmark::State& state) { paintPanelOnly (state, 2); }

BENCHMARK (BM_PanelPaint_Scale1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PanelPaint_Scale2)->Unit (benchmark::kMicrosecond);
