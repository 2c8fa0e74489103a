// JUCE's X11 declarations give the embed host the display JUCE's own windows live on.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "hosting/NativeEmbedHost.h"

#include "common/platform/ShiftWheelGrab.h"
#include "common/platform/XErrorTrap.h"

#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>

namespace hx
{
namespace
{
    // A partial repaint slower than this is left to the settle pass from then on.
    constexpr double slowRedrawMs = 60.0;

    /** On X11, JUCE puts a hosted editor into a window of its own (an XEmbed host) that is a
        direct child of the editor's top-level window; the plug-in's window sits inside it.
        Those host windows are what is matched, moved and clipped here: their shape clips the
        plug-in's window with them. Everything runs on JUCE's own connection, so that these
        moves are ordered with the ones JUCE makes for the same windows. */
    class X11EmbedHost final : public NativeEmbedHost
    {
    public:
        void update (uint64_t parent, const embed::Request& request, const MatchedCallback& onMatched) override
        {
            if (parent == 0)
                return;
            auto* system = juce::XWindowSystem::getInstance();
            auto* display = system != nullptr ? system->getDisplay() : nullptr;
            if (display == nullptr)
                return;

            std::vector<uint64_t> taken;
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                platform::XErrorTrap trap (display);
                taken = carryOut (display, (::Window) parent, request, onMatched);
                XFlush (display);
            }
            if (! taken.empty())
                platform::shiftwheel::takeFrom (taken);
        }

        void reset() override
        {
            memory.tracked.clear();
            memory.boundWindows.clear();
        }

    private:
        embed::Memory memory;

        struct Found
        {
            std::vector<embed::Child> children;
            std::vector<int> borders;
        };

        /** The direct children of parent that show something, topmost first. */
        static Found childrenOf (::Display* display, ::Window parent, juce::Point<int> origin)
        {
            Found found;
            ::Window root = 0, parentOfParent = 0, *kids = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, parent, &root, &parentOfParent, &kids, &count) == 0)
                return found;
            // XQueryTree lists bottom to top; a tie between two windows goes to the one in front.
            for (unsigned int k = count; k-- > 0;)
            {
                XWindowAttributes a {};
                // InputOnly windows (JUCE's keyboard proxy among them) never show anything.
                if (XGetWindowAttributes (display, kids[k], &a) == 0 || a.c_class == InputOnly
                    || a.map_state == IsUnmapped || a.width < 1 || a.height < 1)
                    continue;
                embed::Child c;
                c.id = (uint64_t) kids[k];
                c.rect = { origin.x + a.x + a.border_width, origin.y + a.y + a.border_width, a.width, a.height };
                found.children.push_back (c);
                found.borders.push_back (a.border_width);
            }
            if (kids != nullptr)
                XFree (kids);
            return found;
        }

        static void setShape (::Display* display, ::Window w, const embed::RegionState& region)
        {
            if (region.kind == embed::Kind::whole)
            {
                XShapeCombineMask (display, w, ShapeBounding, 0, 0, None, ShapeSet);
                return;
            }
            XRectangle r {};
            int n = 0;
            if (region.kind == embed::Kind::clipped)
            {
                const auto v = region.visibleIn (0, 0);
                r = { (short) v.getX(), (short) v.getY(), (unsigned short) v.getWidth(), (unsigned short) v.getHeight() };
                n = v.isEmpty() ? 0 : 1;
            }
            XShapeCombineRectangles (display, w, ShapeBounding, 0, 0, &r, n, ShapeSet, Unsorted);
        }

        /** Asks for an Expose of the area of w, and of the same area of the windows inside it
            (the plug-in's own window), which paint themselves when told. */
        static void expose (::Display* display, ::Window w, juce::Rectangle<int> area)
        {
            XClearArea (display, w, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(), True);
            ::Window root = 0, parent = 0, *kids = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, w, &root, &parent, &kids, &count) == 0)
                return;
            for (unsigned int k = 0; k < count; ++k)
            {
                XWindowAttributes a {};
                if (XGetWindowAttributes (display, kids[k], &a) == 0 || a.c_class == InputOnly || a.map_state != IsViewable)
                    continue;
                const auto inKid = area.translated (-(a.x + a.border_width), -(a.y + a.border_width)).getIntersection ({ 0, 0, a.width, a.height });
                if (! inKid.isEmpty())
                    XClearArea (display, kids[k], inKid.getX(), inKid.getY(), (unsigned) inKid.getWidth(), (unsigned) inKid.getHeight(), True);
            }
            if (kids != nullptr)
                XFree (kids);
        }

        std::vector<uint64_t> carryOut (::Display* display, ::Window parent, const embed::Request& request, const MatchedCallback& onMatched)
        {
            ::Window childOfRoot = 0;
            int ox = 0, oy = 0;
            if (XTranslateCoordinates (display, parent, DefaultRootWindow (display), 0, 0, &ox, &oy, &childOfRoot) == 0)
                return {};
            const juce::Point<int> origin (ox, oy);
            const auto found = childrenOf (display, parent, origin);
            const auto& children = found.children;
            const auto plan = embed::plan (request, origin, children, memory);

            std::vector<uint64_t> matched;
            for (const auto& d : plan.matched)
            {
                const auto& c = children[(size_t) d.child];
                const auto w = (::Window) c.id;
                const int border = found.borders[(size_t) d.child];
                matched.push_back (c.id);
                if (d.move)
                    XMoveWindow (display, w, d.position.x - border, d.position.y - border);
                if (d.setRegion)
                    setShape (display, w, d.region);
                if (d.redraw == embed::Redraw::whole)
                    expose (display, w, { 0, 0, c.rect.getWidth(), c.rect.getHeight() });
                else if (d.redraw == embed::Redraw::exposedOnly && ! d.exposed.isEmpty())
                {
                    // The repaint itself is the plug-in's, asynchronous: what is timed is the
                    // server taking the requests.
                    const auto start = std::chrono::steady_clock::now();
                    expose (display, w, d.exposed);
                    XSync (display, False);
                    if (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count() > slowRedrawMs)
                        memory.slowRedraw.insert (c.id);
                }
                if (d.reportMatched && onMatched)
                    onMatched (d.card, c.id, juce::Time::getMillisecondCounter(), d.untouched);
            }
            for (const auto k : plan.hide)
                setShape (display, (::Window) children[(size_t) k].id, { embed::Kind::unclaimed, 0, 0, 0, 0 });
            return matched;
        }
    };
} // namespace

std::unique_ptr<NativeEmbedHost> createNativeEmbedHost() { return std::make_unique<X11EmbedHost>(); }
} // namespace hx
