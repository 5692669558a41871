/*
 * Builds the outline of a box and its two bevel edges, with each corner round or square on its
 * own. The outline is one closed shape; the edges are open lines that run clockwise and meet
 * without overlapping. The light one goes from the bottom left up and along the top, the dark one
 * from the top right down and along the bottom, so both need the same corner flags and size to
 * join.
 */
#include "BevelPath.h"

namespace
{
// Clockwise from 12 o'clock, as Path::addArc measures; kept in single precision.
constexpr float angleTop = 0.0f;
constexpr float angleRight = 1.5707964f;
constexpr float angleBottom = 3.1415927f;
constexpr float angleLeft = 4.712389f;
// The top-left arc ends here rather than at 0: from angleLeft down to 0 it would sweep backwards
// through three quarters of the circle.
constexpr float angleFullCircle = 6.2831855f;

// boxX and boxY are the top left of the whole circle's box, not of the corner. The arc continues
// the current sub-path, so a point must be set before.
void addCornerArc (juce::Path& path, float boxX, float boxY, float diameter, float fromAngle, float toAngle)
{
    path.addArc (boxX, boxY, diameter, diameter, fromAngle, toAngle, false);
}
}

void buildOutlinePath (juce::Path& path, float x, float y, float w, float h, float cornerSize,
                       bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    // With x 10, w 100 and cornerSize 8, the top line ends at 102 and the top-right circle's box
    // spans 94 to 110. Nothing limits cornerSize: above half a side, neighbouring arcs overlap.
    const auto cs2 = 2.0f * cornerSize;
    const auto right = x + w;
    const auto bottom = y + h;

    if (curveTopLeft)
    {
        path.startNewSubPath (x, y + cornerSize);
        addCornerArc (path, x, y, cs2, angleLeft, angleFullCircle);
    }
    else
    {
        path.startNewSubPath (x, y);
    }

    if (curveTopRight)
    {
        path.lineTo (right - cornerSize, y);
        addCornerArc (path, right - cs2, y, cs2, angleTop, angleRight);
    }
    else
    {
        path.lineTo (right, y);
    }

    if (curveBottomRight)
    {
        path.lineTo (right, bottom - cornerSize);
        addCornerArc (path, right - cs2, bottom - cs2, cs2, angleRight, angleBottom);
    }
    else
    {
        path.lineTo (right, bottom);
    }

    if (curveBottomLeft)
    {
        path.lineTo (x + cornerSize, bottom);
        addCornerArc (path, x, bottom - cs2, cs2, angleBottom, angleLeft);
    }
    else
    {
        path.lineTo (x, bottom);
    }

    // Draws the left side, from the bottom-left corner back up to the starting point.
    path.closeSubPath();
}

void buildLightEdgePath (juce::Path& path, float x, float y, float w, float h, float cornerSize,
                         bool curveTopLeft, bool curveTopRight, bool curveBottomLeft)
{
    const auto cs2 = 2.0f * cornerSize;
    const auto right = x + w;
    const auto bottom = y + h;

    if (curveBottomLeft)
    {
        path.startNewSubPath (x + cornerSize, bottom);
        addCornerArc (path, x, bottom - cs2, cs2, angleBottom, angleLeft);
    }
    else
    {
        path.startNewSubPath (x, bottom);
    }

    if (curveTopLeft)
    {
        path.lineTo (x, y + cornerSize);
        addCornerArc (path, x, y, cs2, angleLeft, angleFullCircle);
    }
    else
    {
        path.lineTo (x, y);
    }

    // Stops short of a round top-right corner, whose arc belongs to the dark edge.
    path.lineTo (curveTopRight ? right - cornerSize : right, y);
}

void buildDarkEdgePath (juce::Path& path, float x, float y, float w, float h, float cornerSize,
                        bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    const auto cs2 = 2.0f * cornerSize;
    const auto right = x + w;
    const auto bottom = y + h;

    if (curveTopRight)
    {
        path.startNewSubPath (right - cornerSize, y);
        addCornerArc (path, right - cs2, y, cs2, angleTop, angleRight);
    }
    else
    {
        path.startNewSubPath (right, y);
    }

    if (curveBottomRight)
    {
        path.lineTo (right, bottom - cornerSize);
        addCornerArc (path, right - cs2, bottom - cs2, cs2, angleRight, angleBottom);
    }
    else
    {
        path.lineTo (right, bottom);
    }

    // Ends where the light edge starts, leaving a round bottom-left arc to it.
    path.lineTo (curveBottomLeft ? x + cornerSize : x, bottom);
}
