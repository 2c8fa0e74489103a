/*
 * Turns the cached update document into a header banner and a menu. The checker raises a flag when
 * it has cached a document; poll consumes the flag and calls refresh, which parses the text,
 * styles the banner and records in shown whether a newer release exists. The banner appears only
 * at the next layoutInHeader, so the owner must lay the header out again when poll or refresh
 * returns true. The menu is built from the release that refresh kept last.
 */
#include "editor/UpdateNotice.h"

#include "common/platform/DesktopOpen.h"
#include "common/platform/UserLanguage.h"
#include "editor/Palette.h"
#include "services/ProductVersion.h"

namespace
{
constexpr int maxNoteCharacters = 90;
// A row 30 px high gives a banner 138 px wide.
constexpr float bannerWidthInRowHeights = 4.6f;
} // namespace

UpdateNotice::UpdateNotice (juce::Component& e, juce::Component& plus)
    : editor (e)
    , plusButton (plus)
    , checker (std::make_unique<hx::update::UpdateChecker>())
{
    banner.onClick = [this]
    { showDialog(); };
    banner.getProperties().set ("tip", true);
    // Added without being made visible: layoutInHeader decides when it shows.
    editor.addChildComponent (banner);
}

UpdateNotice::~UpdateNotice()
{
    hx::update::UpdateChecker::retire (std::move (checker));
}

void UpdateNotice::startCheck()
{
    if (checker != nullptr)
        checker->startIfEnabled();
}

bool UpdateNotice::poll()
{
    // The exchange reads and clears the flag in one step, so a document cached during the refresh
    // raises it again for the next poll.
    return checker != nullptr && checker->hasNewDocument.exchange (0) != 0 && refresh();
}

juce::String UpdateNotice::getNewVersionText (bool french)
{
    return french ? "Nouvelle version " : "New version ";
}

bool UpdateNotice::refresh()
{
    juce::String text;
    {
        auto settings = hx::update::openUpdateSettings (hx::update::getUpdateSettingsFile());
        text = settings->getValue ("cachedLatest");
    }

    hx::update::UpdateInfo info;
    // Parsing comes first because the comparison reads the version it fills in. Any comparison
    // result other than 1 counts as not newer.
    const bool newer = hx::update::parseUpdateInfo (text, info, "quorvane") && hx::update::compareVersions (info.version, hx::productVersion) == 1;
    if (newer)
    {
        const bool french = platform::isUserLanguageFrench();
        latest = info;
        banner.setButtonText (getNewVersionText (french) + info.version);
        const auto colour = info.importance.equalsIgnoreCase ("important") ? Palette::amber : Palette::accent;
        banner.setColour (juce::TextButton::buttonColourId, colour.withAlpha ((juce::uint8) 0x38));
        banner.setColour (juce::TextButton::textColourOffId, colour);
        banner.setTooltip (french ? juce::String::fromUTF8 ("Une mise à jour de Quorvane est disponible : clique pour les notes et le téléchargement.")
                                  : juce::String ("A Quorvane update is available: click for notes and download."));
    }

    // Only appearing or disappearing is reported. If a still newer release replaces the one on
    // show, the text and colour above change but the result is false.
    if (newer == shown)
        return false;
    shown = newer;
    return true;
}

void UpdateNotice::layoutInHeader (juce::Rectangle<int> freeArea, juce::Rectangle<int> otherArea)
{
    for (const auto& area : {freeArea, otherArea})
    {
        const int width = juce::roundToInt ((float) area.getHeight() * bannerWidthInRowHeights);
        // A height of 0 would give a width of 0 and pass the width test, hence the separate check.
        // In an area of 200 by 30 the banner takes the right-hand 138 px.
        if (shown && area.getHeight() > 0 && area.getWidth() >= width)
        {
            banner.setBounds (area.withLeft (area.getRight() - width));
            banner.setVisible (true);
            return;
        }
    }
    // No area had room, or nothing is newer. shown keeps its value, so a later layout with more
    // space brings the banner back.
    banner.setVisible (false);
}

juce::PopupMenu UpdateNotice::buildMenu (const hx::update::UpdateInfo& info, bool french, juce::String& page)
{
    page = french ? info.downloadPageFr : info.downloadPageEn;
    // The other language's page is better than none; if both are empty, Download is greyed out.
    if (page.isEmpty())
        page = french ? info.downloadPageEn : info.downloadPageFr;

    juce::PopupMenu menu;
    auto header = "Version " + info.version;
    if (info.importance.equalsIgnoreCase ("important"))
        header << (french ? juce::String::fromUTF8 (" — importante") : juce::String (" - important"));
    menu.addSectionHeader (header);

    auto notes = french ? info.notesFr : info.notesEn;
    if (notes.isEmpty())
        notes = french ? info.notesEn : info.notesFr;
    // Notes are disabled lines, cut to 90 characters to bound the menu's width. Their id is -1
    // because JUCE keeps 0 for a dismissed menu.
    for (const auto& note : notes)
        menu.addItem (-1, juce::String::fromUTF8 ("• ") + note.substring (0, maxNoteCharacters), false);

    menu.addSeparator();
    menu.addItem (1, french ? juce::String::fromUTF8 ("Télécharger") : juce::String ("Download"), page.isNotEmpty());
    menu.addItem (2, french ? "Plus tard" : "Later");
    return menu;
}

void UpdateNotice::handleMenuResult (int result, const juce::String& page)
{
    if (result == 1 && page.isNotEmpty())
        platform::openUrlWithDesktop (page);
}

void UpdateNotice::showDialog()
{
    juce::String page;
    auto menu = buildMenu (latest, platform::isUserLanguageFrench(), page);
    auto& target = banner.isVisible() ? static_cast<juce::Component&> (banner) : plusButton;
    // The menu outlives this call, so the callback holds its own copy of page and nothing of this
    // object. The deletion check dismisses the menu if its target component goes first.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withDeletionCheck (target),
        [page] (int result)
        { handleMenuResult (result, page); });
}
