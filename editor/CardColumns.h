#pragma once

#include <array>
#include <cstddef>

/** Fractions of a card row's width that place its columns. A row reads the spans [c0, c1],
    [c2, c3], [c4, c5], [c6, c7], [c8, c9], [c10, c11] and [c12, c11], and c13 as one more mark
    when it is at least 500 px wide. */
struct CardColumns
{
    std::array<float, 14> c{};

    float operator[] (int index) const noexcept { return c[(std::size_t) index]; }
};

/** One of four fixed grids: when small is false narrow chooses; when small is true narrow is
    ignored and the width chooses (below 360 px or not). Callers pass narrow = width < 900 s and
    small = width < 500. */
CardColumns getCardColumns (bool narrow, float width, bool small);
