#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

/** The hosted plug-in's editor in a real top-level X window, as a DAW shows it.

    A hosted VST3 editor draws into an X window of its own, embedded (XEmbed) in the
    host's window by the plug-in's own copy of the framework, so nothing on the host's
    side of the process can take a snapshot of it: pixels are read back from the
    X server instead, from the window's own off-screen pixmap (Composite), so that other
    windows on the same server, such as those of tests running beside this one, cannot
    spoil a capture. Mouse presses go through the X server too, as button events sent
    to the plug-in's own window, so they reach the plug-in as a user's would.

    Message thread only. The plug-in's message handling runs inside the host's message
    loop while an editor is open, so nothing moves unless the loop runs: use pump() or
    waitUntil() after every action. In particular, the plug-in's answer to a size the host
    sets (its own snapping) reaches the host's window a little later, not from inside
    resize().

    Needs an X display: run under scripts/xvfb.sh, in a test binary that called
    XInitThreads and installed a non-fatal X error handler (HostTestMain.cpp). Tests
    that open one use the fixture WindowTest below.
*/
namespace host
{
/** How long a test waits for progress it needs (a window to show, a size to arrive, another
    thread to get on) before it fails: generous, for a machine busy with other work. */
constexpr int progressTimeoutMilliseconds = 30000;

/** Whether an X display can be opened: DISPLAY is set and its server answers. */
bool xDisplayReachable();

/** The one line a test that needs an X display fails with when there is none. */
extern const char* const noXDisplayMessage;

/** Fixture for every test that opens a window: without a reachable X display the test
    fails at once with noXDisplayMessage, instead of crashing in the framework's window code. */
class WindowTest : public testing::Test
{
protected:
    void SetUp() override;
};

class EditorWindow
{
public:
    /** Opens the instance's editor (createEditorIfNeeded) in a new top-level window with
        its top-left corner at the given screen position, and pumps until it is shown (a
        test failure when it is not in time). Without an X display it opens nothing and
        fails the test with noXDisplayMessage. */
    explicit EditorWindow (juce::AudioProcessor& instance, juce::Point<int> screenPosition = { 40, 40 });

    /** Closes the window and deletes the hosted editor, as a host closing it. */
    ~EditorWindow();

    /** Closes now (the destructor then does nothing), once the plug-in's window has taken
        the host window's last size and the calls that answer posts have arrived. */
    void close();

    bool isOpen() const noexcept { return editor != nullptr; }

    /** The host's side of the editor (the framework's VST3 plug-in window). */
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    /** The host window's size, as the host's component has it. */
    juce::Rectangle<int> getHostSize() const;

    /** The size of the plug-in's own embedded X window, read from the X server; empty
        until the plug-in has embedded it. */
    juce::Rectangle<int> getPluginWindowSize() const;

    /** Resizes the host's window as a host or a user dragging its frame would. Returns
        at once; pump or wait for the plug-in's answer. */
    void resize (int width, int height);

    /** The window's pixels as the X server holds them, at the given size from the window's
        top-left corner (by default the host window's whole size), as an ARGB image. */
    juce::Image capture (juce::Rectangle<int> area = {}) const;

    /** The colour of one pixel of the window, read from the X server. */
    juce::Colour pixelAt (int x, int y) const;

    /** Presses and releases a mouse button (1 left, 2 middle, 3 right) at a point of the
        window: a motion, a press and a release event sent through the X server to the
        plug-in's own window, with the message loop pumped after each. */
    void click (juce::Point<int> position, int button = 1);

    /** Runs the host's message loop for about the given time. */
    static void pump (int milliseconds);

    /** Pumps until the condition holds or the time is up; returns the condition's last answer. */
    static bool waitUntil (const std::function<bool()>& condition, int timeoutMilliseconds = progressTimeoutMilliseconds);

    /** Pumps until every message posted before this call has been handled: posts one more
        and waits for it, the queue being first in, first out. */
    static bool pumpPostedMessages();

    /** The number of X windows this process made (the host's and the plug-in's windows,
        marked with the process id, and every window inside them); other processes
        using the same X server are not counted. */
    static int countWindowsOfThisProcess();

private:
    unsigned long hostWindow() const;

    struct XConnection;

    juce::AudioProcessor& processor;
    std::unique_ptr<XConnection> x;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (EditorWindow)
};

/** Writes an image as a PNG file (for looking at a capture). */
bool savePng (const juce::Image& image, const juce::File& file);
} // namespace host
