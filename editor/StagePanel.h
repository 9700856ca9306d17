#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class StageProcessor;
class OvelLookAndFeel;
class StageField;

/** The editor's one content component, a fixed 760 x 500 panel. */
class StagePanel final : public juce::Component,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    StagePanel (StageProcessor& processor, OvelLookAndFeel& lookAndFeel);
    ~StagePanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

private:
    StageProcessor& processor;
    OvelLookAndFeel& lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StagePanel)
};
