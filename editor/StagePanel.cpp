#include "StagePanel.h"

#include "OvelLookAndFeel.h"
#include "StageField.h"
#include "StageProcessor.h"

StagePanel::StagePanel (StageProcessor& p, OvelLookAndFeel& lf)
    : processor (p), lookAndFeel (lf)
{
    setSize (760, 500);
}

StagePanel::~StagePanel() = default;

void StagePanel::paint (juce::Graphics& g)
{
    g.fillAll (OvelLookAndFeel::panelBackground);
}

void StagePanel::resized() {}

void StagePanel::parameterChanged (const juce::String&, float) {}
