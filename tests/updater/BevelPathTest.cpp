/*
 * Checks the functions that build the outline, light edge and dark edge of a bevelled box by
 * walking the juce::Path they fill. shapeOf reduces a path to its start, its end, the ends of its
 * straight lines, its number of sub-paths and whether it is closed. The tests share one box, from
 * (3, 2) to (43, 22) with a corner size of 6. Square corners are compared point by point; the
 * outline and the edges then go through all sixteen mixes of curved and square corners.
 */
#include "ui/BevelPath.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct PathShape
{
    juce::Point<float> first, last;
    std::vector<juce::Point<float>> lineEnds;
    int subPaths = 0;
    bool closed = false;
};

// With several sub-paths, first and last describe the latest one, while lineEnds gathers the lines
// of all. Closing a path leaves last where the drawing stopped.
PathShape shapeOf (const juce::Path& path)
{
    PathShape shape;
    juce::Path::Iterator it (path);

    while (it.next())
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                ++shape.subPaths;
                shape.first = shape.last = { it.x1, it.y1 };
                break;
            case juce::Path::Iterator::lineTo:
                shape.last = { it.x1, it.y1 };
                shape.lineEnds.push_back (shape.last);
                break;
            // The iterator gives the control points first, so a curve ends at its last pair: the
            // second here, the third for a cubic. Curve ends stay out of lineEnds.
            case juce::Path::Iterator::quadraticTo: shape.last = { it.x2, it.y2 }; break;
            case juce::Path::Iterator::cubicTo: shape.last = { it.x3, it.y3 }; break;
            case juce::Path::Iterator::closePath: shape.closed = true; break;
        }
    }

    return shape;
}

void expectNear (juce::Point<float> actual, juce::Point<float> expected, const char* what)
{
    EXPECT_NEAR (actual.x, expected.x, 1.0e-4f) << what;
    EXPECT_NEAR (actual.y, expected.y, 1.0e-4f) << what;
}

// x and y differ, as do w and h, so swapped axes show up. Two corners of 6 leave a straight piece
// even on the short side: 20 - 12 = 8.
constexpr float x = 3.0f, y = 2.0f, w = 40.0f, h = 20.0f, cs = 6.0f;
constexpr float right = x + w, bottom = y + h;

struct Corners
{
    bool topLeft, topRight, bottomLeft, bottomRight;
};

std::vector<Corners> allCornerCombinations()
{
    std::vector<Corners> all;

    // One bit per corner: 6 is binary 0110, which curves the top right and bottom left.
    for (int bits = 0; bits < 16; ++bits)
        all.push_back ({ (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0 });

    return all;
}
} // namespace

TEST (BevelPath, SquareCornersGiveTheBoxAndItsEdges)
{
    juce::Path outline, light, dark;
    buildOutlinePath (outline, x, y, w, h, cs, false, false, false, false);
    buildLightEdgePath (light, x, y, w, h, cs, false, false, false);
    buildDarkEdgePath (dark, x, y, w, h, cs, false, false, false);

    EXPECT_EQ (outline.getBounds(), juce::Rectangle<float> (x, y, w, h));
    EXPECT_TRUE (outline.contains (x + 0.01f, y + 0.01f));
    EXPECT_TRUE (outline.contains (right - 0.01f, bottom - 0.01f));

    // Light edge: up the left side, then along the top; dark edge: down the right, then along the bottom.
    EXPECT_EQ (light.getBounds(), juce::Rectangle<float> (x, y, w, h));
    using Points = std::vector<juce::Point<float>>;
    // The starting point is not a line end, so each edge lists two points. The outline lists
    // three, as its fourth side comes from closing the path.
    EXPECT_EQ (shapeOf (light).lineEnds, (Points { { x, y }, { right, y } }));
    EXPECT_EQ (shapeOf (dark).lineEnds, (Points { { right, bottom }, { x, bottom } }));
    EXPECT_EQ (shapeOf (outline).lineEnds, (Points { { right, y }, { right, bottom }, { x, bottom } }));
    expectNear (shapeOf (light).first, { x, bottom }, "light start");
    expectNear (shapeOf (light).last, { right, y }, "light end");
    expectNear (shapeOf (dark).first, { right, y }, "dark start");
    expectNear (shapeOf (dark).last, { x, bottom }, "dark end");
}

TEST (BevelPath, OutlineRoundsExactlyTheCurvedCorners)
{
    for (const auto c : allCornerCombinations())
    {
        SCOPED_TRACE (testing::Message() << "corners " << c.topLeft << c.topRight << c.bottomLeft << c.bottomRight);

        juce::Path outline;
        buildOutlinePath (outline, x, y, w, h, cs, c.topLeft, c.topRight, c.bottomLeft, c.bottomRight);

        const auto shape = shapeOf (outline);
        EXPECT_EQ (shape.subPaths, 1);
        EXPECT_TRUE (shape.closed);

        // The arcs touch the sides, so the box is the same whatever the corners.
        const auto bounds = outline.getBounds();
        EXPECT_NEAR (bounds.getX(), x, 1.0e-3f);
        EXPECT_NEAR (bounds.getY(), y, 1.0e-3f);
        EXPECT_NEAR (bounds.getRight(), right, 1.0e-3f);
        EXPECT_NEAR (bounds.getBottom(), bottom, 1.0e-3f);

        const float inset = 0.2f;
        // At 0.2 from both sides a point lies about 8.2 from the arc's centre, beyond the radius
        // of 6, so a curved corner leaves it out and a square one takes it in.
        EXPECT_EQ (outline.contains (x + inset, y + inset), ! c.topLeft);
        EXPECT_EQ (outline.contains (right - inset, y + inset), ! c.topRight);
        EXPECT_EQ (outline.contains (x + inset, bottom - inset), ! c.bottomLeft);
        EXPECT_EQ (outline.contains (right - inset, bottom - inset), ! c.bottomRight);

        // A point on each arc's middle lies on the outline's edge (inside by a hair).
        const auto arcMiddle = cs - cs * std::sqrt (0.5f) + 0.05f;
        // arcMiddle is 6 - 4.24 + 0.05, about 1.81. A corner cut off straight would leave this
        // point outside, so the check tells an arc from a slant.
        if (c.topLeft)
        {
            EXPECT_TRUE (outline.contains (x + arcMiddle, y + arcMiddle));
        }

        if (c.bottomRight)
        {
            EXPECT_TRUE (outline.contains (right - arcMiddle, bottom - arcMiddle));
        }
    }
}

TEST (BevelPath, EdgesAreOpenAndMeetWhereTheOtherBegins)
{
    for (const auto c : allCornerCombinations())
    {
        SCOPED_TRACE (testing::Message() << "corners " << c.topLeft << c.topRight << c.bottomLeft << c.bottomRight);

        juce::Path light, dark;
        // The two builders take different corners: the light edge has no bottom right, the dark
        // edge no top left.
        buildLightEdgePath (light, x, y, w, h, cs, c.topLeft, c.topRight, c.bottomLeft);
        buildDarkEdgePath (dark, x, y, w, h, cs, c.topRight, c.bottomLeft, c.bottomRight);

        const auto lightShape = shapeOf (light);
        const auto darkShape = shapeOf (dark);

        EXPECT_EQ (lightShape.subPaths, 1);
        EXPECT_EQ (darkShape.subPaths, 1);
        EXPECT_FALSE (lightShape.closed);
        EXPECT_FALSE (darkShape.closed);

        // A curved top right moves the joint to (37, 2), so that arc belongs to the dark edge. A
        // curved bottom left moves it to (9, 22), and that arc belongs to the light edge.
        const juce::Point<float> topRightJoint { c.topRight ? right - cs : right, y };
        const juce::Point<float> bottomLeftJoint { c.bottomLeft ? x + cs : x, bottom };

        expectNear (lightShape.first, bottomLeftJoint, "light start");
        expectNear (lightShape.last, topRightJoint, "light end");
        expectNear (darkShape.first, topRightJoint, "dark start");
        expectNear (darkShape.last, bottomLeftJoint, "dark end");

        // Each edge keeps to its own two sides.
        EXPECT_NEAR (light.getBounds().getX(), x, 1.0e-3f);
        EXPECT_NEAR (light.getBounds().getY(), y, 1.0e-3f);
        EXPECT_NEAR (dark.getBounds().getRight(), right, 1.0e-3f);
        EXPECT_NEAR (dark.getBounds().getBottom(), bottom, 1.0e-3f);
        // Only a limit, since the light edge stops short of the right side when the top right is
        // curved. The same goes for the dark edge at the left.
        EXPECT_LE (light.getBounds().getRight(), right + 1.0e-3f);
        EXPECT_GE (dark.getBounds().getX(), x - 1.0e-3f);
    }
}

TEST (BevelPath, BuildersAppendToThePathTheyAreGiven)
{
    juce::Path path;
    // Lies well away from the box, so the point tested below can only be inside this rectangle.
    path.addRectangle (100.0f, 100.0f, 5.0f, 5.0f);
    buildDarkEdgePath (path, x, y, w, h, cs, true, true, true);

    EXPECT_EQ (shapeOf (path).subPaths, 2);
    EXPECT_TRUE (path.contains (102.0f, 102.0f));
}
