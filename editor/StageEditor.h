#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class StageProcessor;

/** The plug-in's editor window. */
class StageEditor final : public juce::AudioProcessorEditor
{
public:
    explicit StageEditor (StageProcessor& p);
    ~StageEditor() override;

    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageEditor)
};
