/*
 * Picks one of four constant grids of column edges, so rows asking with the same three inputs line
 * up.
 */
#include "editor/CardColumns.h"

namespace
{
// The thirteenth value is a second start for the last span, so it falls inside an earlier column:
// 0.90 lies between 0.855 and 0.925.
const CardColumns wideColumns{{0.30f, 0.545f, 0.555f, 0.625f, 0.635f, 0.765f, 0.775f, 0.845f, 0.855f, 0.925f, 0.935f, 0.99f, 0.90f, 0.29f}};
const CardColumns narrowColumns{{0.385f, 0.56f, 0.57f, 0.645f, 0.655f, 0.755f, 0.765f, 0.845f, 0.852f, 0.925f, 0.935f, 0.99f, 0.852f, 0.375f}};
const CardColumns smallColumns{{0.0f, 0.37f, 0.375f, 0.475f, 0.48f, 0.69f, 0.70f, 0.78f, 0.785f, 0.915f, 0.925f, 0.99f, 0.78f, 0.36f}};
const CardColumns tinyColumns{{0.0f, 0.35f, 0.355f, 0.465f, 0.47f, 0.69f, 0.695f, 0.775f, 0.78f, 0.935f, 0.94f, 0.995f, 0.70f, 0.34f}};
} // namespace

CardColumns getCardColumns (bool narrow, float width, bool small)
{
    if (small)
        return width < 360.0f ? tinyColumns : smallColumns;
    return narrow ? narrowColumns : wideColumns;
}
