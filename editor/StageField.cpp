/*
 * Draws the stage plan. A 60 Hz timer folds the processor's output level into a decaying display
 * level and repaints. paint then reads the four raw parameter values and draws, in order, the
 * background, centre line, a grid of level-weighted marks, band lines, the source marker, its span
 * bracket, corner marks and title, each layer over the ones before. The field takes no mouse
 * clicks.
 */
#include "StageField.h"

#include "OvelLookAndFeel.h"
#include "StageProcessor.h"
#include "ValueClamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    /** The whole number nearest to x, halves away from zero. */
    int rnd (float x) noexcept
    {
        // For example, rnd (2.5) is 3 and rnd (-2.5) is -3.
        return (int) std::lround (x);
    }
}

//==============================================================================
float getNextDisplayLevel (float displayLevel, float outputLevel) noexcept
{
    auto o = outputLevel;

    // The test is negated so that NaN, which fails every comparison, becomes 0 along with
    // negatives. Only +infinity is above max, and it becomes 1.
    if (! (o >= 0.0f))
        o = 0.0f;
    else if (o > std::numeric_limits<float>::max())
        o = 1.0f;

    // Peak hold with decay: the shown level drops 10% per call unless the output is higher. At 60
    // calls a second with silence, 1.0 falls to 0.9^60 = 0.0018 after one second.
    const auto fallen = displayLevel * 0.9f;
    return fallen > o ? fallen : o;
}

//==============================================================================
StageField::StageField (StageProcessor& p, OvelLookAndFeel& lf)
    : processor (p),
      lookAndFeel (lf),
      panRaw (p.parameters.getRawParameterValue ("pan")),
      heightRaw (p.parameters.getRawParameterValue ("height")),
      depthRaw (p.parameters.getRawParameterValue ("depth")),
      widthRaw (p.parameters.getRawParameterValue ("width"))
{
    // Neither this component nor its children take clicks, so they reach whatever lies beneath.
    setInterceptsMouseClicks (false, false);
    startTimerHz (60);
}

StageField::~StageField() = default;

void StageField::updateDisplayLevel() noexcept
{
    // One atomic load of the processor's output level per update.
    displayLevel = getNextDisplayLevel (displayLevel, processor.outputLevel.load());
}

void StageField::timerCallback()
{
    updateDisplayLevel();
    repaint();
}

//==============================================================================
void StageField::paint (juce::Graphics& g)
{
    // Whatever context we are handed, nothing lands outside our own bounds (the
    // marker and the span's end blocks reach past the edges at full pan).
    const juce::Graphics::ScopedSaveState savedState (g);
    g.reduceClipRegion (getLocalBounds());

    const auto& theme = lookAndFeel.currentTheme();

    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    // Five bands share the height, so each row is H / 5, for example 44 pixels when H is 220.
    const auto r = H / 5.0f;

    // Values outside the parameters' ranges are held at the range's ends, NaN at the low end.
    const auto p = clampOrLow (panRaw->load() * 0.01f, -1.0f, 1.0f);
    const auto d = clampOrLow (depthRaw->load() * 0.01f, 0.0f, 1.0f);
    const auto w = clampOrLow (widthRaw->load() * 0.01f, 0.0f, 1.0f);
    // The band is rounded to a whole number 0..4. sel flips it, so band 4 is the top row (sel 0)
    // and band 0 the bottom row (sel 4).
    const auto b = rnd (clampOrLow (heightRaw->load(), 0.0f, 4.0f));
    const auto sel = 4 - b;

    // Maps the level to 0..1 over 44 dB. It gives 1 at level 1, 0.5 at 10^-1.1 = 0.079, and 0 at
    // 0.0063 and below. The 0.0001 floor keeps log10 finite for silence.
    const auto lvl = juce::jlimit (0.0f, 1.0f, std::log10 (std::max (0.0001f, displayLevel)) / 2.2f + 1.0f);
    const auto q = (p + 1.0f) * 0.5f;
    const auto spread = w * 0.17f + 0.02f;
    const auto reach = (1.0f - d) * 2.0f;

    const auto accent = theme.accent;

    // 1. Background.
    g.fillAll (OvelLookAndFeel::displayBackground);

    // 2. Centre line.
    {
        g.setColour (theme.primary.withAlpha (0.18f));
        const float dashes[] = { 2.0f, 3.0f };
        g.drawDashedLine ({ W * 0.5f, 4.0f, W * 0.5f, H - 4.0f }, dashes, 2, 1.0f, 0);
    }

    // 3. Mark grid.
    drawMarkGrid (g, W, r, sel, q, spread, reach, lvl);

    // 4. Row lines between the bands; the selected row's edges dashed by depth.
    for (int i = 1; i <= 4; ++i)
    {
        const auto y = (float) rnd ((float) i * r);

        if (i == sel || i == sel + 1)
        {
            g.setColour (accent.withAlpha (0.55f));

            // Above depth 0.92 the edges are solid. Below it, the gaps are 2 + 7 * (1 - depth)
            // pixels, which is 9 at depth 0.
            if (d > 0.92f)
            {
                g.fillRect (0.0f, y, W, 1.0f);
            }
            else
            {
                const float dashes[] = { 3.0f, 2.0f + (1.0f - d) * 7.0f };
                // The half-pixel offset centres the 1-pixel stroke on the same pixel row that the
                // solid fillRect covers.
                g.drawDashedLine ({ 0.0f, y + 0.5f, W, y + 0.5f }, dashes, 2, 1.0f, 0);
            }
        }
        else
        {
            g.setColour (theme.primary.withAlpha (0.2f));
            g.fillRect (0.0f, y, W, 1.0f);
        }
    }

    // 5. Source marker, its guide lines to the top and left edges and their ticks.
    const auto sx = (float) rnd (q * W);
    // For example, W 630 and pan 0 give sx 315, and sel 2 with r 44 gives sy 110.
    const auto sy = (float) rnd (((float) sel + 0.5f) * r);

    g.setColour (accent);
    g.drawRect (sx - 4.5f, sy - 4.5f, 9.0f, 9.0f, 1.0f);

    g.setColour (accent.withAlpha (0.4f));
    // The guides stop 6 pixels short of the centre, clear of the marker's 9-pixel box.
    g.drawLine (sx, 1.0f, sx, sy - 6.0f, 1.0f);
    g.drawLine (1.0f, sy, sx - 6.0f, sy, 1.0f);

    g.setColour (accent);
    g.fillRect (sx - 1.5f, 0.0f, 3.0f, 3.0f);
    g.fillRect (0.0f, sy - 1.5f, 3.0f, 3.0f);

    // 6. Span bracket.
    {
        const auto half = spread * W;
        // The bracket ends are held 2 pixels inside each edge, so a 6-pixel end block reaches at
        // most 1 pixel past the bounds, and the clip trims that.
        const auto limit = [W] (float v) { return v < 2.0f ? 2.0f : std::min (W - 2.0f, v); };
        const auto left = limit (sx - half);
        const auto right = limit (sx + half);

        g.setColour (accent);
        g.fillRect (left - 3.0f, sy - 6.0f, 6.0f, 12.0f);

        // When the ends are closer than 7 pixels, as when both are pinned at one edge, the two
        // 6-pixel blocks would overlap. Then only the left block is drawn, with no rule.
        if (right - left > 7.0f)
        {
            g.fillRect (right - 3.0f, sy - 6.0f, 6.0f, 12.0f);

            g.setColour (accent.withAlpha (0.45f));
            g.fillRect (left, sy + 12.0f, right - left, 1.0f);
            g.fillRect (left, sy + 10.0f, 1.0f, 5.0f);
            g.fillRect (right - 1.0f, sy + 10.0f, 1.0f, 5.0f);
        }
    }

    // 7. Corner marks: two 16-pixel bars inwards from each corner point.
    g.setColour (accent);

    for (const auto corner : { juce::Point<float> (0.0f, 0.0f), { W, 0.0f }, { 0.0f, H }, { W, H } })
    {
        // Each bar points inwards from its corner. The right and bottom corners step back 1 pixel,
        // so their bars start on the last column or row inside the bounds.
        const auto dx = corner.x < 1.0f ? 1.0f : -1.0f;
        const auto dy = corner.y < 1.0f ? 1.0f : -1.0f;
        const auto px = dx > 0.0f ? corner.x : corner.x - 1.0f;
        const auto py = dy > 0.0f ? corner.y : corner.y - 1.0f;

        // std::min takes the bar's left or top edge whichever way it runs, keeping the size
        // positive.
        g.fillRect (std::min (px, px + 16.0f * dx), py, 16.0f, 1.0f);
        g.fillRect (px, std::min (py, py + 16.0f * dy), 1.0f, 16.0f);
    }

    // 8. Title.
    g.setColour (theme.secondary.withAlpha (0.8f));
    g.setFont (lookAndFeel.getMonoFont (7.0f));
    g.drawText ("STAGE // PLAN", juce::Rectangle<int> (22, 5, 130, 9), juce::Justification::centredLeft, true);
}

void StageField::drawMarkGrid (juce::Graphics& g, float W, float r, int sel, float q,
                               float spread, float reach, float lvl) const
{
    // Columns are 8 pixels apart over the width less 6, truncated. W 630 gives 78 columns, centred
    // by a margin of (630 - 624) / 2 = 3.
    const auto cols = (int) ((W - 6.0f) * 0.125f);

    // A field narrower than 14 pixels gets no grid.
    if (cols <= 0)
        return;

    const auto margin = (W - 8.0f * (float) cols) * 0.5f;
    const auto spreadFloor = std::max (spread, 0.0001f);
    // Centres each band's 40-pixel stack of five marks, 8 pixels apart, in its row. It is 2 when r
    // is 44 and negative when r is below 40.
    const auto yoff = (r - 40.0f) * 0.5f;
    const auto levelWeight = lvl * 0.65f + 0.35f;

    const auto& theme = lookAndFeel.currentTheme();
    const auto faint = theme.primary.withAlpha (0.13f);
    const auto mid = theme.accent.withAlpha (0.55f);
    const auto full = theme.accent;

    for (int c = 0; c < cols; ++c)
    {
        const auto cx = (float) (c * 8) + margin + 4.0f;
        const auto X = (float) rnd (cx);
        // The weight is 1 at the source's x, falls linearly to 0.65 at the spread's edge, and is 0
        // beyond it. For example, with spread 0.19 and q 0.5, a column at 0.595 W has dist 0.5 and
        // weight 0.825.
        const auto dist = std::abs (cx / W - q) / spreadFloor;
        const auto colWeight = dist <= 1.0f ? 1.0f - dist * 0.35f : 0.0f;

        for (int j = 0; j < 5; ++j)
        {
            const auto rowDist = (float) std::abs (j - sel);
            // The selected row is always 1. Other rows fall linearly over reach rows, so reach 2
            // gives 0.5 next door. They are all 0 when reach is about 0, near full depth.
            const auto rowWeight = rowDist < 0.01f ? 1.0f
                                 : reach <= 0.01f ? 0.0f
                                 : std::max (1.0f - rowDist / reach, 0.0f);
            const auto cellWeight = rowWeight * colWeight;

            for (int k = 0; k < 5; ++k)
            {
                // The middle mark has factor 1, its neighbours 0.85 and the outer two 0.7.
                const auto markWeight = (1.0f - (float) std::abs (k - 2) * 0.5f * 0.3f) * cellWeight * levelWeight;
                const auto Y = (float) rnd ((float) (k * 8) + (yoff + (float) j * r) + 4.0f);

                // The thresholds 0.12 and 0.45 pick the dot: 1 pixel faint, 3 pixels mid, or 5
                // pixels full, each centred on (X, Y).
                if (markWeight < 0.12f)
                {
                    g.setColour (faint);
                    g.fillRect (X, Y, 1.0f, 1.0f);
                }
                else if (markWeight < 0.45f)
                {
                    g.setColour (mid);
                    g.fillRect (X - 1.0f, Y - 1.0f, 3.0f, 3.0f);
                }
                else
                {
                    g.setColour (full);
                    g.fillRect (X - 2.0f, Y - 2.0f, 5.0f, 5.0f);
                }
            }
        }
    }
}
