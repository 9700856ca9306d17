#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
// A host on a bare X server must not die on the first asynchronous X error (JUCE's
// own handler is fatal, and Xvfb without a window manager sends a few).
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Xlib must be made thread-safe before any connection is opened: the plug-in's
    // editor and the host share the one display connection from several threads.
    XInitThreads();
    XSetErrorHandler (ignoreXError);

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
