#include "EditorScaling.h"
#include "HostWindow.h"
#include "MessagePump.h"
#include "StageEditor.h"
#include "StageField.h"
#include "StageProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>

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

//==============================================================================
// The three themes' colours, written out as the look-and-feel defines them.
struct ThemeColours
{
    juce::uint32 primary, line, accent;
};

constexpr ThemeColours themeColours[3] = {
    { 0xFFE4F1F3, 0xFF36403F, 0xFF35C8DE }, // CYN
    { 0xFFEFECE6, 0xFF3E3A35, 0xFFEFECE6 }, // MON
    { 0xFFF2E9E2, 0xFF443A34, 0xFFE8402A }, // RED
};

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= 2
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= 2
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= 2
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= 2;
}

/** The theme that the editor draws at scale 1, read off its pixels: the outline of the
    current theme's swatch in its primary, the other two in its line colour, the header
    bar in its accent and the pan knob's hub in its primary. -1 when the pixels match
    no theme as a whole. */
int themeOnScreen (StageEditor& editor)
{
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());

    for (int t = 0; t < 3; ++t)
    {
        const auto& c = themeColours[t];
        bool matches = near (image.getPixelAt (50, 50), juce::Colour (c.accent))
                    && near (image.getPixelAt (139, 389), juce::Colour (c.primary));

        for (int i = 0; i < 3; ++i)
            matches = matches && near (image.getPixelAt (636 + 20 * i, 20), juce::Colour (i == t ? c.primary : c.line));

        if (matches)
            return t;
    }

    return -1;
}

/** The "theme" attribute of a saved block's state element, or "none". */
juce::String themeInBlock (const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr)
        return "no state";

    return xml->hasAttribute ("theme") ? xml->getStringAttribute ("theme") : juce::String ("none");
}

/** A block's bytes, so that a mismatch prints them. */
std::string bytesOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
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
    // Checks the JUCE 7.0.5 workaround StageEditor::tellParentOfSnappedSize; it goes with it.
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

//==============================================================================
TEST (StageEditor, StateRestoredWhileOpenMovesTheKnobsAndKeepsTheThemeUntilReopened)
{
    // A host loads a project while the editor is open: the knobs follow the restored
    // values at once, the theme on screen stays as it was, and the restored theme shows
    // when the editor is next opened. Saves write the restored block's theme throughout.
    const struct { int shown; int restored; bool fromAnotherThread; } cases[] = {
        { 0, 2, false },
        { 1, 2, true },
        { 2, -1, true },  // a block without "theme": the next opening shows theme 0
        { 2, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("theme " + std::to_string (c.shown) + " on screen, block with "
                      + (c.restored < 0 ? std::string ("no theme") : "theme " + std::to_string (c.restored))
                      + (c.fromAnotherThread ? ", restored on another thread" : ", restored on the message thread"));

        // The project's block, saved by another instance: pan -75, depth 75, width 25, band HIGH.
        juce::MemoryBlock block;
        {
            StageProcessor saved;

            for (const auto& [id, normalised] : { std::pair<const char*, float> { "pan", 0.125f }, { "depth", 0.75f },
                                                  { "width", 0.25f }, { "height", 1.0f } })
                saved.parameters.getParameter (id)->setValueNotifyingHost (normalised);

            if (c.restored >= 0)
                saved.parameters.state.setProperty ("theme", c.restored, nullptr);

            saved.getStateInformation (block);
        }

        const auto restoredTheme = c.restored < 0 ? juce::String ("none") : juce::String (c.restored);
        ASSERT_EQ (themeInBlock (block), restoredTheme);

        StageProcessor processor;
        processor.parameters.state.setProperty ("theme", c.shown, nullptr);
        auto editor = std::make_unique<StageEditor> (processor);
        auto& panel = editor->panel;

        const auto knobsRestored = [&]
        {
            return panel.knobs[0].getValue() == -75.0 && panel.knobs[1].getValue() == 75.0
                && panel.knobs[2].getValue() == 25.0;
        };

        // The editor in a window of the host's: its paints, and those that drew the knobs
        // at their restored values.
        int paints = 0, paintsOfRestoredKnobs = 0;
        auto window = std::make_unique<HostWindow> (*editor);
        window->afterPaint = [&]
        {
            ++paints;

            if (knobsRestored())
                ++paintsOfRestoredKnobs;
        };

        ASSERT_TRUE (window->isOnDesktop()) << "needs an X display (DISPLAY is unset or unreachable); scripts/xvfb.sh provides one";
        ASSERT_TRUE (pumpUntil ([&] { return paints > 0; })) << "the window was not painted within " << progressTimeoutMilliseconds << " ms";
        ASSERT_EQ (themeOnScreen (*editor), c.shown);
        ASSERT_EQ (panel.knobs[0].getValue(), 0.0);

        if (c.fromAnotherThread)
        {
            std::thread host ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
            host.join();
        }
        else
        {
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }

        // The knobs and their value texts follow the restored values (from another
        // thread, once the framework's attachments have had their message).
        if (c.fromAnotherThread)
        {
            EXPECT_TRUE (pumpUntil (knobsRestored));
        }

        EXPECT_EQ (panel.knobs[0].getValue(), -75.0);
        EXPECT_EQ (panel.knobs[1].getValue(), 75.0);
        EXPECT_EQ (panel.knobs[2].getValue(), 25.0);
        EXPECT_EQ (panel.valueTexts[0], "L75");
        EXPECT_EQ (panel.valueTexts[1], "75 %");
        EXPECT_EQ (panel.valueTexts[2], "25 %");
        EXPECT_EQ (processor.parameters.getRawParameterValue ("height")->load(), 4.0f);

        // The theme on screen has not moved, once the messages the restore posted and a
        // turn of every frame-rate timer have been handled and the window has been painted
        // with the restored knobs.
        EXPECT_TRUE (pumpPostedMessages());
        EXPECT_TRUE (pumpFrames (2));
        EXPECT_TRUE (pumpUntil ([&] { return paintsOfRestoredKnobs > 0; }))
            << "the window was not repainted after the restore within " << progressTimeoutMilliseconds << " ms";
        EXPECT_EQ (editor->lookAndFeel.themeIndex, c.shown);
        EXPECT_EQ (themeOnScreen (*editor), c.shown);

        // A save while the editor is open writes the restored block as it came, its theme included.
        juce::MemoryBlock whileOpen;
        processor.getStateInformation (whileOpen);
        EXPECT_EQ (themeInBlock (whileOpen), restoredTheme);
        EXPECT_EQ (bytesOf (whileOpen), bytesOf (block));

        // Closed and opened again: the restored theme is on screen, the knobs where they were.
        window.reset();
        editor.reset();
        editor = std::make_unique<StageEditor> (processor);

        const auto reopenedTheme = juce::jmax (0, c.restored);
        EXPECT_EQ (editor->lookAndFeel.themeIndex, reopenedTheme);
        EXPECT_EQ (themeOnScreen (*editor), reopenedTheme);
        EXPECT_EQ (editor->panel.knobs[0].getValue(), -75.0);
        EXPECT_EQ (editor->panel.valueTexts[1], "75 %");

        // Opening wrote nothing into the state: the next save still holds the block's theme.
        juce::MemoryBlock afterReopening;
        processor.getStateInformation (afterReopening);
        EXPECT_EQ (themeInBlock (afterReopening), restoredTheme);
        EXPECT_EQ (bytesOf (afterReopening), bytesOf (block));
    }
}
