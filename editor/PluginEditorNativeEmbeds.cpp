#include "editor/PluginEditor.h"

#include "common/platform/ShiftWheelGrab.h"

bool PluginEditor::anyCardShowsHostedEditor() const
{
    for (const auto& card : cards)
        if (card->isHostedEditorShown() && card->getHostedEditor() != nullptr)
            return true;
    return false;
}

embed::Request PluginEditor::makeEmbedRequest() const
{
    embed::Request request;
    request.editorBounds = getScreenBounds();
    request.viewportBounds = cardViewport.getScreenBounds();
    for (int i = 0; i < numTopLevelSlots; ++i)
    {
        const auto& card = *cards[(size_t) i];
        const auto* component = card.getHostedEditor();
        if (component == nullptr || component->getWidth() <= 0 || component->getHeight() <= 0 || ! card.isHostedEditorShown())
            continue;
        auto& item = request.items[(size_t) i];
        item.visible = true;
        item.bounds = component->getScreenBounds();
        item.fade = hostedEditorFade[(size_t) i];
    }
    request.scrolling = scrolling;
    request.copyBitsOnMove = copyBitsOnMove;
    request.settled = settled;
    request.animating = animating;
    return request;
}

void PluginEditor::updateNativeEmbeds()
{
    auto* peer = isOnDesktop() ? getPeer() : (getTopLevelComponent() != nullptr ? getTopLevelComponent()->getPeer() : nullptr);
    if (peer == nullptr || embedHost == nullptr)
        return;
    const auto parent = (uint64_t) (uintptr_t) peer->getNativeHandle();
    lastEmbedRequest = makeEmbedRequest();
    lastEmbedPassMs = juce::Time::getMillisecondCounter();
    embedHost->update (parent, lastEmbedRequest, [this] (int card, uint64_t window, uint32_t nowMs, bool untouched)
        {
            // Read from freshly moved or cleared pixels, the edges would take on the window's
            // background and flip back at the next probe.
            if (untouched && card >= 0 && card < numTopLevelSlots)
                cards[(size_t) card]->sampleHostedEditorEdges (window, nowMs); });
}

bool PluginEditor::isNativeEmbedPassDue() const
{
    // Each pass asks the display server about every window: when nothing moved since the
    // last one, a pass now and then is enough to find windows that appeared since, or that
    // were moved behind the editor's back.
    return ! (makeEmbedRequest() == lastEmbedRequest) || juce::Time::getMillisecondCounter() - lastEmbedPassMs >= unchangedEmbedPassMs;
}

void PluginEditor::safeUpdateNativeEmbeds()
{
    if (! nativeEmbedFaults.allows())
        return;
    if (callGuarded ([this]
            { updateNativeEmbeds(); }))
        return;
    nativeEmbedFaults.noteFault();
    if (embedHost != nullptr)
        embedHost->reset();
    processor.setStatusMessage (juce::String::fromUTF8 ("Une interface de plug-in a provoqué une erreur : fenêtres natives réinitialisées"));
}

//==============================================================================
void PluginEditor::onVBlank()
{
    // Fades and the Shift+wheel taken from plug-in windows happen only in FOCUS and RACK: in
    // COMPACT the display's pace posts nothing.
    if (! expanded || vblankPosted.exchange (true))
        return;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PluginEditor> (this)]
        {
            if (safe != nullptr)
                safe->handleVBlankMessage(); });
}

void PluginEditor::handleVBlankMessage()
{
    vblankPosted = false;
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    pollHookedWheel();
    if (! animating || t0 - lastVBlankUpdateMs < vblankInterval)
        return;
    lastVBlankUpdateMs = t0;
    updateHostedEditors();
    const double d = juce::Time::getMillisecondCounterHiRes() - t0;
    // An update slower than the display backs the pace off.
    vblankInterval = juce::jlimit (3.5, 16.0, 0.8 * vblankInterval + 0.2 * 1.4 * d);
}

void PluginEditor::scrollCards (float amount)
{
    const float x = amount * 10.0f * 0.46875f;
    float steps = x;
    if (x != 0.0f && std::abs (x) < 1.0f)
        steps = x < 0.0f ? -1.0f : 1.0f;
    auto& bar = cardViewport.getVerticalScrollBar();
    bar.setCurrentRangeStart (bar.getCurrentRangeStart() - (double) steps * bar.getSingleStepSize());
}

void PluginEditor::pollHookedWheel()
{
    const int count = platform::shiftwheel::eventCount();
    if (count == wheelEventsSeen)
        return;
    wheelEventsSeen = count;
    const int amount = platform::shiftwheel::takeAmount();
    // An amount taken while no card shows a plug-in is dropped.
    if (amount != 0 && anyCardShowsHostedEditor())
        scrollCards ((float) amount / 120.0f);
}

void PluginEditor::onCardsScrolled()
{
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    scrolling = copyBitsOnMove = true;
    safeUpdateNativeEmbeds();
    scrolling = copyBitsOnMove = false;

    const double at = juce::Time::getMillisecondCounterHiRes();
    lastScrollMs = at;
    // Once scrolling has stopped for 150 ms the windows get one full pass.
    juce::Timer::callAfterDelay (150, [safe = juce::Component::SafePointer<PluginEditor> (this), at]
        {
            if (safe == nullptr || safe->lastScrollMs != at)
                return;
            safe->settled = true;
            safe->safeUpdateNativeEmbeds();
            safe->settled = false; });
}
