#pragma once

#include <juce_graphics/juce_graphics.h>

/*  Outlines of a bevelled box: the face, the light edge along the left and upper
    sides and the dark edge along the right and lower sides. A corner is either
    square or a quarter circle of radius cornerSize; the arcs continue the current
    sub-path so that each edge is stroked as one line with mitred joints.
*/

/** Appends the closed outline of the box, clockwise from the top left corner. */
void buildOutlinePath (juce::Path& path, float x, float y, float w, float h, float cornerSize,
                       bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight);

/** Appends the open path from the bottom left corner up the left side and along the top. */
void buildLightEdgePath (juce::Path& path, float x, float y, float w, float h, float cornerSize,
                         bool curveTopLeft, bool curveTopRight, bool curveBottomLeft);

/** Appends the open path from the top right corner down the right side and along the bottom. */
void buildDarkEdgePath (juce::Path& path, float x, float y, float w, float h, float cornerSize,
                        bool curveTopRight, bool curveBottomLeft, bool curveBottomRight);
