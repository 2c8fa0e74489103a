#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

/** What keeps the native windows of hosted editors inside their cards decides, from plain
    geometry, which window belongs to which card, where it goes, what of it shows and what to
    redraw. The X11 side only carries the decisions out. [message thread] */
namespace embed
{
constexpr int maxCards = 16;

struct Item
{
    bool visible = false;
    juce::Rectangle<int> bounds; // screen bounds of the card's editor component
    float fade = 1.0f;           // the uncovered share of its height
    bool operator== (const Item& o) const noexcept { return visible == o.visible && bounds == o.bounds && fade == o.fade; }
};

struct Request
{
    juce::Rectangle<int> editorBounds, viewportBounds;
    std::array<Item, maxCards> items {};
    bool scrolling = false, copyBitsOnMove = false, settled = false, animating = false;
    bool operator== (const Request& o) const noexcept
    {
        return editorBounds == o.editorBounds && viewportBounds == o.viewportBounds && items == o.items && scrolling == o.scrolling
               && copyBitsOnMove == o.copyBitsOnMove && settled == o.settled && animating == o.animating;
    }
};

enum class Kind : int { clipped = 0, whole = 1, unclaimed = 2, outOfView = 3 };

/** What of a native window shows, in its own pixels. */
struct RegionState
{
    Kind kind = Kind::outOfView;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator== (const RegionState& o) const noexcept
    {
        return kind == o.kind && x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
    bool operator!= (const RegionState& o) const noexcept { return ! operator== (o); }
    /** The visible part as a rectangle of a window of the given size. */
    juce::Rectangle<int> visibleIn (int width, int height) const;
};

struct Child
{
    uint64_t id = 0;
    juce::Rectangle<int> rect; // screen rectangle
};

enum class Redraw { none, whole, exposedOnly };

struct Decision
{
    int card = -1;
    int child = -1; // index into the children
    bool move = false;
    juce::Point<int> position; // the new top-left corner, relative to the parent's origin
    bool setRegion = false;
    RegionState region;
    Redraw redraw = Redraw::none;
    juce::Rectangle<int> exposed; // for exposedOnly: the part that became visible
    bool reportMatched = false;
    /** This pass neither moved, clipped nor redrew the window, and nothing scrolls: its pixels
        are still the plug-in's own painting. */
    bool untouched = false;
};

struct Plan
{
    std::vector<Decision> matched;
    std::vector<int> hide; // children no card claims whose region must be emptied
};

/** The host's memory between updates. */
struct Memory
{
    std::map<uint64_t, RegionState> tracked;
    std::vector<uint64_t> boundWindows; // per card, 0 for none; empty until the first update
    std::set<uint64_t> slowRedraw;
};

/** One update: matches children to cards by scale and distance, positions and clips them,
    and hides those no card claims. memory is brought up to date as if the plan were carried
    out. origin: the screen position of the parent window's client area. */
Plan plan (const Request& request, juce::Point<int> origin, const std::vector<Child>& children, Memory& memory);

/** Keeps a misbehaving native-window update from running forever: after three faults
    nothing more is tried. */
class FaultLimit
{
public:
    bool allows() const noexcept { return faults < 3; }
    void noteFault() noexcept { ++faults; }
    int count() const noexcept { return faults; }

private:
    int faults = 0;
};
} // namespace embed
