#include "OvelLookAndFeel.h"

#include "DalvaneFonts.h"

const juce::Colour OvelLookAndFeel::panelBackground { 0xFF100E0D };
const juce::Colour OvelLookAndFeel::displayBackground { 0xFF0A0908 };
const juce::Colour OvelLookAndFeel::knobFace { 0xFF171412 };

OvelLookAndFeel::OvelLookAndFeel()
    : themes { { { "CYN", juce::Colour (0xFFE4F1F3), juce::Colour (0xFF8CA3A6), juce::Colour (0xFF36403F), juce::Colour (0xFF35C8DE) },
                 { "MON", juce::Colour (0xFFEFECE6), juce::Colour (0xFF9A948B), juce::Colour (0xFF3E3A35), juce::Colour (0xFFEFECE6) },
                 { "RED", juce::Colour (0xFFF2E9E2), juce::Colour (0xFFA89A90), juce::Colour (0xFF443A34), juce::Colour (0xFFE8402A) } } }
{
    condensedTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::SairaCondensedSemiBold_ttf,
                                                                 (size_t) BinaryData::SairaCondensedSemiBold_ttfSize);
    monoTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::B612MonoRegular_ttf,
                                                            (size_t) BinaryData::B612MonoRegular_ttfSize);
}

OvelLookAndFeel::~OvelLookAndFeel() = default;

juce::Font OvelLookAndFeel::getMonoFont (float height) const
{
    return juce::Font (monoTypeface).withHeight (height);
}

juce::Font OvelLookAndFeel::getCondensedFont (float height, float extraKerning) const
{
    return juce::Font (condensedTypeface).withHeight (height).withExtraKerningFactor (extraKerning);
}

void OvelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    juce::LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, slider);
}

void OvelLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::LookAndFeel_V4::drawToggleButton (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}
