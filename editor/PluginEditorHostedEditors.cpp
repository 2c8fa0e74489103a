/*
 * Shows plug-in editors inside the cards and sizes the window and the cards around them.
 * updateHostedEditors is the repeated step: it drops editors whose plug-in has gone, advances
 * fade-ins, embeds at most one new editor, lets the window grow and lays out again if layoutDirty
 * is set. Embedding, toggling and closing change the per-card state and raise layoutDirty for that
 * step. View mode 2 keeps one focused card open, while mode 3 fills the eligible cards one after
 * another. Growth waits for loadsSettled, and mode 0 restores the earlier size.
 */
#include "editor/PluginEditor.h"

namespace
{
int editorKeyOfCard (int card) noexcept
{
    return makeEditorKey ({card, -1, 0});
}

juce::Rectangle<int> roundedArea (juce::Rectangle<float> r)
{
    return {juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight())};
}
} // namespace

void PluginEditor::updateHostedEditors()
{
    const auto now = juce::Time::getMillisecondCounter();
    lastHostedUpdateMs = now;
    animating = false;

    if (processor.viewModeReapply.exchange (false))
    {
        // A state restored while the editor is open brings its window size too.
        const int w = juce::jlimit (minWidth, maxWidth, processor.uiW), h = juce::jlimit (minHeight, maxHeight, processor.uiH);
        if (w != getWidth() || h != getHeight())
            setSize (w, h);
        setViewMode (processor.viewMode, -1);
    }

    if (grown && processor.viewMode == 0)
        restoreSizeBeforeGrowth();
    if (! expanded)
        return;

    juce::int64 signature = 0;
    for (int i = 0; i < numTopLevelSlots; ++i)
    {
        auto& card = *cards[(size_t) i];
        auto* component = card.getHostedEditor();
        if (component == nullptr)
            continue;
        const int key = editorKeyOfCard (i);
        if (processor.getStages()[(size_t) i].unit.hasPlugin.load() && processor.hasEmbeddedEditor (key))
        {
            if (! card.isHostedEditorShown())
                continue;
            // Folds the size and index of the shown editors into one number, so a plug-in that
            // resizes its editor triggers a new layout. Card 0 at 400 by 300 gives 0 + 300 + 2800
            // = 3100; at a width of 410 it gives 3170.
            signature = i + component->getHeight() + 7 * (juce::int64) component->getWidth() + 131 * signature;
            auto& fade = hostedEditorFade[(size_t) i];
            if (fade < 1.0f)
            {
                // t stays at 0 during the delay, then runs to 1 over 340 ms, and the cubic eases
                // both ends. With a delay of 180, 265 ms after the start t is 0.25 and the fade
                // 0.156.
                const float t = juce::jlimit (0.0f, 1.0f, ((float) (now - hostedEditorStartMs[(size_t) i]) - hostedEditorDelay[(size_t) i]) / 340.0f);
                fade = t >= 1.0f ? 1.0f : (3.0f - 2.0f * t) * t * t;
                animating = true;
                layoutDirty = true;
            }
        }
        else
        {
            // The plug-in or its editor went away.
            processor.closeEmbeddedEditor (key);
            // The close may have reached the card already through onEmbeddedEditorClosing, so the
            // card is asked again instead of relying on component.
            if (card.getHostedEditor() != nullptr)
                card.releaseHostedEditor();
            hostedEditorFade[(size_t) i] = 0.0f;
            if (focusedCard == i)
                focusedCard = -1;
            layoutDirty = true;
        }
    }
    if (signature != hostedSizeSignature)
    {
        hostedSizeSignature = signature;
        layoutDirty = true;
    }

    bool embeddedNow = false;
    if (processor.viewMode == 3)
        for (int i = 0; i < numTopLevelSlots && ! embeddedNow; ++i)
        {
            // One new editor per step: making plug-in editors is the costly part.
            const auto& card = *cards[(size_t) i];
            // A card whose embedding fails doesn't use up the step: the loop moves on to the next
            // one, and the failed card is tried again on a later pass.
            if (card.isVisible() && card.expanded && card.isTopLevel() && card.getRackStage() < 0 && processor.getStages()[(size_t) i].unit.hasPlugin.load() && ! card.isHostedEditorShown())
                embeddedNow = embedHostedEditor (i);
        }

    // Holding growth back until nothing is loading and a pass has embedded no editor lets the
    // first growth measure the editors together.
    if (processor.viewMode >= 2 && ! loadsSettled && ! embeddedNow)
    {
        bool loading = false;
        for (int i = 0; i < numTopLevelSlots; ++i)
            loading = loading || processor.getStages()[(size_t) i].unit.loading.load();
        loadsSettled = ! loading;
    }

    growForHostedEditors();

    if (layoutDirty)
    {
        // Cleared before the layout, so a request raised during it survives to the next pass.
        layoutDirty = false;
        if (openRackStage < 0 && tab == EditorTab::chain && ! isAnalysisEnlarged() && expanded)
            layoutExpandedCards (cardViewport.getBounds().toFloat());
        else
            resized();
    }

    if (isNativeEmbedPassDue())
        safeUpdateNativeEmbeds();
}

bool PluginEditor::embedHostedEditor (int a)
{
    if (a < 0 || a >= numTopLevelSlots)
        return false;
    const auto& stage = processor.getStages()[(size_t) a];
    const auto& unit = stage.unit;
    if (! unit.hasPlugin.load() || unit.loading.load() || unit.isolated || stage.type.load() != (int) StageType::single)
        return false;

    const int created = processor.getEmbeddedEditorsCreated();
    auto* component = processor.getEmbeddedEditor ({a, -1, 0});
    if (component == nullptr)
        return false;

    auto& card = *cards[(size_t) a];
    card.holdHostedEditor (*component);
    card.setHostedEditorShown (true);
    hostedEditorStartMs[(size_t) a] = juce::Time::getMillisecondCounter();
    // A component the processor already had shows sooner than one it has just made.
    hostedEditorDelay[(size_t) a] = processor.getEmbeddedEditorsCreated() == created ? 60.0f : 180.0f;
    hostedEditorFade[(size_t) a] = 0.0f;
    layoutDirty = true;
    return true;
}

void PluginEditor::toggleHostedEditor (int card)
{
    if (processor.viewMode < 2 || card < 0 || card >= numTopLevelSlots)
        return;
    if (processor.viewMode == 3)
    {
        // Mode 3 only adds editors; the toggle doesn't hide one there. For a card already showing
        // its editor, the fade starts over.
        embedHostedEditor (card);
        layoutDirty = true;
        return;
    }
    if (card == focusedCard)
    {
        cards[(size_t) card]->setHostedEditorShown (false);
        focusedCard = -1;
        growForHostedEditors();
    }
    else
    {
        // The new editor is obtained first, so a failure leaves the focused card and its editor as
        // they were.
        if (! embedHostedEditor (card))
            return;
        if (focusedCard >= 0)
            cards[(size_t) focusedCard]->setHostedEditorShown (false);
        focusedCard = card;
        growForHostedEditors();
        // Laying out at once gives the card its new position; the scroll on the next line would
        // otherwise use the old one.
        layoutExpandedCards (cardViewport.getBounds().toFloat());
        cardViewport.setViewPosition (0, cards[(size_t) card]->getY());
    }
    layoutDirty = true;
}

void PluginEditor::layoutExpandedCards (juce::Rectangle<float> area)
{
    layoutRects.columnHeadingAreas = {};
    cardViewport.setBounds (roundedArea (area));
    const float s = getUiScale();
    const int thickness = juce::roundToInt (14.0f * s);
    cardViewport.setScrollBarThickness (thickness > 0 ? thickness : getLookAndFeel().getDefaultScrollbarWidth());
    int contentW = cardViewport.getWidth() - cardViewport.getScrollBarThickness();
    if (contentW < 101)
        contentW = 100;

    float y = 0.0f;
    for (int i = 0; i < numTopLevelSlots; ++i)
    {
        auto& card = *cards[(size_t) i];
        if (! card.isVisible())
            continue;
        float h = 60.0f * s;
        bool headerless = false;
        if (card.expanded && card.isTopLevel() && card.getRackStage() < 0 && processor.getStages()[(size_t) i].unit.hasPlugin.load())
        {
            const bool shows = card.isHostedEditorShown() && card.getHostedEditor() != nullptr;
            const float fade = hostedEditorFade[(size_t) i];
            float v = 1.0f;
            // With the header hidden the band shrinks away as the editor fades in.
            if (processor.hideHeader && shows)
            {
                v = juce::jlimit (0.0f, 1.0f, 1.0f - fade);
                headerless = true;
            }
            // Changes under 0.002 are ignored to save repaints. The card's own layout is redone
            // here only when expansion crosses 0.999, between fully open and partly closed.
            if (std::abs (v - card.expansion) >= 0.002f)
            {
                const bool crossed = (v >= 0.999f) != (card.expansion >= 0.999f);
                card.expansion = v;
                if (crossed)
                    card.resized();
                card.repaint();
            }
            // At scale 1 with a 400-high editor and a fade of 0.25, a hidden header gives 72 + 100
            // = 172 and a kept one 96 + 102.5 = 198.5.
            h = 96.0f * s * card.expansion;
            if (shows)
                h += ((float) card.getHostedEditor()->getHeight() + (headerless ? 0.0f : 10.0f * s)) * fade;
        }
        const auto bounds = juce::Rectangle<int> (0, juce::roundToInt (y), contentW, juce::roundToInt (h));
        if (card.getBounds() != bounds)
            card.setBounds (bounds);
        else if (card.getHostedEditor() != nullptr)
            card.resized(); // the header band moved under the editor
        y += h + (headerless ? 0.0f : 6.0f * s);
    }
    cardContent.setSize (contentW, juce::jmax (1, juce::roundToInt (y)));
}

void PluginEditor::growForHostedEditors()
{
    if (processor.viewMode < 2 || getPeer() == nullptr || ! loadsSettled)
        return;

    int needW = 1140;
    for (auto& card : cards)
        if (auto* component = card->getHostedEditor())
            needW = juce::jmax (needW, component->getWidth());

    int maxW = 3200, maxH = 2200;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
    {
        maxW = juce::jmin (3200, display->userArea.getWidth());
        maxH = juce::jmin (2200, display->userArea.getHeight());
    }

    int targetH = getHeight();
    // After the first growth the height is left alone, and only a needed width above
    // widestGrownFor can widen the window again.
    if (grownOnce)
    {
        if (needW <= widestGrownFor)
            return;
    }
    else
        targetH = juce::jmax (getHeight(), juce::jmin (800, maxH));
    widestGrownFor = needW;
    grownOnce = true;

    int w = getWidth();
    // The margins scale with the size being computed, so the width is worked out in rounds. From
    // 1000 wide with targetH 800 and needW 1140, the first round gives 1224 and the second 1235,
    // where the height limits the scale and the value stays.
    for (int k = 0; k < 4; ++k)
    {
        const float s = juce::jmin ((float) targetH / 700.0f, (float) w / 1000.0f);
        const int wanted = needW + juce::roundToInt (14.0f * s) + juce::roundToInt (48.0f * s + 14.0f * s) + 8;
        w = juce::jmax (getWidth(), juce::jmin (maxW, wanted));
    }

    if (w > getWidth() || targetH > getHeight())
    {
        // Later growth must not overwrite the size and window place from before the first one,
        // since restoreSizeBeforeGrowth goes back to them.
        if (! grown)
        {
            sizeBeforeGrowth = {getWidth(), getHeight()};
            grown = true;
            rememberHostWindowPlace();
        }
        setHostWindowSize (true, w, targetH);
        setSize (w, targetH);
    }
}

void PluginEditor::restoreSizeBeforeGrowth()
{
    if (! grown)
        return;
    grown = false;
    if (sizeBeforeGrowth.x > 0)
    {
        setHostWindowSize (false, sizeBeforeGrowth.x, sizeBeforeGrowth.y);
        setSize (sizeBeforeGrowth.x, sizeBeforeGrowth.y);
    }
}

void PluginEditor::onEmbeddedEditorClosing (int editorKey)
{
    // A key that belongs to no card changes none of them; embedHost is still reset and a layout
    // requested.
    for (int i = 0; i < numTopLevelSlots; ++i)
    {
        if (editorKeyOfCard (i) != editorKey)
            continue;
        cards[(size_t) i]->releaseHostedEditor();
        hostedEditorFade[(size_t) i] = 0.0f;
        if (focusedCard == i)
            focusedCard = -1;
    }
    if (embedHost != nullptr)
        embedHost->reset();
    layoutDirty = true;
}
