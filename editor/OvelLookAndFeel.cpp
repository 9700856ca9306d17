#include "OvelLookAndFeel.h"

#include "DalvaneFonts.h"

#include <cmath>

const juce::Colour OvelLookAndFeel::panelBackground { 0xFF100E0D };
const juce::Colour OvelLookAndFeel::displayBackground { 0xFF0A0908 };
const juce::Colour OvelLookAndFeel::knobFace { 0xFF171412 };

namespace
{
    /*  A typeface that the platform could not build from our data is either missing or
        comes back without a family name (and then has no glyphs); a Font made from it
        would draw nothing, or trip over the missing name.
    */
    bool isUsable (const juce::Typeface::Ptr& typeface)
    {
        // JUCE 7.0.5: Linux createSystemTypefaceFor never gives nullptr; data FreeType cannot load gives a nameless typeface.
        return typeface != nullptr && typeface->getName().isNotEmpty();
    }

    /*  The font of a typeface at a height, with nothing else set: the name and style come
        from the typeface, every other attribute keeps the framework's default. Falls back
        to the framework's default font at that height when the typeface is unusable.
    */
    juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
    {
        // JUCE 7.0.5 has no juce::FontOptions: Font (typeface) and Font (height) stand in for fonts made from it.
        if (isUsable (typeface))
            return juce::Font (typeface).withHeight (height);

        return juce::Font (height);
    }

    /*  The point at distance d from (cx, cy) in the direction a, in radians clockwise from
        straight up, with y growing downwards.
    */
    juce::Point<float> pointAt (float cx, float cy, float d, float a)
    {
        return { cx + d * std::sin (a), cy - d * std::cos (a) };
    }
}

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

// The typefaces go in reverse order of declaration: monoTypeface, then condensedTypeface.
OvelLookAndFeel::~OvelLookAndFeel() = default;

juce::Font OvelLookAndFeel::getMonoFont (float height) const
{
    return makeFont (monoTypeface, height);
}

juce::Font OvelLookAndFeel::getCondensedFont (float height, float extraKerning) const
{
    return makeFont (condensedTypeface, height).withExtraKerningFactor (extraKerning);
}

//==============================================================================
void OvelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const auto col = currentTheme().primary;

    const auto r = (float) juce::jmin (width, height) / 2.0f - 12.0f;
    const auto cx = (float) x + (float) width / 2.0f;
    const auto cy = (float) y + (float) height / 2.0f;

    const int n = r > 45.0f ? 40 : 20;
    const int majorEvery = n / 4;
    const auto sweep = rotaryEndAngle - rotaryStartAngle;

    // Tick ring, from the start angle to the end angle inclusive.
    for (int i = 0; i <= n; ++i)
    {
        const auto a = rotaryStartAngle + (float) i * sweep / (float) n;
        const bool major = i % majorEvery == 0;

        const auto inner = pointAt (cx, cy, r + 3.0f, a);
        const auto outer = pointAt (cx, cy, major ? r + 9.0f : r + 6.0f, a);

        g.setColour (col.withAlpha (major ? 0.9f : 0.32f));
        g.drawLine (inner.x, inner.y, outer.x, outer.y, major ? 1.1f : 0.6f);
    }

    // Face and outline.
    g.setColour (knobFace);
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (col.withAlpha (0.9f));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.1f);

    // Pointer and hub.
    const auto p = rotaryStartAngle + sliderPosProportional * sweep;
    const auto tip = pointAt (cx, cy, r - 2.0f, p);

    g.setColour (col);
    g.drawLine (cx, cy, tip.x, tip.y, 1.6f);
    g.fillEllipse (cx - 2.0f, cy - 2.0f, 4.0f, 4.0f);
}

void OvelLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto& theme = currentTheme();
    const auto b = button.getLocalBounds();

    juce::Colour textColour;

    if (button.getToggleState())
    {
        g.setColour (theme.accent);
        g.fillRect (b);
        textColour = panelBackground;
    }
    else
    {
        g.setColour (theme.line);
        g.drawRect (b, 1);
        textColour = theme.secondary;
    }

    g.setColour (textColour);
    // JUCE 7.0.5 has no juce::FontOptions to build this font from here: getMonoFont's shim makes the same one.
    g.setFont (getMonoFont (7.5f));
    g.drawText (button.getButtonText(), b, juce::Justification::centred, true);
}
