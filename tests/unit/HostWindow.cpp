// The framework's X11 declarations, for the error handler that a host installs.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostWindow.h"

HostWindow::HostWindow (juce::Component& content)
{
    addAndMakeVisible (content);
    setSize (content.getWidth(), content.getHeight());

    if (! juce::XWindowSystem::getInstance()->isX11Available())
        return;

    // A bare X server without a window manager answers some of the framework's window
    // calls with errors; the plug-in build leaves Xlib's handler in place, which ends the
    // process on the first one, so this one ignores them as a host's does.
    juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });

    addToDesktop (0);
    setVisible (true);
}

void HostWindow::paintOverChildren (juce::Graphics&)
{
    if (afterPaint != nullptr)
        afterPaint();
}
