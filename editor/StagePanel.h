#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class StageProcessor;
class OvelLookAndFeel;
class StageField;

/** Where one knob sits on the panel, with its caption and value box. */
struct KnobSpec
{
    const char* parameterId;
    const char* caption;
    juce::Rectangle<int> knobBounds;
    juce::Rectangle<int> valueBounds;
    juce::Point<int> captionPosition;
};

/** The three knobs, in knob order: pan, depth, width. */
extern const std::array<KnobSpec, 3> knobSpecs;

/** The stage display's place on the panel; its rows are the band list's rows. */
inline const juce::Rectangle<int> fieldBounds { 106, 88, 630, 220 };

/** The box of the pocket readout. */
inline const juce::Rectangle<int> pocketBounds { 520, 356, 216, 24 };

/** The outline box of theme i's swatch (i = 0..2). */
inline juce::Rectangle<int> swatchBounds (int themeIndex) noexcept
{
    return { 636 + 20 * themeIndex, 20, 12, 12 };
}

/** Height of one band row: a fifth of the stage display's height. */
inline const int bandRowHeight = fieldBounds.getHeight() / 5;

/** The clickable row of a band (0 = LOW at the bottom .. 4 = HIGH at the top). */
inline juce::Rectangle<int> bandRowBounds (int band) noexcept
{
    return { 24, fieldBounds.getY() + (4 - band) * bandRowHeight, 74, bandRowHeight };
}

/** The theme number (0..2) that a stored "theme" property stands for. Numbers are
    truncated toward zero and held within 0..2 (-3 gives 0, 7 gives 2, NaN gives 0), a
    string counts as the whole number it starts with ("2" gives 2, "RED" gives 0), and
    anything else (missing, an array, an object) gives 0. Never fails, whatever the
    stored value. */
int themeIndexFromState (const juce::var& storedTheme) noexcept;

/** The editor's one content component, a fixed 760 x 500 panel: three knobs, the
    band list and theme swatches that react to clicks, the stage display, and the
    texts and marks its paint draws.
*/
class StagePanel final : public juce::Component,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    StagePanel (StageProcessor& processor, OvelLookAndFeel& lookAndFeel);
    ~StagePanel() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Rebuilds valueTexts[index] from knobs[index]; does not repaint. */
    void updateValueText (int index);

    //==============================================================================
    StageProcessor& processor;
    OvelLookAndFeel& lookAndFeel;

    std::array<juce::Slider, 3> knobs;
    std::array<juce::String, 3> valueTexts;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 3> attachments;
    std::unique_ptr<StageField> stageField;

private:
    /*  A change of "height" may come on any thread, the audio thread included, so
        parameterChanged only raises this flag; a message-thread timer at the display's
        frame rate takes it down and repaints. The timer goes with the panel, so a
        change that comes just before the panel closes repaints nothing afterwards. */
    class HeightRepaint;

    std::atomic<bool> heightChanged { false };
    std::unique_ptr<HeightRepaint> heightRepaint;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StagePanel)
};
