/*
 * Collects dirty rectangles and, when they are taken, greedily joins pairs until no join pays off.
 */
#include "editor/RepaintBatch.h"

namespace
{
juce::int64 pixels (juce::Rectangle<int> r)
{
    // Widened before multiplying, so a large area can't overflow int.
    return (juce::int64) r.getWidth() * r.getHeight();
}
} // namespace

void RepaintBatch::add (juce::Rectangle<int> area)
{
    if (! area.isEmpty())
        areas.push_back (area);
}

std::vector<juce::Rectangle<int>> RepaintBatch::take()
{
    auto merged = std::move (areas);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next
    // batch.
    areas.clear();
    // A union can make a merge with a third rectangle worth it: passes until none is.
    for (bool again = true; again;)
    {
        again = false;
        for (size_t i = 0; i < merged.size(); ++i)
            for (size_t j = i + 1; j < merged.size();)
            {
                const auto a = merged[i], b = merged[j];
                const auto both = a.getUnion (b);
                // Two 100 by 10 strips, 10 pixels apart vertically, cover 2000 pixels and their
                // union 3000; that is within 2000 + 2048, so they merge.
                if (pixels (both) <= pixels (a) + pixels (b) - pixels (a.getIntersection (b)) + pixelsPerRectangle)
                {
                    merged[i] = both;
                    // j stays put, as the next rectangle has moved into its slot.
                    merged.erase (merged.begin() + (std::ptrdiff_t) j);
                    again = true;
                }
                else
                    ++j;
            }
    }
    return merged;
}
