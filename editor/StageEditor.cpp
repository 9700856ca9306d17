#include "StageEditor.h"

#include "EditorScaling.h"
#include "StageProcessor.h"

StageEditor::StageEditor (StageProcessor& p)
    : juce::AudioProcessorEditor (p),
      panel (p, lookAndFeel)
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (panel);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (1.52);
    setResizeLimits (panelWidth, panelHeight, 2 * panelWidth, 2 * panelHeight);
    setSize (panelWidth, panelHeight);
}

StageEditor::~StageEditor()
{
    setLookAndFeel (nullptr);
}

void StageEditor::resized()
{
    const auto step = snapEditorScale (getWidth());

    // Off the step: resize, which calls resized again, from inside setSize, on the step.
    if (step.width != getWidth() || step.height != getHeight())
    {
        setSize (step.width, step.height);
        tellParentOfSnappedSize(); // JUCE 7.0.5 workaround, see tellParentOfSnappedSize
        return;
    }

    panel.setTransform (juce::AffineTransform::scale (step.scale));
    panel.setTopLeftPosition (0, 0);
}

void StageEditor::tellParentOfSnappedSize()
{
    // JUCE 7.0.5: VST3 ContentWrapperComponent::resized sizes us with resizingChild held, so our snap never reaches the host.
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<StageEditor> (this)]
    {
        if (editor != nullptr)
            if (auto* parent = editor->getParentComponent())
                parent->childBoundsChanged (editor.getComponent());
    });
}
