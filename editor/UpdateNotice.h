#pragma once

#include "services/UpdateCheck.h"
#include "services/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** What the user sees of the update check: the header's banner announcing a newer release,
    and the menu it opens with the notes and a download entry. Both read only the cached
    document; the checker thread it owns is the only one that touches the network, and it is
    handed over, never waited for, when the editor closes. [message thread] */
class UpdateNotice
{
public:
    /** plusButton is where the menu opens while the banner is hidden. */
    UpdateNotice (juce::Component& editor, juce::Component& plusButton);
    ~UpdateNotice();

    /** Starts the day's check unless it is off. */
    void startCheck();
    /** The editor timer's duty: re-reads the cache once the checker has cached a new document.
        True when the banner's shown state changed. */
    bool poll();
    /** Re-reads the cached document; true when the banner's shown state changed. */
    bool refresh();

    /** Shows the banner, while a newer release is known, at the right of the first free area
        that has room for it (the second is tried when the first is too small). */
    void layoutInHeader (juce::Rectangle<int> freeArea, juce::Rectangle<int> otherArea = {});
    /** Opens the update menu, asynchronously, below the banner or the PLUS button. */
    void showDialog();

    bool isShown() const noexcept { return shown; }
    const hx::update::UpdateInfo& getLatest() const noexcept { return latest; }
    hx::update::UpdateChecker* getChecker() const noexcept { return checker.get(); }

    /** The update menu: header, notes (of the other language when the user's has none),
        Download (1, enabled only with a page) and Later (2); page gets the page to open. */
    static juce::PopupMenu buildMenu (const hx::update::UpdateInfo& info, bool french, juce::String& page);
    /** Opens page through the desktop when result is 1. */
    static void handleMenuResult (int result, const juce::String& page);
    /** "Nouvelle version " or "New version ". */
    static juce::String getNewVersionText (bool french);

    juce::TextButton banner;

private:
    juce::Component& editor;
    juce::Component& plusButton;
    std::unique_ptr<hx::update::UpdateChecker> checker;
    hx::update::UpdateInfo latest;
    bool shown = false;

    JUCE_DECLARE_NON_COPYABLE (UpdateNotice)
};
