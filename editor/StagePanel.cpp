#include "StagePanel.h"

#include "OvelLookAndFeel.h"
#include "PanelText.h"
#include "Pocket.h"
#include "StageField.h"
#include "StageProcessor.h"
#include "ValueClamp.h"

#include <cmath>
#include <utility>

const std::array<KnobSpec, 3> knobSpecs { {
    { "pan", "01 PAN", { 106, 356, 68, 68 }, { 108, 432, 64, 20 }, { 106, 342 } },
    { "depth", "02 DEPTH", { 236, 356, 68, 68 }, { 238, 432, 64, 20 }, { 236, 342 } },
    { "width", "03 WIDTH", { 366, 356, 68, 68 }, { 368, 432, 64, 20 }, { 366, 342 } },
} };

int themeIndexFromState (const juce::var& storedTheme) noexcept
{
    // The framework's own conversion to int wraps what does not fit (an int64 of 2^32 + 1,
    // or a string of many digits, gives 1) and is undefined for a double out of int range
    // or NaN. So whole numbers are held within 0..2 in 64 bits, doubles are tested for NaN
    // and held before they are truncated, and strings are read as the framework reads them
    // (leading blanks, an optional minus, the digits up to the first other character) with
    // the value held as it grows.
    if (storedTheme.isInt() || storedTheme.isInt64() || storedTheme.isBool())
        return (int) juce::jlimit ((juce::int64) 0, (juce::int64) 2, (juce::int64) storedTheme);

    if (storedTheme.isDouble())
    {
        const auto number = (double) storedTheme;
        return std::isnan (number) ? 0 : (int) juce::jlimit (0.0, 2.0, number);
    }

    if (storedTheme.isString())
    {
        auto text = storedTheme.toString().getCharPointer().findEndOfWhitespace();
        const auto negative = *text == '-';

        if (negative)
            ++text;

        int number = 0;

        for (auto c = text.getAndAdvance(); c >= '0' && c <= '9'; c = text.getAndAdvance())
            number = juce::jmin (3, number * 10 + (int) (c - '0'));

        return negative ? 0 : juce::jmin (2, number);
    }

    return 0;
}

//==============================================================================
class StagePanel::HeightRepaint final : private juce::Timer
{
public:
    explicit HeightRepaint (StagePanel& p) : panel (p) { startTimerHz (60); }
    ~HeightRepaint() override { stopTimer(); }

private:
    void timerCallback() override
    {
        if (panel.heightChanged.exchange (false))
            panel.repaint();
    }

    StagePanel& panel;
};

//==============================================================================
StagePanel::StagePanel (StageProcessor& p, OvelLookAndFeel& lf)
    : processor (p), lookAndFeel (lf)
{
    // The theme stored with the state; a clamped value is not written back.
    {
        const juce::ScopedLock lock (processor.stateLock);
        lookAndFeel.themeIndex = themeIndexFromState (processor.parameters.state.getProperty ("theme"));
    }

    for (size_t k = 0; k < knobs.size(); ++k)
    {
        const auto& spec = knobSpecs[k];
        auto& knob = knobs[k];

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f,
                                  juce::MathConstants<float>::pi * 2.75f,
                                  true);
        addAndMakeVisible (knob);

        attachments[k] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters,
                                                                                                spec.parameterId,
                                                                                                knob);

        // Double-click, or a click with Alt held, returns the knob to its parameter's default.
        const auto range = processor.parameters.getParameterRange (spec.parameterId);

        if (auto* parameter = processor.parameters.getParameter (spec.parameterId))
            knob.setDoubleClickReturnValue (true,
                                            range.convertFrom0to1 (parameter->getDefaultValue()),
                                            juce::ModifierKeys::altModifier);

        const auto index = (int) k;

        knob.onValueChange = [this, index]
        {
            updateValueText (index);
            repaint();
        };

        // The attachment set the knob before onValueChange existed.
        updateValueText (index);
    }

    processor.parameters.addParameterListener ("height", this);
    heightRepaint = std::make_unique<HeightRepaint> (*this);

    stageField = std::make_unique<StageField> (processor, lookAndFeel);
    addAndMakeVisible (*stageField);

    setSize (760, 500);
}

StagePanel::~StagePanel()
{
    // First, so that no thread can reach this panel while its members go.
    processor.parameters.removeParameterListener ("height", this);
}

//==============================================================================
void StagePanel::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    for (int i = 0; i < 3; ++i)
    {
        if (swatchBounds (i).expanded (3).contains (p))
        {
            lookAndFeel.themeIndex = i;

            {
                const juce::ScopedLock lock (processor.stateLock);
                processor.parameters.state.setProperty ("theme", lookAndFeel.themeIndex, nullptr);
            }

            repaint();
            return;
        }
    }

    for (int band = 0; band < 5; ++band)
    {
        if (bandRowBounds (band).contains (p))
        {
            if (auto* parameter = processor.parameters.getParameter ("height"))
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost ((float) band * 0.25f);
                parameter->endChangeGesture();
            }

            repaint();
            return;
        }
    }
}

namespace
{
// A raw parameter value as the panel draws it, held within the parameter's range by
// clampOrLow (as computePocket reads a NaN depth, NaN reads as the low end). Values beyond
// the ends thus draw the picture of the end itself and nothing lands outside the panel.
float readParameter (const juce::AudioProcessorValueTreeState& parameters, const char* id, float low, float high) noexcept
{
    const auto* raw = parameters.getRawParameterValue (id);
    return raw == nullptr ? low : clampOrLow (raw->load(), low, high);
}

// Splits a knob's value text at its last blank: "45 %" gives "45" and "%"; a text
// without a blank after its first character is all number.
std::pair<juce::String, juce::String> splitNumberAndUnit (const juce::String& text)
{
    const auto blank = text.lastIndexOfChar (' ');

    if (blank > 0)
        return { text.substring (0, blank), text.substring (blank + 1) };

    return { text, {} };
}

void drawTextIn (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Justification justification)
{
    g.drawText (text, box, justification, true);
}

const juce::Justification left { juce::Justification::centredLeft };
const juce::Justification right { juce::Justification::centredRight };
const juce::Justification centred { juce::Justification::centred };
} // namespace

void StagePanel::paint (juce::Graphics& g)
{
    // One reading of each value per paint: everything that follows pan uses this one.
    const auto pan = readParameter (processor.parameters, "pan", -100.0f, 100.0f);
    const auto depth = readParameter (processor.parameters, "depth", 0.0f, 100.0f);
    const auto height = readParameter (processor.parameters, "height", 0.0f, 4.0f);

    const auto& theme = lookAndFeel.themes[(size_t) lookAndFeel.themeIndex];

    const auto fieldX = (float) fieldBounds.getX();
    const auto fieldWidth = (float) fieldBounds.getWidth();
    const auto panFraction = (pan * 0.01f + 1.0f) * 0.5f;
    const auto panX = fieldWidth * panFraction + fieldX;
    const auto band = juce::jlimit (0, numBands - 1, (int) std::lroundf (height));
    const auto pocket = computePocket (bandCentresHz[band], depth * 0.01f);

    // Background.
    g.fillAll (OvelLookAndFeel::panelBackground);

    // Title block.
    g.setColour (theme.primary);
    g.setFont (lookAndFeel.getMonoFont (10.0f));
    drawTextIn (g, "OVEL-03 // DALVANE", { 24, 8, 300, 12 }, left);

    g.setColour (theme.secondary);
    g.setFont (lookAndFeel.getMonoFont (8.0f));
    drawTextIn (g, "STAGE PLACER", { 24, 22, 300, 10 }, left);
    drawTextIn (g, "STATUS: ACTIVE", { 24, 34, 120, 10 }, left);

    g.setColour (theme.accent);
    g.fillRect (96, 37, 4, 4);

    // Theme swatches: each filled with its own theme's accent, the current one outlined.
    for (int i = 0; i < (int) lookAndFeel.themes.size(); ++i)
    {
        const auto outline = swatchBounds (i);
        g.setColour (lookAndFeel.themes[(size_t) i].accent);
        g.fillRect (outline.reduced (2));
        g.setColour (i == lookAndFeel.themeIndex ? theme.primary : theme.line);
        g.drawRect (outline);
    }

    // Target icon.
    g.setColour (theme.secondary.withAlpha (0.7f));
    g.drawEllipse (724.0f, 20.0f, 12.0f, 12.0f, 1.0f);
    g.drawLine (720.0f, 26.0f, 740.0f, 26.0f, 0.8f);
    g.drawLine (730.0f, 16.0f, 730.0f, 36.0f, 0.8f);

    // Header rules.
    g.setColour (theme.line);
    g.fillRect (18, 48, 724, 1);
    g.setColour (theme.accent);
    g.fillRect (18, 50, 90, 2);

    // Pan ruler: 21 ticks across the stage display's width, the centre one tallest.
    for (int i = 0; i <= 20; ++i)
    {
        const auto tickX = std::roundf ((float) i / 20.0f * fieldWidth + fieldX);
        const auto isCentre = i == 10;
        const auto isQuarter = i % 5 == 0;
        const auto tickHeight = isCentre ? 10.0f : isQuarter ? 6.0f : 2.0f;
        const auto alpha = isCentre ? 1.0f : isQuarter ? 0.45f : 0.25f;

        g.setColour (theme.primary.withAlpha (alpha));
        g.fillRect (juce::Rectangle<float> (tickX - 1.0f, 72.0f, 2.0f, tickHeight));
    }

    g.setColour (theme.secondary);
    g.setFont (lookAndFeel.getMonoFont (7.0f));
    drawTextIn (g, "L", { fieldBounds.getX() - 14, 72, 12, 10 }, right);
    drawTextIn (g, "R", { fieldBounds.getRight() + 2, 72, 12, 10 }, left);

    // Pan readout, kept over the stage display, and the pointer down to it.
    const int readoutWidth = 38;
    const auto readoutX = juce::jlimit (fieldBounds.getX(), fieldBounds.getRight() - readoutWidth,
                                        juce::roundToInt (panX) - readoutWidth / 2);
    const juce::Rectangle<int> readout { readoutX, 56, readoutWidth, 14 };

    g.setColour (theme.line);
    g.drawRect (readout);

    g.setColour (theme.primary);
    g.setFont (lookAndFeel.getMonoFont (8.0f));
    drawTextIn (g, formatPanText (pan), readout, centred);

    g.setColour (theme.accent.withAlpha (0.35f));
    g.fillRect (juce::Rectangle<float> (std::roundf (panX), 70.0f, 1.0f, (float) fieldBounds.getY() - 70.0f));

    // Band list, level with the stage display's rows: HIGH at the top.
    for (int i = 0; i < numBands; ++i)
    {
        const auto rowTop = fieldBounds.getY() + (numBands - 1 - i) * bandRowHeight;
        const auto rowCentre = rowTop + bandRowHeight / 2;
        const auto name = juce::String (getBandName (i));
        const auto frequency = formatFrequency (bandCentresHz[i]);

        if (i == band)
        {
            g.setColour (theme.accent);
            g.fillRect (28, rowCentre - 13, 70, 26);

            g.setColour (OvelLookAndFeel::panelBackground);
            g.setFont (lookAndFeel.getMonoFont (8.5f));
            drawTextIn (g, name, { 24, rowCentre - 11, 66, 11 }, right);
            g.setFont (lookAndFeel.getMonoFont (6.5f));
            drawTextIn (g, frequency, { 24, rowCentre, 66, 10 }, right);
        }
        else
        {
            g.setColour (theme.secondary);
            g.setFont (lookAndFeel.getMonoFont (8.5f));
            drawTextIn (g, name, { 24, rowCentre - 11, 68, 11 }, right);
            g.setColour (theme.secondary.withAlpha (0.5f));
            g.setFont (lookAndFeel.getMonoFont (6.5f));
            drawTextIn (g, frequency, { 24, rowCentre, 68, 10 }, right);
        }
    }

    // Span bracket: the source's stereo span around its pan position.
    const auto width = readParameter (processor.parameters, "width", 0.0f, 100.0f);
    const auto halfSpan = width * 0.01f * 0.17f + 0.02f;
    const auto fieldRight = (float) fieldBounds.getRight();
    const auto spanStart = juce::jlimit (fieldX, fieldRight, (panFraction - halfSpan) * fieldWidth + fieldX);
    const auto spanEnd = juce::jlimit (fieldX, fieldRight, (panFraction + halfSpan) * fieldWidth + fieldX);

    g.setColour (theme.line);
    g.fillRect (juce::Rectangle<float> (spanStart, 314.0f, spanEnd - spanStart, 1.0f));
    g.fillRect (juce::Rectangle<float> (spanStart, 311.0f, 1.0f, 7.0f));
    g.fillRect (juce::Rectangle<float> (spanEnd - 1.0f, 311.0f, 1.0f, 7.0f));

    g.setColour (theme.secondary);
    g.setFont (lookAndFeel.getMonoFont (7.0f));
    drawTextIn (g, "SPAN", { 24, 309, 74, 10 }, right);

    // Separator above the knobs.
    g.setColour (theme.line);
    g.fillRect (24, 330, 712, 1);

    // Knob captions and value boxes: the number centred, its unit at the right.
    for (size_t k = 0; k < knobSpecs.size(); ++k)
    {
        const auto& spec = knobSpecs[k];

        g.setColour (theme.secondary);
        g.setFont (lookAndFeel.getMonoFont (9.0f));
        drawTextIn (g, spec.caption, { spec.captionPosition.x, spec.captionPosition.y, 120, 10 }, left);

        g.setColour (theme.line);
        g.drawRect (spec.valueBounds);

        const auto [number, unit] = splitNumberAndUnit (valueTexts[k]);

        g.setColour (theme.primary);
        g.setFont (lookAndFeel.getMonoFont (11.0f));
        drawTextIn (g, number, spec.valueBounds, centred);

        if (unit.isNotEmpty())
        {
            g.setColour (theme.secondary);
            g.setFont (lookAndFeel.getMonoFont (7.5f));
            drawTextIn (g, unit, spec.valueBounds.withTrimmedRight (5), right);
        }
    }

    // Pocket readout and the line of its details below it.
    g.setColour (theme.secondary);
    g.setFont (lookAndFeel.getMonoFont (9.0f));
    drawTextIn (g, "04 POCKET", { pocketBounds.getX(), 342, 160, 10 }, left);

    g.setColour (theme.line);
    g.drawRect (pocketBounds);

    g.setColour (theme.primary);
    g.setFont (lookAndFeel.getMonoFont (11.0f));
    drawTextIn (g, formatPocketRange (pocket), pocketBounds, centred);

    g.setColour (theme.secondary.withAlpha (0.85f));
    g.setFont (lookAndFeel.getMonoFont (7.5f));
    drawTextIn (g, formatPocketDetails (pocket), { pocketBounds.getX(), pocketBounds.getBottom() + 6, 240, 10 }, left);

    // Model line.
    g.setColour (theme.secondary.withAlpha (0.85f));
    g.setFont (lookAndFeel.getMonoFont (7.5f));
    drawTextIn (g, "MODEL OVEL-03 // FIVE-BAND SPECTRAL PLACER // ONE PER SOURCE", { 300, 458, 442, 9 }, right);

    // Footer.
    g.setColour (theme.line);
    g.fillRect (18, 470, 724, 1);

    g.setColour (theme.secondary.withAlpha (0.6f));

    for (int x = 24; x <= 52; x += 7)
        g.fillRect (x, 484, 2, 2);

    // Maker badge.
    const juce::Rectangle<float> badge { 668.0f, 476.0f, 74.0f, 20.0f };
    g.setColour (theme.primary);
    g.drawRect (badge, 1.0f);
    g.setFont (lookAndFeel.getCondensedFont (13.0f, 0.34f));
    g.drawText ("OVEL", badge.withTrimmedLeft (3.0f), centred, true);
}

void StagePanel::resized()
{
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].setBounds (knobSpecs[k].knobBounds);

    if (stageField != nullptr)
        stageField->setBounds (fieldBounds);
}

void StagePanel::parameterChanged (const juce::String& parameterID, float)
{
    // Any thread, the audio thread included: one atomic store, nothing else.
    if (parameterID == "height")
        heightChanged.store (true);
}

void StagePanel::updateValueText (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) knobs.size()))
        return;

    const auto value = knobs[(size_t) index].getValue();

    valueTexts[(size_t) index] = index == 0 ? formatPanText ((float) value)
                                            : formatPercentText (value);
}
