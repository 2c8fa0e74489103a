/*
 * Feeds sets of rectangles to a repaint batch and compares the merged areas that it hands out.
 * Neighbours should become one area, while distant ones stay separate so that the space between
 * them isn't repainted.
 */
#include "editor/RepaintBatch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using Rects = std::vector<juce::Rectangle<int>>;

struct BatchCase
{
    const char* name;
    Rects added;
    Rects merged;
};

// Orders by top edge, then left edge, so the comparison doesn't depend on the order in which the
// batch returns its areas.
Rects sorted (Rects r)
{
    std::sort (r.begin(), r.end(), [] (auto a, auto b)
        { return a.getY() != b.getY() ? a.getY() < b.getY() : a.getX() < b.getX(); });
    return r;
}

/** A column of eight card bars moving by a few pixels, with the connectors' legs between them,
    as one tick of moving levels repaints them. */
Rects columnOfBars()
{
    Rects r;
    for (int k = 0; k < 8; ++k)
    {
        r.push_back ({584 + k % 3, 283 + 117 * k, 8, 40});
        if (k < 7)
            r.push_back ({583, 323 + 117 * k, 10, 77});
    }
    return r;
}

TEST (RepaintBatch, MergesWhatLiesCloseAndKeepsWhatLiesApart)
{
    // The column merges to x 583 to 594 and y 283 to 1142, since the last bar starts at 283 + 117
    // * 7 = 1102 and is 40 high.
    const BatchCase cases[] = {
        {"a column of bars and legs", columnOfBars(), {{583, 283, 11, 859}}},
        {"two boxes far apart on a row", {{0, 0, 20, 20}, {500, 0, 20, 20}}, {{0, 0, 20, 20}, {500, 0, 20, 20}}},
        {"two overlapping boxes", {{0, 0, 50, 50}, {25, 25, 50, 50}}, {{0, 0, 75, 75}}},
        {"an empty area", {{}, {10, 10, 5, 5}, {30, 30, 0, 4}}, {{10, 10, 5, 5}}},
        {"a text beside a bar, and one far below", {{100, 0, 8, 40}, {140, 10, 30, 20}, {100, 900, 30, 20}}, {{100, 0, 70, 40}, {100, 900, 30, 20}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RepaintBatch batch;
        for (const auto& r : c.added)
            batch.add (r);
        EXPECT_EQ (sorted (batch.take()), sorted (c.merged));
        // Taking the areas also empties the batch.
        EXPECT_TRUE (batch.take().empty());
    }
}
} // namespace
