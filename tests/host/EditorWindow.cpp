#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

#include <unistd.h>

#include <atomic>

namespace host
{
const char* const noXDisplayMessage = "needs an X display (DISPLAY is unset or unreachable); scripts/test.sh provides one";

bool xDisplayReachable()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XCloseDisplay (display);
    return true;
}

void WindowTest::SetUp()
{
    if (! xDisplayReachable())
        GTEST_FAIL() << noXDisplayMessage;
}

namespace
{
/** The lowest bit set in a mask, and how many bits it holds: to pull a channel out of a pixel. */
struct Channel
{
    explicit Channel (unsigned long mask)
    {
        if (mask == 0)
            return;

        while ((mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        maximum = mask;
    }

    juce::uint8 of (unsigned long pixel) const noexcept
    {
        if (maximum == 0)
            return 0;

        return (juce::uint8) (((pixel >> shift) & maximum) * 255 / maximum);
    }

    int shift = 0;
    unsigned long maximum = 0;
};

/** The deepest window below `window`, following the first child at each level that has children. */
void findDeepest (Display* display, Window window, int depth, int& bestDepth, Window& best)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return;

    if (depth > bestDepth)
    {
        bestDepth = depth;
        best = window;
    }

    for (unsigned int i = 0; i < count; ++i)
        findDeepest (display, children[i], depth + 1, bestDepth, best);

    if (children != nullptr)
        XFree (children);
}
} // namespace

//==============================================================================
/** The helper's own connection to the X server, apart from the framework's: reading
    pixels and faking input never touch the connections the host or the plug-in use. */
struct EditorWindow::XConnection
{
    XConnection() : display (XOpenDisplay (nullptr)) {}
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* const display;
};

EditorWindow::EditorWindow (juce::AudioProcessor& instance, juce::Point<int> screenPosition)
    : processor (instance), x (std::make_unique<XConnection>())
{
    // Without a display the framework's window code would crash on its first X call.
    if (x->display == nullptr)
    {
        ADD_FAILURE() << noXDisplayMessage;
        return;
    }

    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return;

    editor->setTopLeftPosition (screenPosition);
    editor->addToDesktop (0);
    editor->setVisible (true);

    if (! waitUntil ([this] { return ! getPluginWindowSize().isEmpty(); }))
        ADD_FAILURE() << "the plug-in's window did not show within " << progressTimeoutMilliseconds << " ms";

    pump (50);

    // From here the window's contents go to an off-screen pixmap of its own, kept whole
    // even where other windows on the same X server (other tests running beside this one)
    // cover it.
    if (const auto window = (Window) hostWindow(); window != 0)
    {
        XCompositeRedirectWindow (x->display, window, CompositeRedirectAutomatic);
        XSync (x->display, False);
        pump (20);
    }
}

EditorWindow::~EditorWindow()
{
    close();
}

void EditorWindow::close()
{
    if (editor == nullptr)
        return;

    // The framework's XEmbed host posts calls holding a raw pointer to itself when the
    // plug-in's window reports a new size; let every such call arrive while the window
    // still exists (the plug-in's window has taken the host's size, and what was posted
    // until then has been handled), then delete it as a host closing it does (the window
    // leaves the desktop with it).
    if (! getPluginWindowSize().isEmpty())
        waitUntil ([this] { return getPluginWindowSize() == getHostSize(); });

    pumpPostedMessages();
    pump (30);
    editor.reset();
    pump (10);
}

juce::Rectangle<int> EditorWindow::getHostSize() const
{
    return editor != nullptr ? editor->getLocalBounds() : juce::Rectangle<int>();
}

unsigned long EditorWindow::hostWindow() const
{
    if (editor == nullptr)
        return 0;

    if (auto* peer = editor->getPeer())
        return (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();

    return 0;
}

juce::Rectangle<int> EditorWindow::getPluginWindowSize() const
{
    const auto window = (Window) hostWindow();

    if (window == 0 || x->display == nullptr)
        return {};

    int depth = 0;
    Window deepest = 0;
    findDeepest (x->display, window, 0, depth, deepest);

    // The host's window holds the embedding window, which holds the plug-in's own.
    if (depth < 2)
        return {};

    XWindowAttributes attributes {};

    if (XGetWindowAttributes (x->display, deepest, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    return { attributes.width, attributes.height };
}

void EditorWindow::resize (int width, int height)
{
    if (editor != nullptr)
        editor->setSize (width, height);
}

juce::Image EditorWindow::capture (juce::Rectangle<int> area) const
{
    const auto window = (Window) hostWindow();

    if (window == 0 || x->display == nullptr)
        return {};

    if (area.isEmpty())
        area = getHostSize();

    XSync (x->display, False);

    // Named anew for each capture: a resize gives the window a new pixmap.
    const auto pixmap = XCompositeNameWindowPixmap (x->display, window);
    XSync (x->display, False);

    auto* image = XGetImage (x->display, pixmap != 0 ? pixmap : window, area.getX(), area.getY(),
                             (unsigned int) area.getWidth(), (unsigned int) area.getHeight(),
                             AllPlanes, ZPixmap);

    if (pixmap != 0)
        XFreePixmap (x->display, pixmap);

    if (image == nullptr)
        return {};

    // An image read from a pixmap carries no colour masks: take them from the window's visual.
    XWindowAttributes attributes {};
    XGetWindowAttributes (x->display, window, &attributes);
    const auto* visual = attributes.visual;

    if (visual == nullptr)
    {
        XDestroyImage (image);
        return {};
    }

    const Channel red (visual->red_mask), green (visual->green_mask), blue (visual->blue_mask);

    juce::Image result (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
    juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

    for (int py = 0; py < area.getHeight(); ++py)
    {
        for (int px = 0; px < area.getWidth(); ++px)
        {
            const auto p = XGetPixel (image, px, py);
            pixels.setPixelColour (px, py, juce::Colour (red.of (p), green.of (p), blue.of (p)));
        }
    }

    XDestroyImage (image);
    return result;
}

juce::Colour EditorWindow::pixelAt (int px, int py) const
{
    const auto image = capture ({ px, py, 1, 1 });
    return image.isValid() ? image.getPixelAt (0, 0) : juce::Colour();
}

void EditorWindow::click (juce::Point<int> position, int button)
{
    const auto window = (Window) hostWindow();

    if (window == 0 || x->display == nullptr || button < 1 || button > 3)
        return;

    auto* display = x->display;

    // The events go straight to the plug-in's own window (the deepest one inside the host's),
    // not through the pointer, so another window on the same server can never take them.
    int depth = 0;
    Window target = 0;
    findDeepest (display, window, 0, depth, target);

    if (target == 0)
        return;

    int targetX = 0, targetY = 0, rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, target, position.x, position.y, &targetX, &targetY, &child);
    XTranslateCoordinates (display, window, DefaultRootWindow (display), position.x, position.y, &rootX, &rootY, &child);

    const unsigned int buttonMasks[] = { Button1Mask, Button2Mask, Button3Mask };

    auto send = [&] (int type, long mask, unsigned int state)
    {
        XEvent event {};
        auto& b = event.xbutton;
        b.type = type;
        b.display = display;
        b.window = target;
        b.root = DefaultRootWindow (display);
        b.subwindow = 0;
        b.time = CurrentTime;
        b.x = targetX;
        b.y = targetY;
        b.x_root = rootX;
        b.y_root = rootY;
        b.state = state;
        b.button = (unsigned int) button;
        b.same_screen = True;

        if (type == MotionNotify)
            event.xmotion.is_hint = NotifyNormal;

        XSendEvent (display, target, True, mask, &event);
        XSync (display, False);
        pump (20);
    };

    send (MotionNotify, PointerMotionMask, 0);
    send (ButtonPress, ButtonPressMask, 0);
    send (ButtonRelease, ButtonReleaseMask, buttonMasks[button - 1]);
}

void EditorWindow::pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool EditorWindow::waitUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        pump (10);
    }

    return true;
}

bool EditorWindow::pumpPostedMessages()
{
    const auto arrived = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([arrived] { arrived->store (true); });
    return waitUntil ([&] { return arrived->load(); });
}

namespace
{
bool belongsToThisProcess (Display* display, Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL,
                            &type, &format, &count, &remaining, &data) != Success || data == nullptr)
        return false;

    const auto pid = count == 1 && format == 32 ? *reinterpret_cast<unsigned long*> (data) : 0;
    XFree (data);
    return pid == (unsigned long) getpid();
}

int countWindows (Display* display, Window window, Atom pidAtom, bool inside)
{
    inside = inside || belongsToThisProcess (display, window, pidAtom);

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return inside ? 1 : 0;

    int total = inside ? 1 : 0;

    for (unsigned int i = 0; i < count; ++i)
        total += countWindows (display, children[i], pidAtom, inside);

    if (children != nullptr)
        XFree (children);

    return total;
}
} // namespace

int EditorWindow::countWindowsOfThisProcess()
{
    XConnection connection;

    if (connection.display == nullptr)
        return -1;

    const auto pidAtom = XInternAtom (connection.display, "_NET_WM_PID", False);
    return countWindows (connection.display, DefaultRootWindow (connection.display), pidAtom, false);
}

bool savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace host
