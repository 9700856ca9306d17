#include "EditorScaling.h"

#include <juce_core/juce_core.h>

#include <cmath>

EditorScale snapEditorScale (int width) noexcept
{
    // roundf sends halves away from zero, so 855, 1045, 1235 and 1425 take the larger step.
    auto s = std::roundf ((float) width / (float) panelWidth * 4.0f) * 0.25f;
    s = s < 1.0f ? 1.0f : juce::jmin (2.0f, s);

    return { s, juce::roundToInt ((float) panelWidth * s), juce::roundToInt ((float) panelHeight * s) };
}
