/*
 * Checks the planning step that pairs plug-in windows with the cards of an editor and decides what
 * to move, clip, redraw or hide. A request gives the wanted geometry, the child list gives the
 * windows as they are now, and plan returns the actions without carrying them out. What was
 * decided earlier is kept in a Memory, so calls that share one depend on their order. The tests
 * play the window system themselves by passing the windows' new places to the next call.
 */
#include "hosting/EmbedGeometry.h"

#include <gtest/gtest.h>

namespace
{
// The plug-in's editor fills its top-level window, whose client area starts at (100, 100).
const juce::Rectangle<int> editorArea { 100, 100, 1000, 800 };
// Card and window rectangles share one coordinate system, but planned positions are relative to
// this point: the card at (300, 400) gives (200, 300).
const juce::Point<int> origin { 100, 100 };
// Covers y from 150 to 850, 50 pixels less than the editor at the top and at the bottom, so a card
// can be cut on either side.
const juce::Rectangle<int> viewport { 100, 150, 1000, 700 };
const juce::Rectangle<int> card { 300, 400, 200, 100 }; // its window belongs at (300, 400)

// Fills only the first item. The scrolling, settled and animating flags stay as constructed, and a
// test that needs them sets them on the result.
embed::Request requestFor (juce::Rectangle<int> bounds, float fade = 1.0f)
{
    embed::Request r;
    r.editorBounds = editorArea;
    r.viewportBounds = viewport;
    r.items[0] = { true, bounds, fade };
    return r;
}

// A window matches when its width and height differ from the card's by the same factor and it is
// not too far off. At 1.25 the position scales as well: (200, 300) becomes (250, 375). Distance is
// the sum of both axes, so 2000 + 2000 is still accepted and 2001 + 2000 is not.
TEST (EmbedGeometry, AWindowIsMatchedByItsScaleAndItsDistance)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<int> child;
        bool matched;
        bool moved;
        juce::Point<int> position; // relative to the parent's origin
    };
    const Case cases[] = {
        { "same size, in place", { 300, 400, 200, 100 }, true, false, {} },
        { "stretched 1.5 by 1.0", { 300, 400, 300, 100 }, false, false, {} },
        { "scaled 1.25 both ways", { 0, 0, 250, 125 }, true, true, { 250, 375 } },
        { "4000 pixels away", { 300 + 2000, 400 + 2000, 200, 100 }, true, true, { 200, 300 } },
        { "4001 pixels away", { 300 + 2001, 400 + 2000, 200, 100 }, false, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new memory for each case, since a window bound in one would be favoured in the next.
        embed::Memory memory;
        const auto plan = embed::plan (requestFor (card), origin, { { 7, c.child } }, memory);
        ASSERT_EQ (plan.matched.size(), c.matched ? 1u : 0u);
        EXPECT_EQ (plan.hide, c.matched ? std::vector<int> {} : std::vector<int> { 0 });
        if (! c.matched)
        {
            // An unmatched window is remembered as unclaimed, besides being listed for hiding.
            EXPECT_EQ (memory.tracked.at (7).kind, embed::Kind::unclaimed);
            continue;
        }
        EXPECT_EQ (plan.matched[0].move, c.moved);
        if (c.moved)
            EXPECT_EQ (plan.matched[0].position, c.position);
        EXPECT_EQ (memory.boundWindows[0], 7u);
    }
}

// The child and hide values are indexes into the list passed in, not window ids. In both calls
// index 1 is window 2, first because it lies nearer and then because it is already bound.
TEST (EmbedGeometry, TheNearestOfTwoSameScaleWindowsWinsAndKeepsItsCard)
{
    embed::Memory memory;
    const std::vector<embed::Child> children { { 1, { 700, 700, 200, 100 } }, { 2, { 310, 405, 200, 100 } } };
    auto plan = embed::plan (requestFor (card), origin, children, memory);
    ASSERT_EQ (plan.matched.size(), 1u);
    EXPECT_EQ (plan.matched[0].child, 1);
    EXPECT_EQ (plan.hide, std::vector<int> { 0 });

    // Bound once, it stays the card's even when another lies nearer.
    const std::vector<embed::Child> later { { 3, { 300, 400, 200, 100 } }, { 2, { 900, 800, 200, 100 } } };
    plan = embed::plan (requestFor (card), origin, later, memory);
    ASSERT_EQ (plan.matched.size(), 1u);
    EXPECT_EQ (plan.matched[0].child, 1);
}

// The four region numbers are edges, left, top, right and bottom, not a size. A card from y 100 to
// 200 loses its first 50 rows to the viewport's top at 150, which leaves rows 50 to 100. A fade of
// 0.5 shows the upper half: 100 * 0.5 = 50 rows.
TEST (EmbedGeometry, TheVisiblePartFollowsTheViewportAndTheFade)
{
    using embed::Kind;
    struct Case
    {
        const char* name;
        juce::Rectangle<int> bounds;
        float fade;
        embed::RegionState region;
        bool redrawn;
    };
    const Case cases[] = {
        { "inside", card, 1.0f, { Kind::whole, 0, 0, 200, 100 }, true },
        { "half below the viewport", { 300, 800, 200, 100 }, 1.0f, { Kind::clipped, 0, 0, 200, 50 }, true },
        { "half above the viewport", { 300, 100, 200, 100 }, 1.0f, { Kind::clipped, 0, 50, 200, 100 }, true },
        { "all out", { 300, 900, 200, 100 }, 1.0f, { Kind::outOfView, 0, 0, 0, 0 }, false },
        { "faded in halfway", card, 0.5f, { Kind::clipped, 0, 0, 200, 50 }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        embed::Memory memory;
        const std::vector<embed::Child> children { { 7, c.bounds } }; // already in place
        const auto plan = embed::plan (requestFor (c.bounds, c.fade), { 100, 100 }, children, memory);
        ASSERT_EQ (plan.matched.size(), 1u);
        EXPECT_TRUE (plan.matched[0].region == c.region);
        EXPECT_TRUE (plan.matched[0].setRegion);
        EXPECT_EQ (plan.matched[0].redraw != embed::Redraw::none, c.redrawn);

        // The same geometry again touches nothing.
        const auto again = embed::plan (requestFor (c.bounds, c.fade), { 100, 100 }, children, memory);
        ASSERT_EQ (again.matched.size(), 1u);
        EXPECT_FALSE (again.matched[0].setRegion);
        EXPECT_FALSE (again.matched[0].move);
        EXPECT_EQ (again.matched[0].redraw, embed::Redraw::none);
    }
}

// At y 800 the viewport's bottom at 850 leaves 50 rows in view, at y 775 it leaves 75. Only the 25
// new rows, starting at row 50, need painting. Unlike the regions, the exposed part is a rectangle
// with width and height.
TEST (EmbedGeometry, ScrollingRepaintsOnlyWhatComesIntoView)
{
    embed::Memory memory;
    auto request = requestFor ({ 300, 800, 200, 100 }); // the top half shows
    embed::plan (request, origin, { { 7, { 300, 800, 200, 100 } } }, memory);

    request = requestFor ({ 300, 775, 200, 100 }); // scrolled up by 25
    request.scrolling = true;
    auto plan = embed::plan (request, origin, { { 7, { 300, 800, 200, 100 } } }, memory);
    ASSERT_EQ (plan.matched.size(), 1u);
    EXPECT_TRUE (plan.matched[0].move);
    EXPECT_EQ (plan.matched[0].redraw, embed::Redraw::exposedOnly);
    EXPECT_EQ (plan.matched[0].exposed, juce::Rectangle<int> (0, 50, 200, 25));

    // A window known to repaint slowly waits for the settle pass.
    memory.slowRedraw.insert (7);
    request = requestFor ({ 300, 760, 200, 100 });
    request.scrolling = true;
    plan = embed::plan (request, origin, { { 7, { 300, 775, 200, 100 } } }, memory);
    EXPECT_EQ (plan.matched[0].redraw, embed::Redraw::none);
    request.settled = true;
    request.scrolling = false;
    plan = embed::plan (request, origin, { { 7, { 300, 760, 200, 100 } } }, memory);
    EXPECT_EQ (plan.matched[0].redraw, embed::Redraw::whole);
}

// The second window is 10 by 500 against a card of 200 by 100, so its factors of 0.05 and 5 rule
// it out. It is still in the list for the second call, but the memory keeps it from being hidden
// again.
TEST (EmbedGeometry, CardsFadingInAreNotReportedAndAnUnclaimedWindowIsHiddenOnce)
{
    embed::Memory memory;
    auto request = requestFor (card);
    request.animating = true;
    const std::vector<embed::Child> children { { 7, card }, { 8, { 0, 0, 10, 500 } } };
    auto plan = embed::plan (request, origin, children, memory);
    ASSERT_EQ (plan.matched.size(), 1u);
    EXPECT_FALSE (plan.matched[0].reportMatched);
    EXPECT_EQ (plan.hide, std::vector<int> { 1 });

    request.animating = false;
    plan = embed::plan (request, origin, children, memory);
    EXPECT_TRUE (plan.matched[0].reportMatched);
    EXPECT_TRUE (plan.hide.empty());
}

// A pass that moves, clips or redraws the window changes its pixels before the plug-in has
// painted it again: they would give the card the window's cleared background for its edges.
TEST (EmbedGeometry, OnlyAWindowThePassLeftAsItWasCountsAsUntouched)
{
    struct Pass
    {
        const char* name;
        juce::Rectangle<int> bounds;
        juce::Rectangle<int> child; // where the window is before the pass
        bool scrolling, settled, untouched;
    };
    const Pass passes[] = {
        { "first seen", card, card, false, false, false },
        { "left as it was", card, card, false, false, true },
        { "moved", card.translated (0, -20), card, false, false, false },
        { "in place after the move", card.translated (0, -20), card.translated (0, -20), false, false, true },
        { "clipped by the viewport", { 300, 800, 200, 100 }, { 300, 800, 200, 100 }, false, false, false },
        { "while scrolling", { 300, 800, 200, 100 }, { 300, 800, 200, 100 }, true, false, false },
        { "the settle pass's redraw", { 300, 800, 200, 100 }, { 300, 800, 200, 100 }, false, true, false },
        { "after the redraw", { 300, 800, 200, 100 }, { 300, 800, 200, 100 }, false, false, true },
    };
    // One memory serves all rows, so their order is part of the test: each row starts from the
    // state the one before it left. The clipped row, for instance, is touched only because the
    // region was whole until then.
    embed::Memory memory;
    for (const auto& p : passes)
    {
        SCOPED_TRACE (p.name);
        auto request = requestFor (p.bounds);
        request.scrolling = p.scrolling;
        request.settled = p.settled;
        const auto plan = embed::plan (request, origin, { { 7, p.child } }, memory);
        ASSERT_EQ (plan.matched.size(), 1u);
        EXPECT_TRUE (plan.matched[0].reportMatched);
        EXPECT_EQ (plan.matched[0].untouched, p.untouched);
    }
}

// The limit is asked before each fault is noted, so updates are still allowed after two faults and
// end with the third.
TEST (EmbedGeometry, ThreeFaultsStopTheUpdates)
{
    embed::FaultLimit limit;
    for (int fault = 0; fault < 3; ++fault)
    {
        EXPECT_TRUE (limit.allows()) << fault;
        limit.noteFault();
    }
    EXPECT_FALSE (limit.allows());
}
} // namespace
