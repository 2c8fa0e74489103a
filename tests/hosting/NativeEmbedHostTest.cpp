#include <gtest/gtest.h>

#include "hosting/NativeEmbedHost.h"

#include "common/platform/XErrorTrap.h"
#include "support/XTestWindows.h"

namespace
{
using testsupport::XTestWindows;

// The editor's top-level window: its client area starts at (100, 100), at scale 1.
const juce::Rectangle<int> editorArea { 100, 100, 800, 600 };
const juce::Rectangle<int> viewport { 100, 150, 800, 400 };

struct Matched
{
    int card;
    uint64_t window;
};

struct EmbedFixture : ::testing::Test
{
    XTestWindows x;
    Window parent = 0;
    std::unique_ptr<hx::NativeEmbedHost> host = hx::createNativeEmbedHost();
    std::vector<Matched> reported;
    std::function<void (int)> whenMatched;

    void SetUp() override
    {
        ASSERT_NE (x.display, nullptr) << "the test needs an X display";
        parent = x.makeTopLevel (editorArea.getX(), editorArea.getY(), editorArea.getWidth(), editorArea.getHeight());
    }

    embed::Request request (std::initializer_list<std::pair<int, juce::Rectangle<int>>> cards)
    {
        embed::Request r;
        r.editorBounds = editorArea;
        r.viewportBounds = viewport;
        for (const auto& [i, bounds] : cards)
            r.items[(size_t) i] = { true, bounds, 1.0f };
        return r;
    }

    void update (const embed::Request& r)
    {
        XSync (x.display, False);
        host->update ((uint64_t) parent, r, [this] (int card, uint64_t w, uint32_t) {
            reported.push_back ({ card, w });
            if (whenMatched)
                whenMatched (card);
        });
    }

    juce::Point<int> positionOf (Window w)
    {
        const auto a = x.attributes (w);
        return { a.x, a.y };
    }

    void emptyShape (Window w)
    {
        XShapeCombineRectangles (x.display, w, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XSync (x.display, False);
    }
};

TEST_F (EmbedFixture, MatchedWindowsAreMovedAndClippedToTheirCardsAndTheOthersEmptied)
{
    // Card 0 sits half below the viewport, card 1 inside it, card 2 below it; card 3's only
    // window of its shape is 4001 pixels from where it belongs.
    const auto half = x.make (parent, 30, 340, 300, 200);
    const auto inside = x.make (parent, 400, 100, 150, 100);
    const auto below = x.make (parent, 20, 500, 200, 100);
    const auto far = x.make (parent, 600 + 4001, 60, 50, 200);
    const auto stray = x.make (parent, 10, 10, 120, 30);
    emptyShape (inside);

    update (request ({ { 0, { 120, 450, 300, 200 } }, { 1, { 500, 200, 150, 100 } },
        { 2, { 120, 600, 200, 100 } }, { 3, { 700, 160, 50, 200 } } }));

    struct Case
    {
        const char* name;
        Window window;
        juce::Point<int> position;
        bool shaped;
        std::vector<juce::Rectangle<int>> visible;
    };
    const Case cases[] = {
        { "half out: moved, its top half shows", half, { 20, 350 }, true, { { 0, 0, 300, 100 } } },
        { "inside: its shape is reset", inside, { 400, 100 }, false, {} },
        { "out of view: left in place, nothing shows", below, { 20, 500 }, true, {} },
        { "too far: not matched, nothing shows", far, { 4601, 60 }, true, {} },
        { "no card of its shape", stray, { 10, 10 }, true, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (positionOf (c.window), c.position);
        EXPECT_EQ (x.isShaped (c.window), c.shaped);
        std::vector<juce::Rectangle<int>> shown;
        for (const auto& r : x.shape (c.window))
            shown.push_back ({ r.x, r.y, r.width, r.height });
        EXPECT_EQ (shown, c.visible);
    }
    ASSERT_EQ (reported.size(), 3u);
    EXPECT_EQ (reported[0].card, 0);
    EXPECT_EQ (reported[0].window, (uint64_t) half);
}

TEST_F (EmbedFixture, AWindowDestroyedMeanwhileCostsNoMoreThanSwallowedErrors)
{
    const auto first = x.make (parent, 20, 350, 300, 200);
    const auto second = x.make (parent, 400, 100, 150, 100);
    const auto cards = request ({ { 0, { 120, 450, 300, 200 } }, { 1, { 500, 200, 150, 100 } } });

    // The plug-in closes the second window while the host is busy with the first one.
    whenMatched = [&] (int card) {
        if (card == 0)
            x.destroy (second);
    };
    const auto before = platform::XErrorTrap::totalSwallowed();
    update (cards);
    EXPECT_GT (platform::XErrorTrap::totalSwallowed(), before);

    whenMatched = nullptr;
    reported.clear();
    update (cards);
    ASSERT_EQ (reported.size(), 1u);
    EXPECT_EQ (reported[0].window, (uint64_t) first);
}

TEST_F (EmbedFixture, ResetForgetsWhichWindowBelongsToWhichCard)
{
    const auto first = x.make (parent, 20, 100, 300, 200);
    const auto cards = request ({ { 0, { 120, 200, 300, 200 } } });
    update (cards);

    // A second window of the same shape appears where the card's window belongs, the first
    // one lies further off: the card keeps its window until the host forgets it.
    const auto second = x.make (parent, 20, 100, 300, 200);
    for (const bool forget : { false, true })
    {
        SCOPED_TRACE (forget ? "after reset" : "kept");
        XMoveWindow (x.display, first, 220, 100);
        if (forget)
            host->reset();
        reported.clear();
        update (cards);
        ASSERT_EQ (reported.size(), 1u);
        const auto kept = forget ? second : first;
        const auto dropped = forget ? first : second;
        EXPECT_EQ (reported[0].window, (uint64_t) kept);
        EXPECT_EQ (positionOf (kept), juce::Point<int> (20, 100));
        EXPECT_FALSE (x.isShaped (kept));
        EXPECT_TRUE (x.isShaped (dropped) && x.shape (dropped).empty());
    }
}

TEST_F (EmbedFixture, TheSettlePassAsksThePluginsWindowToRepaint)
{
    const auto hostWindow = x.make (parent, 20, 350, 300, 200);
    const auto pluginWindow = x.make (hostWindow, 0, 0, 300, 200);
    const auto cards = request ({ { 0, { 120, 450, 300, 200 } } });
    update (cards);

    XSelectInput (x.display, pluginWindow, ExposureMask);
    XSync (x.display, False);
    XEvent e;
    while (XCheckWindowEvent (x.display, pluginWindow, ExposureMask, &e)) {}

    // Nothing moved and nothing was clipped: only the settle pass can make it repaint.
    auto settled = cards;
    settled.settled = true;
    update (settled);
    XSync (x.display, False);
    ASSERT_TRUE (XCheckWindowEvent (x.display, pluginWindow, ExposureMask, &e));
    EXPECT_EQ (e.type, Expose);
}
} // namespace
