#include "StageEditor.h"
#include "StageProcessor.h"

#include <benchmark/benchmark.h>

/*  What opening and closing the editor costs the message thread (the look-and-feel with
    its two typefaces, the panel, its knobs and attachments, the stage display), and
    what a host's change of "height" costs the thread that makes it while the panel
    listens: the audio thread, under automation.
*/
static void BM_EditorOpenClose (benchmark::State& state)
{
    StageProcessor processor;

    for (auto _ : state)
    {
        auto editor = std::make_unique<StageEditor> (processor);
        benchmark::DoNotOptimize (editor.get());
        editor.reset();
    }
}

static void BM_HeightChangeWithPanelOpen (benchmark::State& state)
{
    StageProcessor processor;
    StageEditor editor (processor);
    auto* height = processor.parameters.getParameter ("height");
    int band = 0;

    for (auto _ : state)
    {
        band = (band + 1) % 5;
        height->setValueNotifyingHost ((float) band * 0.25f);
    }
}

static void BM_HeightChangeWithEditorClosed (benchmark::State& state)
{
    StageProcessor processor;
    auto* height = processor.parameters.getParameter ("height");
    int band = 0;

    for (auto _ : state)
    {
        band = (band + 1) % 5;
        height->setValueNotifyingHost ((float) band * 0.25f);
    }
}

BENCHMARK (BM_EditorOpenClose)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HeightChangeWithPanelOpen)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_HeightChangeWithEditorClosed)->Unit (benchmark::kNanosecond);
