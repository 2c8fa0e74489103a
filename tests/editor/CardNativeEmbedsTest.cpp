#include "CountingContext.h"
#include "EditorTestRig.h"
#include "XErrorTolerance.h"

#include <stdexcept>

using editortest::EditorRig;

namespace
{
/** What the editor asked of its embed host. */
struct EmbedLog
{
    std::vector<embed::Request> requests;
    std::vector<uint64_t> parents;
    int resets = 0;
    bool throwOnUpdate = false;
    // Reported back as the window matched to card 0, when set.
    uint64_t matchedWindow = 0;
    // Whether the pass left that window's pixels as the plug-in painted them.
    bool matchedUntouched = true;
};

class RecordingHost final : public hx::NativeEmbedHost
{
public:
    explicit RecordingHost (std::shared_ptr<EmbedLog> l)
        : log (std::move (l))
    {
    }

    void update (uint64_t parent, const embed::Request& request, const MatchedCallback& onMatched) override
    {
        log->parents.push_back (parent);
        log->requests.push_back (request);
        if (log->throwOnUpdate)
            throw std::runtime_error ("a plug-in window misbehaved");
        if (log->matchedWindow != 0)
            onMatched (0, log->matchedWindow, juce::Time::getMillisecondCounter(), log->matchedUntouched);
    }

    void reset() override { ++log->resets; }

private:
    std::shared_ptr<EmbedLog> log;
};

class CardNativeEmbeds : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        ASSERT_TRUE (editortest::tolerateXErrors());
    }

    PluginEditor& openOnDesktop (int mode, int w = 1180, int h = 860)
    {
        processor.viewMode = mode;
        auto& ed = openEditor (w, h);
        ed.setNativeEmbedHost (std::make_unique<RecordingHost> (log));
        ed.addToDesktop (0);
        ed.setVisible (true);
        return ed;
    }

    std::shared_ptr<EmbedLog> log = std::make_shared<EmbedLog>();
};

const char* const faultText = "Une interface de plug-in a provoqué une erreur : fenêtres natives réinitialisées";
} // namespace

TEST_F (CardNativeEmbeds, ThreeFaultsEndTheNativeWindowUpdates)
{
    auto& ed = openOnDesktop (3);
    log->throwOnUpdate = true;
    for (int fault = 1; fault <= 3; ++fault)
    {
        SCOPED_TRACE (fault);
        processor.setStatusMessage ({});
        ed.safeUpdateNativeEmbeds();
        EXPECT_EQ ((int) log->requests.size(), fault);
        EXPECT_EQ (log->resets, fault);
        EXPECT_EQ (ed.getNativeEmbedFaults(), fault);
        EXPECT_EQ (processor.getStatusMessage(), juce::String::fromUTF8 (faultText));
    }

    // The fourth call does nothing and says nothing.
    processor.setStatusMessage ({});
    ed.safeUpdateNativeEmbeds();
    EXPECT_EQ (log->requests.size(), 3u);
    EXPECT_TRUE (processor.getStatusMessage().isEmpty());
}

TEST_F (CardNativeEmbeds, TheHostIsToldWhereTheCardsEditorsAreAndWhenTheyScroll)
{
    for (int slot = 0; slot < 6; ++slot)
        install (QVTESTEDITOR_BUNDLE, slot);
    auto& ed = openOnDesktop (3, 1000, 600);
    ASSERT_TRUE (testsupport::pumpUntil ([&ed]
        { return ed.getCard (5).isHostedEditorShown(); },
        3000));
    ASSERT_TRUE (editortest::settleFades (ed));
    testsupport::pumpMessages (50);

    log->requests.clear();
    ed.safeUpdateNativeEmbeds();
    ASSERT_EQ (log->requests.size(), 1u);
    EXPECT_EQ (log->parents.back(), (uint64_t) (uintptr_t) ed.getPeer()->getNativeHandle());
    const auto& request = log->requests.back();
    EXPECT_EQ (request.editorBounds, ed.getScreenBounds());
    EXPECT_EQ (request.viewportBounds, ed.getCardViewport().getScreenBounds());
    for (int i = 0; i < embed::maxCards; ++i)
    {
        SCOPED_TRACE (i);
        const auto& item = request.items[(size_t) i];
        EXPECT_EQ (item.visible, i < 6);
        if (i >= 6)
            continue;
        EXPECT_EQ (item.bounds, ed.getCard (i).getHostedEditor()->getScreenBounds());
        EXPECT_FLOAT_EQ (item.fade, 1.0f);
    }
    EXPECT_FALSE (request.scrolling || request.copyBitsOnMove || request.settled || request.animating);

    // A scroll updates the windows at once, and once more when it has settled.
    const auto before = request.items[1].bounds;
    log->requests.clear();
    ed.getCardViewport().setViewPosition (0, 300);
    ASSERT_FALSE (log->requests.empty());
    const auto& atScroll = log->requests.front();
    EXPECT_TRUE (atScroll.scrolling && atScroll.copyBitsOnMove);
    EXPECT_FALSE (atScroll.settled);
    EXPECT_EQ (atScroll.items[1].bounds, before.translated (0, -300));
    ASSERT_TRUE (testsupport::pumpUntil ([this]
        {
            for (const auto& r : log->requests)
                if (r.settled)
                    return true;
            return false; },
        1000));

    // A closing editor makes the host find its windows again.
    const int resets = log->resets;
    processor.removePlugin ({2, -1, 0});
    EXPECT_EQ (log->resets, resets + 1);
}

TEST_F (CardNativeEmbeds, AMatchedWindowGivesTheCardItsEdgeColours)
{
    // A window that stands for the plug-in's own: dark on its left edge, teal on its right.
    struct TwoTone final : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xff101418));
            g.setColour (juce::Colour (0xff2a6f97));
            g.fillRect (getLocalBounds().removeFromRight (getWidth() / 2));
        }
    } pluginWindow;
    pluginWindow.setOpaque (true);
    pluginWindow.setBounds (1250, 900, 300, 200); // clear of the editor: an obscured window reads as black
    pluginWindow.addToDesktop (0);
    pluginWindow.setVisible (true);
    testsupport::pumpMessages (100);

    install (QVTESTEDITOR_BUNDLE, 0);
    auto& ed = openOnDesktop (3);
    log->matchedWindow = (uint64_t) (uintptr_t) pluginWindow.getPeer()->getNativeHandle();
    // Pixels a pass has just moved, clipped or cleared are not the plug-in's: not read.
    log->matchedUntouched = false;
    testsupport::pumpMessages (1000);
    EXPECT_FALSE (ed.getCard (0).hasEdgeColours());
    log->matchedUntouched = true;
    ASSERT_TRUE (testsupport::pumpUntil ([&ed]
        { return ed.getCard (0).hasEdgeColours(); },
        3000));
    const auto colours = ed.getCard (0).getEdgeColours();
    EXPECT_EQ (colours.left.getARGB(), 0xff101418u);
    EXPECT_EQ (colours.right.getARGB(), 0xff2a6f97u);

    // Each scroll step repaints the card list: once drawn, the coloured part around the
    // plug-in's window is a copy, and the card covers its whole area, background included, so
    // that the editor paints nothing under it.
    auto& card = ed.getCard (0);
    ASSERT_TRUE (editortest::settleFades (ed));
    const auto below = card.getLocalBounds().withTrimmedTop (card.getHostedEditor()->getY());
    const auto paintCard = [&card, below]
    {
        juce::Image image (juce::Image::ARGB, card.getWidth(), card.getHeight(), true, juce::SoftwareImageType());
        editortest::CountingContext context (image);
        {
            juce::Graphics g (context);
            g.reduceClipRegion (below);
            card.paint (g);
        }
        return std::pair{image, context.paths};
    };
    paintCard();
    const auto [image, paths] = paintCard();
    EXPECT_EQ (paths, 0);
    EXPECT_TRUE (card.isOpaque());
    // The whole card as a scroll step repaints it, header controls included.
    const auto inEditor = ed.getLocalArea (&card, card.getLocalBounds());
    const auto paintEditor = [&ed, inEditor]
    {
        juce::Image shot (juce::Image::ARGB, ed.getWidth(), ed.getHeight(), true, juce::SoftwareImageType());
        editortest::CountingContext context (shot);
        {
            juce::Graphics g (context);
            g.reduceClipRegion (inEditor);
            ed.paintEntireComponent (g, false);
        }
        return context.paths;
    };
    paintEditor();
    EXPECT_EQ (paintEditor(), 0);
    int uncovered = 0;
    for (int y = below.getY(); y < below.getBottom(); ++y)
        for (int x = 0; x < below.getWidth(); ++x)
            uncovered += image.getPixelAt (x, y).getAlpha() < 255 ? 1 : 0;
    EXPECT_EQ (uncovered, 0);

    // Released, the card forgets them.
    ed.getCard (0).releaseHostedEditor();
    EXPECT_FALSE (ed.getCard (0).hasEdgeColours());
    log->matchedWindow = 0;
}

TEST_F (CardNativeEmbeds, WhileNothingMovesTheWindowsArePassedOverOnlyNowAndThen)
{
    install (QVTESTEDITOR_BUNDLE, 0);
    install (QVTESTEDITOR_BUNDLE, 1);
    auto& ed = openOnDesktop (3);
    ASSERT_TRUE (testsupport::pumpUntil ([&ed]
        { return ed.getCard (1).isHostedEditorShown(); },
        3000));
    ASSERT_TRUE (editortest::settleFades (ed));
    testsupport::pumpMessages (100);

    // Each pass asks the display server about every window; the editor ticks 30 times a second.
    log->requests.clear();
    testsupport::pumpMessages (1000);
    EXPECT_GE (log->requests.size(), 3u);
    EXPECT_LE (log->requests.size(), 5u);

    // What moves is passed on at the next tick.
    log->requests.clear();
    ed.setTopLeftPosition (ed.getX() + 20, ed.getY());
    ASSERT_TRUE (testsupport::pumpUntil ([this, &ed]
        { return ! log->requests.empty() && log->requests.back().editorBounds == ed.getScreenBounds(); },
        100));
}
