#include "StagePanel.h"

#include "OvelLookAndFeel.h"
#include "StageField.h"
#include "StageProcessor.h"

const std::array<KnobSpec, 3> knobSpecs { {
    { "pan", "01 PAN", { 106, 356, 68, 68 }, { 108, 432, 64, 20 }, { 106, 342 } },
    { "depth", "02 DEPTH", { 236, 356, 68, 68 }, { 238, 432, 64, 20 }, { 236, 342 } },
    { "width", "03 WIDTH", { 366, 356, 68, 68 }, { 368, 432, 64, 20 }, { 366, 342 } },
} };

StagePanel::StagePanel (StageProcessor& p, OvelLookAndFeel& lf)
    : processor (p), lookAndFeel (lf)
{
    setSize (760, 500);
}

StagePanel::~StagePanel() = default;

void StagePanel::mouseDown (const juce::MouseEvent&) {}

void StagePanel::paint (juce::Graphics& g)
{
    g.fillAll (OvelLookAndFeel::panelBackground);
}

void StagePanel::resized() {}

void StagePanel::parameterChanged (const juce::String&, float) {}

void StagePanel::updateValueText (int) {}
