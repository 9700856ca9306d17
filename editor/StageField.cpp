#include "StageField.h"

#include "OvelLookAndFeel.h"
#include "StageProcessor.h"

StageField::StageField (StageProcessor& p, OvelLookAndFeel& lf)
    : processor (p), lookAndFeel (lf)
{
    setInterceptsMouseClicks (false, false);
    startTimerHz (60);
}

StageField::~StageField() = default;

void StageField::timerCallback()
{
    repaint();
}

void StageField::paint (juce::Graphics& g)
{
    g.fillAll (OvelLookAndFeel::displayBackground);
}
