#include <gtest/gtest.h>

#include "hosting/NativeEmbedHost.h"

#include "common/platform/XErrorTrap.h"
#include "editor/XErrorTolerance.h"
#include "support/MessagePump.h"
#include "support/PluginHost.h"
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
        host->update ((uint64_t) parent, r, [this] (int card, uint64_t w, uint32_t, bool) {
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

// The real thing: JUCE hosts the test plug-in's editor in an X window of its own inside the
// editor's top-level window, beside a tiny input-only window of its own for the keyboard;
// the editor's window is found, moved to its card and clipped with it.
TEST (NativeEmbedHost, FindsAndClipsARealHostedEditor)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    XTestWindows x;
    ASSERT_NE (x.display, nullptr) << "the test needs an X display";
    juce::String error;
    auto plugin = testsupport::PluginHost::load (QVTESTEDITOR_BUNDLE, error);
    ASSERT_NE (plugin, nullptr) << error;

    juce::Component top;
    top.setBounds (100, 100, 900, 700);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (40, 300);
    top.addAndMakeVisible (*editor);
    top.addToDesktop (0);
    top.setVisible (true);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return top.getPeer() != nullptr && top.isShowing(); }, 2000));
    testsupport::pumpMessages (200);

    // The cards have just scrolled up by 30 pixels, before JUCE moved the plug-in's window,
    // and the card list's viewport ends halfway down the plug-in's editor.
    const auto card = editor->getScreenBounds().translated (0, -30);
    embed::Request r;
    r.editorBounds = top.getScreenBounds();
    r.viewportBounds = top.getScreenBounds().withBottom (card.getCentreY());
    r.items[0] = { true, card, 1.0f };
    std::vector<uint64_t> reported;
    auto host = hx::createNativeEmbedHost();
    host->update ((uint64_t) (uintptr_t) top.getPeer()->getNativeHandle(), r, [&] (int, uint64_t w, uint32_t, bool) { reported.push_back (w); });

    ASSERT_EQ (reported.size(), 1u) << "no window of the plug-in's editor was found";
    const auto window = (Window) reported[0];
    const auto a = x.attributes (window);
    EXPECT_EQ (juce::Rectangle<int> (a.x, a.y, a.width, a.height), card - top.getScreenPosition());
    const auto shape = x.shape (window);
    ASSERT_EQ (shape.size(), 1u);
    EXPECT_EQ (juce::Rectangle<int> (shape[0].x, shape[0].y, shape[0].width, shape[0].height),
        juce::Rectangle<int> (0, 0, card.getWidth(), card.getHeight() / 2));

    editor = nullptr;
    top.removeFromDesktop();
}
} // namespace
