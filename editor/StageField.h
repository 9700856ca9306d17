#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class StageProcessor;
class OvelLookAndFeel;

/** The "STAGE // PLAN" display: where the source sits across the stereo field and
    in which band, with the lit span around it. Redrawn by its own 60 Hz timer, which
    also keeps a slowly falling copy of the processor's output level.
*/
class StageField final : public juce::Component,
                         private juce::Timer
{
public:
    StageField (StageProcessor& processor, OvelLookAndFeel& lookAndFeel);
    ~StageField() override;

    void paint (juce::Graphics& g) override;

    /** The level the display shows, linear amplitude. */
    float getDisplayLevel() const noexcept { return displayLevel; }

private:
    void timerCallback() override;

    StageProcessor& processor;
    OvelLookAndFeel& lookAndFeel;
    float displayLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageField)
};
