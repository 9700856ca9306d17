#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Stands in for a host's window around an editor: a window on the X display, so that
    what it holds is painted when the display asks for it, calling afterPaint after each
    such paint. Without an X display it stays off the desktop and never paints. */
class HostWindow final : public juce::Component
{
public:
    explicit HostWindow (juce::Component& content);

    void paintOverChildren (juce::Graphics&) override;

    std::function<void()> afterPaint;
};
