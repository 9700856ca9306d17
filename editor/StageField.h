#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class StageProcessor;
class OvelLookAndFeel;

/** One step of the level the stage display shows: a new peak shows at once, a
    quieter output lets the shown level fall by the factor 0.9.

    An output level that is not a number, or below 0, counts as silence; +infinity
    counts as full scale (1.0), so that one bad block can neither freeze the shown
    level nor leave it stuck at the top.
*/
float getNextDisplayLevel (float displayLevel, float outputLevel) noexcept;

/** The "STAGE // PLAN" display: where the source sits across the stereo field and
    in which band, with the lit span around it. Redrawn by its own 60 Hz timer, which
    also keeps a slowly falling copy of the processor's output level.

    The display takes no mouse input: clicks over it go to the component behind it.
*/
class StageField final : public juce::Component,
                         private juce::Timer
{
public:
    StageField (StageProcessor& processor, OvelLookAndFeel& lookAndFeel);
    ~StageField() override;

    void paint (juce::Graphics& g) override;

    /** The level step of one timer tick, without the repaint that follows it:
        reads the processor's output level once and updates the shown level. */
    void updateDisplayLevel() noexcept;

    /** The level the display shows, linear amplitude. */
    float getDisplayLevel() const noexcept { return displayLevel; }

private:
    void timerCallback() override;

    void drawMarkGrid (juce::Graphics& g, float W, float r, int sel, float q,
                       float spread, float reach, float lvl) const;

    StageProcessor& processor;
    OvelLookAndFeel& lookAndFeel;
    float displayLevel = 0.0f;

    // The parameters' current raw values, looked up once by id.
    std::atomic<float>* const panRaw;
    std::atomic<float>* const heightRaw;
    std::atomic<float>* const depthRaw;
    std::atomic<float>* const widthRaw;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageField)
};
