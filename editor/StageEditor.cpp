#include "StageEditor.h"

#include "StageProcessor.h"

StageEditor::StageEditor (StageProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setSize (760, 500);
}

StageEditor::~StageEditor() = default;

void StageEditor::resized() {}
