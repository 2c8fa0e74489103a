/*
 * Plans one update of the native windows in two passes. The first goes through the visible cards
 * in order: each claims a window, works out its position and visible region, then compares that
 * region with the remembered one to choose the least redraw. The second hides the windows left
 * unclaimed. Memory is rewritten along the way, so the caller must carry out each plan, or later
 * comparisons start from a state that the windows never had.
 */
#include "hosting/EmbedGeometry.h"

#include <cmath>

namespace embed
{
namespace
{
// Halves go to the even neighbour, as the display scaling does.
int nearest (double v) { return (int) std::nearbyint (v); }

constexpr double sameScaleTolerance = 0.05;
// In screen pixels, horizontal and vertical distance added together.
constexpr double farthestMatch = 4000.0;
} // namespace

juce::Rectangle<int> RegionState::visibleIn (int width, int height) const
{
    switch (kind)
    {
        case Kind::whole: return { 0, 0, width, height };
        // A right or bottom edge before its opposite gives an empty rectangle, not a negative
        // size.
        case Kind::clipped: return juce::Rectangle<int>::leftTopRightBottom (x0, y0, juce::jmax (x0, x1), juce::jmax (y0, y1));
        case Kind::unclaimed:
        case Kind::outOfView: break;
    }
    return {};
}

Plan plan (const Request& request, juce::Point<int> origin, const std::vector<Child>& givenChildren, Memory& memory)
{
    Plan result;
    auto children = givenChildren;
    std::vector<bool> used (children.size(), false);
    if (memory.boundWindows.size() < (size_t) maxCards)
        memory.boundWindows.assign ((size_t) maxCards, 0);

    for (int i = 0; i < maxCards; ++i)
    {
        const auto& item = request.items[(size_t) i];
        if (! item.visible)
            continue;
        const auto b = item.bounds;
        // With a height of 300 and a fade of 0.5, only the top 150 rows can show; the viewport
        // then cuts this further.
        const int uncovered = juce::jmax (0, nearest ((double) ((float) b.getHeight() * item.fade)));
        const auto clip = b.getIntersection (request.viewportBounds).getIntersection ({ b.getX(), b.getY(), b.getWidth(), uncovered });

        const auto scaleOf = [&] (const Child& c) {
            // Window pixels per card unit: a 600 by 450 window on a 400 by 300 card gives 1.5 both
            // ways. A card without width or height gives infinity or NaN, which the comparison in
            // isCandidate refuses.
            return std::pair<double, double> { (double) c.rect.getWidth() / b.getWidth(), (double) c.rect.getHeight() / b.getHeight() };
        };
        const auto isCandidate = [&] (size_t k) {
            const auto [sx, sy] = scaleOf (children[k]);
            return ! used[k] && std::abs (sx - sy) <= sameScaleTolerance;
        };
        // Where the window's corner should be on screen: a card 100 units right of the editor's
        // edge, at scale 1.5 with the origin at 20, is expected at 170.
        const auto expected = [&] (const Child& c) {
            const auto [sx, sy] = scaleOf (c);
            return std::pair<double, double> { (b.getX() - request.editorBounds.getX()) * sx + origin.x,
                                               (b.getY() - request.editorBounds.getY()) * sy + origin.y };
        };

        int best = -1;
        double bestScore = 0.0;
        // The window bound last time wins wherever it now is, provided its scale still fits.
        // bestScore stays 0, so the distance limit does not apply to it and a long scroll cannot
        // swap windows between cards.
        for (size_t k = 0; k < children.size(); ++k)
            if (children[k].id == memory.boundWindows[(size_t) i] && ! used[k] && isCandidate (k))
            {
                best = (int) k;
                break;
            }
        // Otherwise the nearest free window of a fitting scale is taken; on a tie the earlier one
        // stays.
        if (best < 0)
            for (size_t k = 0; k < children.size(); ++k)
            {
                if (! isCandidate (k))
                    continue;
                const auto [ex, ey] = expected (children[k]);
                const double score = std::abs (children[k].rect.getY() - ey) + std::abs (children[k].rect.getX() - ex);
                if (best < 0 || score < bestScore)
                {
                    best = (int) k;
                    bestScore = score;
                }
            }
        if (best < 0 || bestScore > farthestMatch)
            continue;

        auto& c = children[(size_t) best];
        used[(size_t) best] = true;
        memory.boundWindows[(size_t) i] = c.id;
        const auto [sx, sy] = scaleOf (c);

        Decision d;
        d.card = i;
        d.child = best;
        const auto [ex, ey] = expected (c);
        const juce::Point<int> target (nearest (ex), nearest (ey));
        // A card with nothing in view leaves its window where it is, since the empty region
        // already hides it.
        if (c.rect.getPosition() != target && ! clip.isEmpty())
        {
            d.move = true;
            d.position = target - origin;
            c.rect.setPosition (target);
        }

        if (! clip.isEmpty())
        {
            // The clip becomes window pixels counted from the card's corner: a clip starting 40
            // units down at scale 1.5 gives y0 = 60. With an empty clip the region keeps its
            // default, outOfView.
            d.region.x0 = nearest ((clip.getX() - b.getX()) * sx);
            d.region.y0 = nearest ((clip.getY() - b.getY()) * sy);
            d.region.x1 = nearest ((clip.getRight() - b.getX()) * sx);
            d.region.y1 = nearest ((clip.getBottom() - b.getY()) * sy);
            d.region.kind = clip == b ? Kind::whole : Kind::clipped;
        }

        const auto known = memory.tracked.find (c.id);
        const bool newlyTracked = known == memory.tracked.end();
        const auto old = newlyTracked ? RegionState {} : known->second;
        d.setRegion = newlyTracked || old != d.region;
        memory.tracked[c.id] = d.region;

        if ((d.move || d.setRegion || request.settled) && ! clip.isEmpty())
        {
            // At rest, or on first sight, the whole window is redrawn. During a scroll a mere move
            // asks for nothing, and windows listed in slowRedraw wait until the view has settled.
            if (! request.scrolling || request.settled || newlyTracked)
                d.redraw = Redraw::whole;
            else if (d.setRegion && memory.slowRedraw.count (c.id) == 0)
            {
                // While scrolling only the strip that came into view is repainted.
                const auto now = d.region.visibleIn (c.rect.getWidth(), c.rect.getHeight());
                const auto before = old.visibleIn (c.rect.getWidth(), c.rect.getHeight());
                // If rows 60 to 450 showed before and 0 to 450 show now, the strip is rows 0 to
                // 60. Separate strips are merged into one bounding box.
                juce::RectangleList<int> exposed (now);
                exposed.subtract (before);
                d.exposed = exposed.getBounds();
                d.redraw = Redraw::exposedOnly;
            }
        }
        d.reportMatched = item.fade >= 1.0f && ! request.animating;
        // A move, a new clip or a redraw (which clears the window first) leaves pixels the
        // plug-in has not painted again yet.
        d.untouched = ! request.scrolling && ! d.move && ! d.setRegion && d.redraw == Redraw::none;
        result.matched.push_back (d);
    }

    const RegionState unclaimed { Kind::unclaimed, 0, 0, 0, 0 };
    for (size_t k = 0; k < children.size(); ++k)
    {
        if (used[k])
            continue;
        const auto known = memory.tracked.find (children[k].id);
        // A window already marked unclaimed is not hidden again. If a card claims it later, the
        // stored state differs from the new region, which forces setRegion.
        if (known != memory.tracked.end() && known->second == unclaimed)
            continue;
        memory.tracked[children[k].id] = unclaimed;
        result.hide.push_back ((int) k);
    }
    return result;
}
} // namespace embed
