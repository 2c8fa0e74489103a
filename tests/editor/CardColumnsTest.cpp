/*
 * Checks the table of horizontal positions that lays out a card row, given as fractions of the
 * row's width. One test pins which grid each combination of flags and width selects, the other
 * that the positions keep their order in whichever grid is chosen.
 */
#include "editor/CardColumns.h"

#include <gtest/gtest.h>

namespace
{
// One input of the lookup and three of the positions it must return, enough to identify the grid
// without listing it in full.
struct ColumnCase
{
    bool narrow;
    float width;
    bool small;
    float c0, c12, c13; // the marks that tell the four grids apart
};

TEST (CardColumns, SmallIgnoresNarrowAndSplitsAt360)
{
    // With small set, 360 itself still takes the roomier grid and 359.9 the tighter one, whatever
    // narrow says.
    const ColumnCase cases[] = {
        {false, 1200.0f, false, 0.30f, 0.90f, 0.29f},
        {true, 700.0f, false, 0.385f, 0.852f, 0.375f},
        {false, 360.0f, true, 0.0f, 0.78f, 0.36f},
        {true, 360.0f, true, 0.0f, 0.78f, 0.36f},
        {true, 359.9f, true, 0.0f, 0.70f, 0.34f},
        {false, 100.0f, true, 0.0f, 0.70f, 0.34f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.narrow << " " << c.width << " " << c.small);
        const auto columns = getCardColumns (c.narrow, c.width, c.small);
        EXPECT_FLOAT_EQ (columns[0], c.c0);
        EXPECT_FLOAT_EQ (columns[12], c.c12);
        EXPECT_FLOAT_EQ (columns[13], c.c13);
    }
}

TEST (CardColumns, EverySetHasOrderedSpansInsideTheRow)
{
    for (const bool small : {false, true})
        for (const bool narrow : {false, true})
            for (const float width : {200.0f, 400.0f, 1000.0f})
            {
                const auto columns = getCardColumns (narrow, width, small);
                // Positions 0 to 11 must strictly increase, or a column would have no width or a
                // negative one. 12 and 13 are extra marks outside that sequence and are checked
                // separately below.
                for (int i = 1; i <= 11; ++i)
                    EXPECT_LT (columns[i - 1], columns[i]) << i;
                EXPECT_GE (columns[0], 0.0f);
                EXPECT_LE (columns[11], 1.0f);
                // "+ RACK" spans c12 .. c11 and the extra mark lies left of the level bar's end.
                EXPECT_LT (columns[12], columns[11]);
                EXPECT_LT (columns[13], columns[1]);
            }
}
} // namespace
