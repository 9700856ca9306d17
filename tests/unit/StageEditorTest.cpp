#include "EditorScaling.h"
#include "MessagePump.h"
#include "StageEditor.h"
#include "StageField.h"
#include "StageProcessor.h"

#include <gtest/gtest.h>

namespace
{
/** Counts the editor's size changes; each one is a call of its resized(). */
struct ResizeCounter final : juce::ComponentListener
{
    explicit ResizeCounter (juce::Component& c) : component (c) { component.addComponentListener (this); }
    ~ResizeCounter() override { component.removeComponentListener (this); }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            ++count;
    }

    juce::Component& component;
    int count = 0;
};

/** The scale that the panel's transform applies, after checking that it is a plain
    uniform scale about the editor's top-left corner. */
float panelScale (const StageEditor& editor)
{
    const auto t = editor.panel.getTransform();
    EXPECT_EQ (t.mat00, t.mat11);
    EXPECT_EQ (t.mat01, 0.0f);
    EXPECT_EQ (t.mat10, 0.0f);
    EXPECT_EQ (t.mat02, 0.0f);
    EXPECT_EQ (t.mat12, 0.0f);
    return t.mat00;
}
} // namespace

//==============================================================================
TEST (EditorScaling, WidthPicksTheStep)
{
    const struct { int width; float scale; int w, h; } cases[] = {
        { 0, 1.0f, 760, 500 },     { 600, 1.0f, 760, 500 },   { 760, 1.0f, 760, 500 },
        { 854, 1.0f, 760, 500 },   { 855, 1.25f, 950, 625 },  { 950, 1.25f, 950, 625 },
        { 1044, 1.25f, 950, 625 }, { 1045, 1.5f, 1140, 750 }, { 1140, 1.5f, 1140, 750 },
        { 1234, 1.5f, 1140, 750 }, { 1235, 1.75f, 1330, 875 }, { 1424, 1.75f, 1330, 875 },
        { 1425, 2.0f, 1520, 1000 }, { 1520, 2.0f, 1520, 1000 }, { 1800, 2.0f, 1520, 1000 },
        { -50, 1.0f, 760, 500 },   { 100000, 2.0f, 1520, 1000 },
    };

    for (const auto& c : cases)
    {
        const auto step = snapEditorScale (c.width);
        EXPECT_EQ (step.scale, c.scale) << c.width;
        EXPECT_EQ (step.width, c.w) << c.width;
        EXPECT_EQ (step.height, c.h) << c.width;
    }
}

//==============================================================================
TEST (StageEditor, StartsAtTheLogicalSizeWithItsLookAndFeel)
{
    StageProcessor processor;
    processor.parameters.state.setProperty ("theme", 2, nullptr);
    StageEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), 760);
    EXPECT_EQ (editor.getHeight(), 500);
    EXPECT_EQ (editor.panel.getBounds(), juce::Rectangle<int> (0, 0, 760, 500));
    EXPECT_EQ (panelScale (editor), 1.0f);
    EXPECT_EQ (editor.getAudioProcessor(), &processor);

    // The panel took the stored theme into the editor's own look-and-feel, which
    // reaches the panel, its knobs and the stage display.
    EXPECT_EQ (editor.lookAndFeel.themeIndex, 2);
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.lookAndFeel);
    EXPECT_EQ (&editor.panel.getLookAndFeel(), &editor.lookAndFeel);
    EXPECT_EQ (&editor.panel.knobs[1].getLookAndFeel(), &editor.lookAndFeel);
    EXPECT_EQ (&editor.panel.stageField->getLookAndFeel(), &editor.lookAndFeel);

    EXPECT_EQ (editor.panel.getParentComponent(), &editor);
    EXPECT_TRUE (editor.panel.isVisible());

    EXPECT_TRUE (editor.isResizable());
    ASSERT_NE (editor.resizableCorner, nullptr);
    EXPECT_EQ (editor.resizableCorner->getParentComponent(), &editor);

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 1.52);
    EXPECT_EQ (constrainer->getMinimumWidth(), 760);
    EXPECT_EQ (constrainer->getMinimumHeight(), 500);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1520);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1000);
}

TEST (StageEditor, SnapsEverySizeToAStepWithOneNestedResize)
{
    StageProcessor processor;
    StageEditor editor (processor);
    ResizeCounter resizes (editor);

    const struct { int width, height; float scale; int w, h; } cases[] = {
        { 854, 562, 1.0f, 760, 500 },
        { 855, 562, 1.25f, 950, 625 },
        { 1044, 687, 1.25f, 950, 625 },
        { 1045, 687, 1.5f, 1140, 750 },
        { 1234, 812, 1.5f, 1140, 750 },
        { 1235, 812, 1.75f, 1330, 875 },
        { 1424, 937, 1.75f, 1330, 875 },
        { 1425, 937, 2.0f, 1520, 1000 },
        { 1140, 700, 1.5f, 1140, 750 },  // the height never picks the step
        { 600, 400, 1.0f, 760, 500 },
        { 1800, 1200, 2.0f, 1520, 1000 },
        { 950, 500, 1.25f, 950, 625 },
    };

    for (const auto& c : cases)
    {
        editor.setSize (c.w == 1520 ? 760 : 1520, c.w == 1520 ? 500 : 1000); // start from another step
        resizes.count = 0;

        editor.setSize (c.width, c.height);

        const auto what = std::to_string (c.width) + " x " + std::to_string (c.height);
        EXPECT_EQ (editor.getWidth(), c.w) << what;
        EXPECT_EQ (editor.getHeight(), c.h) << what;

        // The size asked for, then the step from inside it: exactly one nested resize, no loop.
        EXPECT_EQ (resizes.count, 2) << what;

        EXPECT_EQ (panelScale (editor), c.scale) << what;
        EXPECT_EQ (editor.panel.getBounds(), juce::Rectangle<int> (0, 0, 760, 500)) << what;
        EXPECT_EQ (editor.getLocalArea (&editor.panel, editor.panel.getLocalBounds()),
                   juce::Rectangle<int> (0, 0, c.w, c.h)) << what;
    }

    // A size already on a step is taken as it is, with a single resize.
    editor.setSize (760, 500);
    resizes.count = 0;
    editor.setSize (1330, 875);
    EXPECT_EQ (resizes.count, 1);
    EXPECT_EQ (panelScale (editor), 1.75f);
}

TEST (StageEditor, ClicksReachThePanelThroughTheScale)
{
    // What the framework does with a press on the window: find the component under it,
    // then hand it the event in that component's own coordinates. (A press through a
    // real window and the X server is in the host-level editor window tests.)
    StageProcessor processor;
    StageEditor editor (processor);
    editor.setVisible (true); // as inside the host's window
    editor.setSize (1140, 750);
    ASSERT_EQ (panelScale (editor), 1.5f);

    auto press = [&] (juce::Point<float> inWindow)
    {
        auto* target = editor.getComponentAt (inWindow);
        EXPECT_EQ (target, &editor.panel) << inWindow.toString();

        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent onEditor (juce::Desktop::getInstance().getMainMouseSource(), inWindow,
                                         juce::ModifierKeys::leftButtonModifier,
                                         juce::MouseInputSource::defaultPressure,
                                         juce::MouseInputSource::defaultOrientation,
                                         juce::MouseInputSource::defaultRotation,
                                         juce::MouseInputSource::defaultTiltX,
                                         juce::MouseInputSource::defaultTiltY,
                                         &editor, &editor, now, inWindow, now, 1, false);
        const auto onPanel = onEditor.getEventRelativeTo (&editor.panel);

        if (target == &editor.panel)
            editor.panel.mouseDown (onPanel);

        return onPanel.getPosition();
    };

    EXPECT_EQ (press ({ 150.0f, 150.0f }), juce::Point<int> (100, 100));

    // The hit areas are the panel's: swatch 2 at (680, 25) is (1020, 37.5) in the window.
    EXPECT_EQ (press ({ 1020.0f, 37.5f }), juce::Point<int> (680, 25));
    EXPECT_EQ (editor.lookAndFeel.themeIndex, 2);

    // Band 0 (panel y 264 to 307) at window y 420, panel y 280.
    EXPECT_EQ (press ({ 60.0f, 420.0f }), juce::Point<int> (40, 280));
    EXPECT_EQ (processor.parameters.getRawParameterValue ("height")->load(), 0.0f);

    // The knobs are hit at their scaled places: the pan knob's centre (140, 390) is (210, 585).
    EXPECT_EQ (editor.getComponentAt (juce::Point<float> (210.0f, 585.0f)), &editor.panel.knobs[0]);
}

TEST (StageEditor, SizeSnappedInsideTheParentsOwnResizeReachesTheParentAfterwards)
{
    // Stands in for the VST3 wrapper's content component: it sets the host's size on the
    // editor and ignores the editor's size changes while it does so.
    struct Wrapper final : juce::Component
    {
        void childBoundsChanged (juce::Component* child) override
        {
            if (! settingChild && child != nullptr)
                reported.add (child->getBounds());
        }

        void setChildSize (juce::Component& child, int w, int h)
        {
            const juce::ScopedValueSetter<bool> setting (settingChild, true);
            child.setSize (w, h);
        }

        bool settingChild = false;
        juce::Array<juce::Rectangle<int>> reported;
    };

    StageProcessor processor;
    Wrapper wrapper;
    auto editor = std::make_unique<StageEditor> (processor);
    wrapper.addAndMakeVisible (*editor);
    wrapper.reported.clear();

    wrapper.setChildSize (*editor, 1000, 658);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 950, 625));
    EXPECT_TRUE (wrapper.reported.isEmpty());

    ASSERT_TRUE (pumpUntil ([&] { return ! wrapper.reported.isEmpty(); }))
        << "the snapped size did not reach the parent within " << progressTimeoutMilliseconds << " ms";
    ASSERT_TRUE (pumpPostedMessages());
    ASSERT_EQ (wrapper.reported.size(), 1);
    EXPECT_EQ (wrapper.reported[0], juce::Rectangle<int> (0, 0, 950, 625));

    // A size already on a step needs no second word, and an editor closed before the
    // message arrives is not reached.
    wrapper.setChildSize (*editor, 1140, 750);
    wrapper.setChildSize (*editor, 600, 400);
    editor.reset();
    ASSERT_TRUE (pumpPostedMessages());
    EXPECT_EQ (wrapper.reported.size(), 1);
}
