#include "EditorWindow.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <memory>
#include <string>
#include <vector>

/*  The built Dalvane.vst3's editor, opened by the test host in a real window in each
    theme at scales 1 and 2. Each capture is written to <build tree>/screenshots as
    editor-<theme>-<scale>.png and checked at fixed points of the panel, given here in
    the panel's logical pixels and scaled.
*/
namespace
{
struct ThemeColours
{
    const char* name;
    juce::uint32 primary, secondary, line, accent;
};

constexpr ThemeColours themeColours[3] = {
    { "cyn", 0xFFE4F1F3, 0xFF8CA3A6, 0xFF36403F, 0xFF35C8DE },
    { "mon", 0xFFEFECE6, 0xFF9A948B, 0xFF3E3A35, 0xFFEFECE6 },
    { "red", 0xFFF2E9E2, 0xFFA89A90, 0xFF443A34, 0xFFE8402A },
};

const juce::Colour background { 0xFF100E0D };

juce::Colour over (juce::uint32 argb, float alpha)
{
    return background.interpolatedWith (juce::Colour (argb), alpha);
}

/** The build tree this test binary belongs to: the bundle under test lies in
    <build>/Dalvane_artefacts/<config>/VST3/Dalvane.vst3. */
juce::File screenshotDirectory()
{
    return juce::File (host::pluginPath()).getParentDirectory() // VST3
                                           .getParentDirectory() // <config>
                                           .getParentDirectory() // Dalvane_artefacts
                                           .getParentDirectory()
                                           .getChildFile ("screenshots");
}

/** Restores the instance's own state with its "theme" property set, the way a host
    restores a saved project: the plug-in's state block inside the host's state. */
bool restoreWithTheme (juce::AudioPluginInstance& instance, int theme)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    auto pluginXml = host::pluginStateXml (hostState);

    if (pluginXml == nullptr || ! pluginXml->hasTagName ("PARAMS"))
        return false;

    pluginXml->setAttribute ("theme", theme);

    juce::MemoryBlock newPluginState;
    juce::AudioProcessor::copyXmlToBinary (*pluginXml, newPluginState);

    const auto newHostState = host::withPluginBlock (hostState, newPluginState);

    if (newHostState.isEmpty())
        return false;

    instance.setStateInformation (newHostState.getData(), (int) newHostState.getSize());
    return true;
}

/** Keeps the host's window redirected (X Composite) for as long as it lives, so that
    the window's pixels, its embedded plug-in window included, are kept off screen and
    can be read back whole even while another window covers part of it (other tests may
    open windows on the same display at the same time). */
class RedirectedWindow
{
public:
    explicit RedirectedWindow (unsigned long windowToRedirect)
        : display (XOpenDisplay (nullptr)), window (windowToRedirect)
    {
        int eventBase = 0, errorBase = 0;

        if (display == nullptr || window == 0 || ! XCompositeQueryExtension (display, &eventBase, &errorBase))
            return;

        XCompositeRedirectWindow (display, window, CompositeRedirectAutomatic);
        XSync (display, False);
        redirected = true;
    }

    ~RedirectedWindow()
    {
        if (redirected)
            XCompositeUnredirectWindow (display, window, CompositeRedirectAutomatic);

        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isRedirected() const noexcept { return redirected; }

    /** The window's current contents, at its current size. */
    juce::Image capture() const
    {
        if (! redirected)
            return {};

        XSync (display, False);

        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return {};

        // The pixmap changes with the window's size: name it afresh for each capture.
        const auto pixmap = XCompositeNameWindowPixmap (display, window);
        auto* image = XGetImage (display, pixmap, 0, 0, (unsigned int) attributes.width,
                                 (unsigned int) attributes.height, AllPlanes, ZPixmap);
        XFreePixmap (display, pixmap);

        if (image == nullptr)
            return {};

        const auto* visual = attributes.visual;
        juce::Image result (juce::Image::ARGB, attributes.width, attributes.height, false);
        juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < attributes.height; ++y)
        {
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto p = XGetPixel (image, x, y);
                pixels.setPixelColour (x, y, juce::Colour (channel (p, visual->red_mask),
                                                           channel (p, visual->green_mask),
                                                           channel (p, visual->blue_mask)));
            }
        }

        XDestroyImage (image);
        return result;
    }

private:
    static juce::uint8 channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;

        int shift = 0;

        while (((mask >> shift) & 1) == 0)
            ++shift;

        const auto maximum = mask >> shift;
        return (juce::uint8) (((pixel >> shift) & maximum) * 255 / maximum);
    }

    Display* const display;
    const unsigned long window;
    bool redirected = false;

    JUCE_DECLARE_NON_COPYABLE (RedirectedWindow)
};

unsigned long nativeWindowOf (const host::EditorWindow& window)
{
    if (auto* editor = window.getEditor())
        if (auto* peer = editor->getPeer())
            return (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();

    return 0;
}

struct Point
{
    int x, y;
    juce::Colour colour;
    const char* what;
};

/** Points of the panel in its default state (pan 0, "MID", depth 45, width 100) that
    lie under no child component and no framework widget. */
std::vector<Point> referencePoints (int theme)
{
    const auto& c = themeColours[theme];
    const juce::Colour primary (c.primary), line (c.line), accent (c.accent);

    std::vector<Point> points {
        { 2, 2, background, "background" }, { 300, 30, background, "background" },
        { 600, 420, background, "background" }, { 5, 495, background, "background" },
        { 97, 38, accent, "status dot" },
        { 18, 48, line, "header rule" }, { 741, 48, line, "header rule" }, { 17, 48, background, "left of the header rule" },
        { 18, 50, accent, "header bar" }, { 107, 51, accent, "header bar" }, { 108, 50, background, "right of the header bar" },
        { 137, 72, over (c.primary, 0.25f), "tick 1" }, { 138, 72, over (c.primary, 0.25f), "tick 1" },
        { 136, 72, background, "left of tick 1" }, { 139, 72, background, "right of tick 1" },
        { 200, 72, over (c.primary, 0.25f), "tick 3" }, { 201, 72, over (c.primary, 0.25f), "tick 3" },
        { 199, 72, background, "left of tick 3" }, { 202, 72, background, "right of tick 3" },
        { 105, 77, over (c.primary, 0.45f), "tick 0" }, { 420, 81, primary, "centre tick" }, { 736, 77, over (c.primary, 0.45f), "tick 20" },
        { 402, 56, line, "pan readout" }, { 439, 69, line, "pan readout" },
        { 401, 62, background, "left of the pan readout" }, { 440, 62, background, "right of the pan readout" },
        { 421, 84, over (c.accent, 0.35f), "pan pointer" }, { 420, 84, background, "left of the pan pointer" },
        { 422, 84, background, "right of the pan pointer" },
        { 28, 185, accent, "selected band" }, { 97, 210, accent, "selected band" }, { 27, 198, background, "left of the selected band" },
        { 98, 198, background, "right of the selected band" }, { 28, 141, background, "HIGH-MID row, not selected" },
        { 420, 314, line, "span bracket" }, { 420, 313, background, "above the span bracket" },
        { 24, 330, line, "separator" }, { 735, 330, line, "separator" },
        { 108, 432, line, "pan value box" }, { 171, 451, line, "pan value box" },
        { 238, 432, line, "depth value box" }, { 301, 451, line, "depth value box" },
        { 368, 432, line, "width value box" }, { 431, 451, line, "width value box" },
        { 520, 356, line, "pocket box" }, { 735, 379, line, "pocket box" },
        { 18, 470, line, "footer rule" }, { 741, 470, line, "footer rule" },
        { 24, 484, over (c.secondary, 0.6f), "footer dot" }, { 53, 485, over (c.secondary, 0.6f), "footer dot" },
        { 26, 484, background, "between footer dots" },
        { 668, 476, primary, "badge" }, { 668, 495, primary, "badge" }, { 741, 476, primary, "badge" },
        { 667, 486, background, "left of the badge" },
    };

    for (int i = 0; i < 3; ++i)
    {
        points.push_back ({ 641 + 20 * i, 25, juce::Colour (themeColours[i].accent), "swatch square" });
        points.push_back ({ 636 + 20 * i, 25, i == theme ? primary : line, "swatch outline" });
        points.push_back ({ 637 + 20 * i, 25, background, "inside the swatch outline" });
    }

    return points;
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

/** Every reference point, scaled: both the top-left and the bottom-right screen pixel
    of the logical pixel. */
void expectReferencePoints (const juce::Image& image, int theme, int scale)
{
    for (const auto& p : referencePoints (theme))
    {
        for (const int offset : { 0, scale - 1 })
        {
            const int x = p.x * scale + offset, y = p.y * scale + offset;
            const auto actual = image.getPixelAt (x, y);

            EXPECT_TRUE (near (actual, p.colour))
                << p.what << " at (" << p.x << ", " << p.y << "), screen (" << x << ", " << y << "): "
                << actual.toDisplayString (false) << ", expected " << p.colour.toDisplayString (false);
        }
    }
}
} // namespace

// Opens windows, so needs an X display.
using EditorScreenshots = host::WindowTest;

TEST_F (EditorScreenshots, EveryThemeAtScalesOneAndTwo)
{
    const auto directory = screenshotDirectory();
    ASSERT_TRUE (directory.createDirectory()) << directory.getFullPathName();

    for (int theme = 0; theme < 3; ++theme)
    {
        SCOPED_TRACE (themeColours[theme].name);

        juce::String error;
        auto instance = host::createPlugin (44100.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        ASSERT_TRUE (restoreWithTheme (*instance, theme));

        // Away from the corner where other tests open their windows.
        host::EditorWindow window (*instance, { 400, 200 });
        ASSERT_TRUE (window.isOpen());

        const RedirectedWindow redirected (nativeWindowOf (window));
        ASSERT_TRUE (redirected.isRedirected());

        for (const int scale : { 1, 2 })
        {
            SCOPED_TRACE ("scale " + std::to_string (scale));
            const juce::Rectangle<int> size { 760 * scale, 500 * scale };

            if (scale != 1)
                window.resize (size.getWidth(), size.getHeight());

            ASSERT_TRUE (host::EditorWindow::waitUntil ([&] { return window.getPluginWindowSize() == size
                                                                  && window.getHostSize() == size; }))
                << window.getPluginWindowSize().toString();

            // Wait for a whole frame at this size: both ends of the header rule are drawn.
            const auto line = juce::Colour (themeColours[theme].line);
            juce::Image image;

            host::EditorWindow::waitUntil ([&]
            {
                host::EditorWindow::pump (50);
                image = redirected.capture();

                return image.getBounds() == size
                    && near (image.getPixelAt (18 * scale, 48 * scale), line)
                    && near (image.getPixelAt (741 * scale + scale - 1, 48 * scale), line);
            });

            ASSERT_EQ (image.getBounds(), size);

            const auto file = directory.getChildFile (juce::String ("editor-") + themeColours[theme].name
                                                      + "-" + juce::String (scale) + ".png");
            EXPECT_TRUE (host::savePng (image, file)) << file.getFullPathName();

            expectReferencePoints (image, theme, scale);
        }

        // Let the host's window take every answer to the last resize before it closes: the
        // framework's XEmbedComponent posts some of them as calls to itself, which must not
        // arrive after it is gone.
        host::EditorWindow::pump (200);
    }
}
