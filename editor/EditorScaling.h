#pragma once

/*  The editor window's size rule: the panel is 760 x 500 logical pixels, and the window
    takes one of five sizes, 1, 1.25, 1.5, 1.75 or 2 times that, chosen from its width.
*/

/** The panel's logical size. */
constexpr int panelWidth = 760;
constexpr int panelHeight = 500;

/** A scale step and the window size that goes with it. */
struct EditorScale
{
    float scale;
    int width;
    int height;
};

/** The step for a window of the given width: the nearest quarter step of
    width / 760 (a width exactly between two steps takes the larger), held within
    1 to 2, with the window size 760 x 500 times that step. The height never picks
    the step. */
EditorScale snapEditorScale (int width) noexcept;
