#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The editor's look-and-feel: three colour themes, two embedded typefaces, and
    its own drawing of rotary knobs and toggle buttons. Everything else is drawn
    as LookAndFeel_V4 draws it.
*/
class OvelLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    struct Theme
    {
        const char* name;
        juce::Colour primary;
        juce::Colour secondary;
        juce::Colour line;
        juce::Colour accent;
    };

    OvelLookAndFeel();
    ~OvelLookAndFeel() override;

    /** The mono font (B612 Mono Regular) at the given height; a new Font on every call.
        If monoTypeface is missing or unusable, the framework's default font at that height.
    */
    juce::Font getMonoFont (float height) const;

    /** The condensed font (Saira Condensed SemiBold) at the given height with the given
        extra kerning factor. If condensedTypeface is missing or unusable, the framework's
        default font at that height and kerning.
    */
    juce::Font getCondensedFont (float height, float extraKerning) const;

    /** The knob: tick ring, face, outline, pointer and hub in the current theme. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** A flat toggle: accent fill when on, line outline when off, mono text centred. */
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The current theme: themes[themeIndex]. */
    const Theme& currentTheme() const noexcept { return themes[(size_t) themeIndex]; }

    //==============================================================================
    const std::array<Theme, 3> themes;

    /** Number of the current theme, 0..2; written by the panel only. */
    int themeIndex = 0;

    juce::Typeface::Ptr condensedTypeface;
    juce::Typeface::Ptr monoTypeface;

    //==============================================================================
    /** Fixed colours, the same in every theme. */
    static const juce::Colour panelBackground;
    static const juce::Colour displayBackground;
    static const juce::Colour knobFace;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OvelLookAndFeel)
};
