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
        tellParentOfSnappedSize();
        return;
    }

    panel.setTransform (juce::AffineTransform::scale (step.scale));
    panel.setTopLeftPosition (0, 0);
}

void StageEditor::tellParentOfSnappedSize()
{
    // The VST3 wrapper's content component ignores its editor's size changes while it is
    // itself applying a size that the host set, so a size snapped inside a host's resize
    // would never reach the host's window. Once that resize is over, tell the parent
    // again, as any other change of the editor's size does; it passes the size on to
    // the host if it differs from what it holds.
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<StageEditor> (this)]
    {
        if (editor != nullptr)
            if (auto* parent = editor->getParentComponent())
                parent->childBoundsChanged (editor.getComponent());
    });
}
