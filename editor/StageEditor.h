#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "OvelLookAndFeel.h"
#include "StagePanel.h"

class StageProcessor;

/** The plug-in's editor window. It owns the look-and-feel and the 760 x 500 panel,
    and shows the panel at one of five scales (1 to 2 in quarter steps) picked from
    the window's width: any other size the host or the corner resizer proposes is
    snapped to the nearest step.
*/
class StageEditor final : public juce::AudioProcessorEditor
{
public:
    explicit StageEditor (StageProcessor& p);
    ~StageEditor() override;

    void resized() override;

    //==============================================================================
    // Declared before the panel, so that it outlives every component that draws with it.
    OvelLookAndFeel lookAndFeel;
    StagePanel panel;

private:
    // JUCE 7.0.5 workaround: its VST3 wrapper drops a size snapped inside a host's resize; tell the parent again afterwards.
    void tellParentOfSnappedSize();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageEditor)
};
