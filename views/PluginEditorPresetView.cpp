/*
 * Runs the preset page: it lists preset files, filters them by folder and search text, and saves,
 * loads, renames, moves, duplicates and deletes them. reloadPresets rescans the disk into presets,
 * and applyFilter then rebuilds visiblePositions, the indices the grid shows; file operations end
 * in that pair. The selection is held as a key rather than an index, so it survives a rescan.
 * Overwriting and deleting take two presses, with pendingConfirmation holding the armed one until
 * the timer or another action clears it. Messages go through showHint, which borrows the footer
 * for six seconds.
 */
#include "views/PluginEditorPresetView.h"

#include "common/platform/DesktopOpen.h"
#include "common/platform/Trash.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

namespace
{
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// A 32-bit counter that wraps after about 49.7 days. Ages are taken by unsigned subtraction, which
// stays right across the wrap: from 4294967000 to 1000 gives 1296 ms.
juce::uint32 now()
{
    return juce::Time::getMillisecondCounter();
}

void setUpField (juce::TextEditor& field, const juce::String& placeholder)
{
    field.setTextToShowWhenEmpty (placeholder, Palette::textDim);
    field.setColour (juce::TextEditor::backgroundColourId, Palette::background);
    field.setColour (juce::TextEditor::textColourId, Palette::text);
    field.setColour (juce::TextEditor::outlineColourId, Palette::outline);
    field.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    field.setColour (juce::CaretComponent::caretColourId, Palette::accent);
    // Limits the field to 80 characters, for the search text as well as for names.
    field.setInputRestrictions (80);
    field.setSelectAllWhenFocused (true);
    field.setJustification (juce::Justification::centredLeft);
    field.setMultiLine (false);
}
} // namespace

PluginEditor::PresetView::PresetView (PluginEditor& owner)
    : editor (&owner)
    , processor (&owner.getProcessor())
    , grid (std::make_unique<Grid> (*this))
{
    setUpField (nameField, "Nom du preset");
    setUpField (searchField, "Rechercher (nom, dossier, plug-in)");

    viewport.setScrollBarsShown (true, false);
    // The false leaves ownership with the unique_ptr; the viewport must not delete the grid.
    viewport.setViewedComponent (grid.get(), false);

    addAndMakeVisible (viewport);
    addAndMakeVisible (nameField);
    addAndMakeVisible (searchField);
    for (auto* b : {&saveButton, &loadButton, &renameButton, &deleteButton, &openFolderButton, &folderButton})
        addAndMakeVisible (*b);

    saveButton.setButtonText ("ENREGISTRER");
    loadButton.setButtonText ("CHARGER");
    renameButton.setButtonText ("RENOMMER");
    deleteButton.setButtonText ("SUPPRIMER");
    openFolderButton.setButtonText ("DOSSIER");
    // Only these two buttons are ever toggled on: updateButtons uses the on state to show that a
    // confirmation is armed, and these are its colours.
    for (auto* b : {&saveButton, &deleteButton})
    {
        b->setColour (juce::TextButton::buttonOnColourId, Palette::amber);
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff2a1c00));
    }
    saveButton.setTooltip (u8 ("Enregistre la chaîne actuelle (plug-ins, gains, racks, états) sous ce nom, dans le dossier choisi à droite de la recherche. Un nom déjà pris demande une confirmation."));
    loadButton.setTooltip (u8 ("Charge le preset sélectionné (annulable avec ↶). Double-clic sur une carte = charger."));
    renameButton.setTooltip (u8 ("Renomme le preset sélectionné avec le nom saisi en haut"));
    deleteButton.setTooltip (u8 ("Supprime le preset sélectionné (corbeille), après confirmation"));
    openFolderButton.setTooltip (u8 ("Ouvre le dossier des presets dans l'explorateur"));
    folderButton.setTooltip (u8 ("Choisir le dossier affiché (et celui où l'on enregistre), ou créer un dossier avec le nom saisi en haut"));

    nameField.onReturnKey = [this]
    { savePreset(); };
    nameField.onTextChange = [this]
    {
        // Editing the name disarms the overwrite, so a confirmation asked for one name cannot be
        // spent on another.
        pendingConfirmation = noConfirmation;
        updateButtons();
    };
    searchField.onTextChange = [this]
    { applyFilter(); };
    saveButton.onClick = [this]
    { savePreset(); };
    loadButton.onClick = [this]
    {
        if (const auto* p = findSelectedPreset())
        {
            // The copy keeps the preset valid during the load even if the list is replaced
            // meanwhile.
            const auto copy = *p;
            loadPreset (copy);
        }
    };
    renameButton.onClick = [this]
    { renameSelectedPreset(); };
    deleteButton.onClick = [this]
    { deleteSelectedPreset(); };
    openFolderButton.onClick = [this]
    { openPresetFolder(); };
    folderButton.onClick = [this]
    { showFolderMenu(); };

    // The timer only looks for expired confirmations and hints, so either can last up to about a
    // quarter of a second beyond its limit.
    startTimer (250);
    reloadPresets();
}

PluginEditor::PresetView::~PresetView()
{
    // Takes the grid out before the members are destroyed, so the viewport is not left showing a
    // deleted component, whatever order they are declared in.
    viewport.setViewedComponent (nullptr, false);
}

//==============================================================================
void PluginEditor::PresetView::resized()
{
    const float s = scale();
    // At scale 1 this gives a margin of 10, rows of 34, gaps of 8, a button column of 132, a
    // folder button of 211 (132 * 1.6, cut) and a footer of 22.
    const int p = (int) (10 * s), R = (int) (34 * s), G = (int) (8 * s), B = (int) (132 * s);
    const int F = (int) (B * 1.6), T = (int) (22 * s);
    const int W = juce::jmax (0, getWidth() - 2 * p);
    int y = p, left = juce::jmax (0, getHeight() - 2 * p);
    // Cuts a strip off the top of the remaining height and returns its top and height. When the
    // page is too low the strips shrink to 0 instead of going negative.
    const auto take = [&] (int h)
    {
        const int got = juce::jmin (left, h);
        const int top = y;
        y += got;
        left -= got;
        return std::pair<int, int> (top, got);
    };

    const int b = juce::jmin (W, B);
    auto [r1, h1] = take (R);
    saveButton.setBounds (p + W - b, r1, b, h1);
    // The gap gives way before the width turns negative. With W = 780 at scale 1 the name field
    // gets 648 - 8 = 640 px, and the viewport below reuses that width to line up with it.
    const int nameWidth = (W - b) - juce::jmin (W - b, G);
    nameField.setBounds (p, r1, nameWidth, h1);
    take (G);
    auto [r2, h2] = take (R);
    const int f = juce::jmin (W, F);
    folderButton.setBounds (p + W - f, r2, f, h2);
    searchField.setBounds (p, r2, (W - f) - juce::jmin (W - f, G), h2);
    take (G);

    // The footer is taken from the bottom before the viewport gets the rest, so it keeps its place
    // when height is short.
    const int footerHeight = juce::jmin (left, T);
    footerArea = {p, y + left - footerHeight, W, footerHeight};
    left -= footerHeight;

    // Has to precede the button column: the take calls below advance y and use up left, which the
    // viewport still needs whole.
    viewport.setBounds (p, y, nameWidth, left);
    const int column = p + W - b;
    for (auto* button : {&loadButton, &renameButton, &deleteButton})
    {
        auto [top, h] = take (R);
        button->setBounds (column, top, b, h);
        if (button != &deleteButton)
            take (G);
    }
    take (3 * G);
    auto [top, h] = take (R);
    openFolderButton.setBounds (column, top, b, h);

    viewport.setScrollBarThickness (juce::jmax (6, (int) (10 * s)));
    // setFont applies to text entered later; the text already in the field is restyled by
    // applyFontToAllText.
    nameField.applyFontToAllText (makeUiFont (15 * s));
    searchField.applyFontToAllText (makeUiFont (15 * s));
    nameField.setFont (makeUiFont (15 * s));
    searchField.setFont (makeUiFont (15 * s));
    // Last, because the grid derives its columns from the viewport width, which depends on the
    // bounds and scroll bar thickness set above.
    grid->updateLayout();
}

// Tells an empty preset list from a filter that matches nothing, as each calls for a different
// next step. Returns an empty string while cards are shown.
juce::String PluginEditor::PresetView::getEmptyText() const
{
    if (! visiblePositions.empty())
        return {};
    if (presets.empty())
        return u8 ("Aucun preset pour l'instant.\nDonne un nom en haut puis ENREGISTRER : la chaîne actuelle est sauvegardée.");
    return u8 ("Aucun preset ne correspond à la recherche ou au dossier.");
}

// A hint younger than six seconds replaces the count. With a filter active the count reads "3 /
// 12", otherwise just "12".
juce::String PluginEditor::PresetView::getFooterText() const
{
    if ((juce::uint32) (now() - hintTime) < 6000u)
        return hintText;
    const auto total = (int) presets.size(), shown = (int) visiblePositions.size();
    const auto count = shown == total ? juce::String (total) : juce::String (shown) + " / " + juce::String (total);
    return u8 ("Presets : Documents/Quorvane (fichiers .vlr, partageables)  ·  ") + count + (total <= 1 ? " preset" : " presets");
}

void PluginEditor::PresetView::paint (juce::Graphics& g)
{
    const float s = scale();
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::control);
    g.fillRoundedRectangle (bounds, 10 * s);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, bounds.getWidth() - 1), juce::jmax (0.0f, bounds.getHeight() - 1), 10 * s, 1.0f);

    const auto vp = viewport.getBounds();
    g.setColour (Palette::background.withAlpha ((juce::uint8) 153));
    g.fillRoundedRectangle (vp.toFloat(), 8 * s);

    if (const auto empty = getEmptyText(); empty.isNotEmpty())
    {
        g.setColour (Palette::textDim);
        g.setFont (makeUiFont (14.5f * s));
        g.drawFittedText (empty, vp.getX() + 20, vp.getY() + 20, juce::jmax (0, vp.getWidth() - 40), juce::jmax (0, vp.getHeight() - 40),
            juce::Justification::centred, 3, 0.0f);
    }

    // The same test as in getFooterText, so the accent colour goes with a hint and the dim one
    // with the count; change both together.
    const bool fresh = (juce::uint32) (now() - hintTime) < 6000u;
    g.setColour (fresh ? Palette::accent : Palette::textDim);
    g.setFont (makeUiFont (12 * s));
    g.drawText (getFooterText(), footerArea, juce::Justification::centredLeft, true);
}

void PluginEditor::PresetView::timerCallback()
{
    const auto t = now();
    if (pendingConfirmation != noConfirmation && (juce::uint32) (t - confirmationTime) > 4000u)
    {
        pendingConfirmation = noConfirmation;
        updateButtons();
    }
    // Zeroing hintTime makes this repaint happen once per hint. While the page is hidden the time
    // is kept, and the first tick after it shows again clears it.
    if (isVisible() && hintTime != 0 && (juce::uint32) (t - hintTime) > 6000u)
    {
        hintTime = 0;
        repaint (footerArea);
    }
}

//==============================================================================
void PluginEditor::PresetView::reloadPresets()
{
    const auto root = presetRoot();
    // Replaces the whole list: pointers and references into the old one are dead from here, and
    // visiblePositions is stale until applyFilter below has run.
    presets = scanPresets (root);
    // A folder that has disappeared from disk would leave an empty page, so the filter falls back
    // to all folders.
    if (folderFilter == namedFolder && ! listPresetFolders (root).contains (filterFolder))
    {
        folderFilter = allFolders;
        filterFolder.clear();
    }
    applyFilter();
}

// Rebuilds the visible indices from the folder filter and the search text, then brings the grid,
// the folder button and the action buttons in line. It reads only the list in memory; changes on
// disk need reloadPresets.
void PluginEditor::PresetView::applyFilter()
{
    visiblePositions.clear();
    const auto query = searchField.getText();
    bool selectionExists = false;
    for (int i = 0; i < (int) presets.size(); ++i)
    {
        const auto& p = presets[(size_t) i];
        // Checked before the filter, so a selection that is merely hidden survives and comes back
        // with the filter. Only a key missing from the whole list is cleared below.
        selectionExists = selectionExists || p.key == selectedKey;
        bool passes = false;
        switch (folderFilter)
        {
            case allFolders:
                passes = true;
                break;
            case favouritesOnly:
                passes = p.isFavourite;
                break;
            case rootOnly:
                passes = p.folder.isEmpty();
                break;
            case namedFolder:
                passes = p.folder == filterFolder;
                break;
            default:
                break;
        }
        if (passes && p.matchesSearch (query))
            visiblePositions.push_back (i);
    }
    if (! selectionExists)
        selectedKey.clear();

    juce::String text = folderFilter == favouritesOnly ? u8 ("★ Favoris")
                        : folderFilter == rootOnly     ? juce::String ("Racine")
                        : folderFilter == namedFolder  ? filterFolder
                                                       : juce::String ("Tous les dossiers");
    folderButton.setButtonText (text + u8 (" ▾"));
    grid->updateLayout();
    updateButtons();
    repaint();
}

// Searches all presets, not just the visible ones, so the buttons also act on a selection the
// filter hides. The pointer lasts until the next reloadPresets.
const PresetInfo* PluginEditor::PresetView::findSelectedPreset() const
{
    for (const auto& p : presets)
        if (p.key == selectedKey)
            return &p;
    return nullptr;
}

void PluginEditor::PresetView::selectPreset (const juce::String& key)
{
    // Clicking the selected card again changes nothing, which preserves a name being typed and an
    // armed confirmation.
    if (key == selectedKey)
        return;
    // A confirmation armed for the previous preset must not carry over to the new one.
    if (pendingConfirmation != noConfirmation)
        clearConfirmation();
    selectedKey = key;
    // The field is filled silently, so its onTextChange does not run; updateButtons is called at
    // the end instead.
    if (const auto* p = findSelectedPreset())
        nameField.setText (p->name, juce::dontSendNotification);
    grid->updateLayout();
    scrollToSelection();
    updateButtons();
}

// Moves the view just enough to show the selected card, and not at all when the filter hides it.
// It relies on the columns and sizes of the last updateLayout, so callers run that first.
void PluginEditor::PresetView::scrollToSelection()
{
    int position = -1;
    for (int i = 0; i < (int) visiblePositions.size(); ++i)
        if (presets[(size_t) visiblePositions[(size_t) i]].key == selectedKey)
        {
            position = i;
            break;
        }
    if (position < 0)
        return;

    // The same row formula as getCardBounds. At scale 1 with 4 columns, position 9 is in row 2, so
    // top = 2 * 116 + 12 = 244 and the card ends at 348.
    const int top = juce::roundToInt ((float) (position / grid->columns) * (grid->cardHeight + grid->gap) + grid->gap);
    const int h = juce::roundToInt (grid->cardHeight);
    auto view = viewport.getViewPosition();
    const int visibleHeight = viewport.getMaximumVisibleHeight();
    // Leaves 8 px beyond the card on the side it came from. For a card ending at 348 and 300 px of
    // visible height, the view moves from 0 to 348 - 300 + 8 = 56.
    if (top < view.y)
        view.y = top - 8;
    else if (view.y + visibleHeight < top + h)
        view.y = top + h - visibleHeight + 8;
    viewport.setViewPosition (view);
}

// Derives the enabled state, colour and caption of the buttons from the selection, the typed name
// and the pending confirmation. It has to run after a change to one of these, or the buttons show
// the old state.
void PluginEditor::PresetView::updateButtons()
{
    const auto* selected = findSelectedPreset();
    const auto typed = getTypedName();
    loadButton.setEnabled (selected != nullptr && selected->isValid);
    deleteButton.setEnabled (selected != nullptr);
    // Compares the cleaned name, so a difference in outer spaces alone does not count as a new
    // name.
    renameButton.setEnabled (selected != nullptr && typed.isNotEmpty() && typed != selected->name);
    saveButton.setEnabled (typed.isNotEmpty());
    saveButton.setToggleState (pendingConfirmation == overwriteConfirmation, juce::dontSendNotification);
    saveButton.setButtonText (pendingConfirmation == overwriteConfirmation ? u8 ("ÉCRASER ?") : juce::String ("ENREGISTRER"));
    deleteButton.setToggleState (pendingConfirmation == deleteConfirmation, juce::dontSendNotification);
    deleteButton.setButtonText (pendingConfirmation == deleteConfirmation ? juce::String ("CONFIRMER ?") : juce::String ("SUPPRIMER"));
}

// The second trim is needed because dropping illegal characters can expose a space: "Lead /" loses
// the slash, becomes "Lead " and ends as "Lead". The result can be empty although the field is
// not.
juce::String PluginEditor::PresetView::getTypedName() const
{
    return juce::File::createLegalFileName (nameField.getText().trim()).trim();
}

// Only a named folder redirects saving; the all, favourites and root filters save into the root.
juce::File PluginEditor::PresetView::getSaveFolder() const
{
    const auto root = presetRoot();
    return folderFilter == namedFolder ? root.getChildFile (filterFolder) : root;
}

// Shows the message in the footer and also passes it to the processor as its status.
void PluginEditor::PresetView::showHint (const juce::String& message)
{
    hintText = message;
    hintTime = now();
    if (hintTime == 0)
        hintTime = 1; // 0 means "expired"
    processor->setStatusMessage (message);
    repaint (footerArea);
}

// There is one slot, so arming one kind drops the other, and arming again restarts the four
// seconds.
void PluginEditor::PresetView::armConfirmation (int kind)
{
    pendingConfirmation = kind;
    confirmationTime = now();
    updateButtons();
}

void PluginEditor::PresetView::clearConfirmation()
{
    pendingConfirmation = noConfirmation;
    updateButtons();
}

//==============================================================================
void PluginEditor::PresetView::savePreset()
{
    const auto name = getTypedName();
    if (name.isEmpty())
    {
        showHint ("Donne d'abord un nom au preset.");
        return;
    }
    const auto folder = getSaveFolder();
    const auto file = folder.getChildFile (name + ".vlr");
    // The first press on a name already taken only arms the button; a second press, or Return in
    // the name field, gets past this test while it is armed.
    if (file.existsAsFile() && pendingConfirmation != overwriteConfirmation)
    {
        armConfirmation (overwriteConfirmation);
        return;
    }
    // Also drops an armed delete, so that it does not outlive a save.
    if (pendingConfirmation != noConfirmation)
        clearConfirmation();
    folder.createDirectory();
    const bool ok = processor->savePresetFile (file);
    showHint (ok ? u8 ("Preset enregistré : ") + name : u8 ("Échec de l'enregistrement du preset."));
    reloadPresets();
    if (ok)
    {
        // Set directly instead of through selectPreset, which would put the name back into the
        // field. If the filter hides the new preset it is still selected, and scrollToSelection
        // does nothing.
        selectedKey = makePresetKey (presetRoot(), file);
        grid->updateLayout();
        scrollToSelection();
    }
    updateButtons();
}

// Replaces the current chain from the file and reports the outcome. The list and the selection are
// left alone, so no rescan follows.
void PluginEditor::PresetView::loadPreset (const PresetInfo& preset)
{
    if (pendingConfirmation != noConfirmation)
        clearConfirmation();
    const bool ok = processor->loadChainXml (preset.file);
    showHint (ok ? u8 ("Preset chargé : ") + preset.name + u8 ("  (↶ pour annuler)")
                 : "Fichier de preset invalide : " + preset.file.getFileName());
}

void PluginEditor::PresetView::renameSelectedPreset()
{
    const auto* selected = findSelectedPreset();
    const auto name = getTypedName();
    if (selected == nullptr || name.isEmpty())
        return;
    const auto preset = *selected;
    // Built from the preset's own folder, not from the folder filter, so a rename never moves a
    // preset to another folder.
    const auto target = preset.file.getParentDirectory().getChildFile (name + ".vlr");
    // Needed because moveFileTo deletes an existing target first, which would lose the other
    // preset.
    if (target.existsAsFile())
    {
        showHint (u8 ("Un preset porte déjà ce nom."));
        return;
    }
    if (preset.file.moveFileTo (target))
    {
        const auto newKey = makePresetKey (presetRoot(), target);
        // Favourites are looked up by key, and the key is derived from the file, so the entry has
        // to follow the file to its new key.
        renameFavourite (presetRoot(), preset.key, newKey);
        selectedKey = newKey;
        showHint (u8 ("Preset renommé : ") + name);
    }
    else
        showHint (u8 ("Échec du renommage."));
    reloadPresets();
}

// Called twice per deletion: the first call arms the confirmation, the second acts on the preset
// selected at that time.
void PluginEditor::PresetView::deleteSelectedPreset()
{
    const auto* selected = findSelectedPreset();
    if (selected == nullptr)
        return;
    if (pendingConfirmation != deleteConfirmation)
    {
        armConfirmation (deleteConfirmation);
        return;
    }
    clearConfirmation();
    const auto preset = *selected;
    // Only ever into the trash: a delete that cannot reach it deletes nothing.
    if (platform::moveToTrash (preset.file) == 0)
    {
        // The favourite entry and the selection go only once the file is in the trash; after a
        // failure the preset stays listed, starred and selected.
        toggleFavourite (presetRoot(), preset.key, false);
        selectedKey.clear();
        showHint (u8 ("Preset supprimé : ") + preset.name);
    }
    else
        showHint (u8 ("Échec de la suppression."));
    reloadPresets();
}

// The new state is the opposite of the one in the given preset. The list is rescanned only if the
// favourites could be written, otherwise the cards keep their stars.
void PluginEditor::PresetView::toggleFavouriteOf (const PresetInfo& preset)
{
    const bool was = preset.isFavourite;
    const auto name = preset.name;
    if (toggleFavourite (presetRoot(), preset.key, ! was))
    {
        showHint ((was ? u8 ("Retiré des favoris : ") : u8 ("Ajouté aux favoris : ")) + name);
        reloadPresets();
    }
    else
        showHint (u8 ("Échec de l'écriture des favoris."));
}

void PluginEditor::PresetView::duplicatePreset (const juce::File& file)
{
    const auto copy = makeUniqueCopyName (file);
    const bool ok = file.copyFileTo (copy);
    showHint (ok ? u8 ("Preset dupliqué : ") + copy.getFileNameWithoutExtension() : u8 ("Échec de la duplication."));
    reloadPresets();
    // On success the copy becomes the selection, and the layout is refreshed before scrolling
    // because scrollToSelection reads it.
    if (ok)
    {
        selectedKey = makePresetKey (presetRoot(), copy);
        grid->updateLayout();
        scrollToSelection();
        updateButtons();
    }
}

void PluginEditor::PresetView::movePreset (const PresetInfo& presetToMove, const juce::String& folderName)
{
    const auto preset = presetToMove; // the list is rescanned below
    const auto root = presetRoot();
    const auto destination = folderName.isEmpty() ? root : root.getChildFile (folderName);
    const auto target = destination.getChildFile (preset.file.getFileName());
    // Must precede the test for an existing file, otherwise moving a preset to where it already is
    // would be reported as a name clash with itself.
    if (target == preset.file)
        return;
    if (target.existsAsFile())
    {
        showHint (u8 ("Un preset porte déjà ce nom dans ce dossier."));
        return;
    }
    // The folder list dates from when the menu opened, so the destination may have to be created
    // again.
    destination.createDirectory();
    if (preset.file.moveFileTo (target))
    {
        const auto newKey = makePresetKey (root, target);
        renameFavourite (root, preset.key, newKey);
        selectedKey = newKey;
        showHint (u8 ("Preset déplacé : ") + preset.name);
    }
    else
        showHint (u8 ("Échec du déplacement."));
    reloadPresets();
}

//==============================================================================
void PluginEditor::PresetView::showFolderMenu()
{
    // Ids 1 to 3 are the fixed filters, 5 creates a folder and 10 + i is folders[i]. The same
    // snapshot goes to the handler, so an id still means the folder that was shown.
    const auto folders = listPresetFolders (presetRoot());
    juce::PopupMenu menu;
    menu.addItem (1, "Tous les dossiers", true, folderFilter == allFolders);
    menu.addItem (2, u8 ("★ Favoris"), true, folderFilter == favouritesOnly);
    menu.addItem (3, "Racine (sans dossier)", true, folderFilter == rootOnly);
    if (! folders.isEmpty())
        menu.addSeparator();
    for (int i = 0; i < folders.size(); ++i)
        menu.addItem (10 + i, folders[i], true, folderFilter == namedFolder && filterFolder == folders[i]);
    menu.addSeparator();
    menu.addItem (5, "Nouveau dossier (nom saisi en haut)");

    juce::Component::SafePointer<PresetView> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&folderButton), [safe, folders] (int result)
        {
        if (safe != nullptr)
            safe->handleFolderMenuResult (result, folders); });
}

void PluginEditor::PresetView::handleFolderMenuResult (int result, const juce::StringArray& folders)
{
    if (result == 0)
        return;
    if (result == 5)
    {
        createFolderFromName();
        return;
    }
    if (result >= 1 && result <= 3)
    {
        // Depends on allFolders, favouritesOnly and rootOnly having the values 0, 1 and 2, in the
        // order of the menu items. Reordering either side breaks the mapping.
        folderFilter = result - 1;
        filterFolder.clear();
    }
    else if (result >= 10 && result - 10 < folders.size())
    {
        folderFilter = namedFolder;
        filterFolder = folders[result - 10];
    }
    applyFilter();
}

void PluginEditor::PresetView::createFolderFromName()
{
    const auto name = getTypedName();
    if (name.isEmpty())
    {
        showHint ("Saisis d'abord le nom du dossier dans le champ du haut.");
        return;
    }
    const auto folder = presetRoot().getChildFile (name);
    // exists() is true for plain files too, so a file with this name also blocks the folder.
    if (folder.exists())
    {
        showHint (u8 ("Ce dossier existe déjà."));
        return;
    }
    if (! folder.createDirectory())
    {
        showHint (u8 ("Échec de la création du dossier."));
        return;
    }
    // Switching the filter to the new folder makes getSaveFolder return it, which is what the
    // message below announces.
    folderFilter = namedFolder;
    filterFolder = name;
    nameField.clear();
    showHint (u8 ("Dossier créé : ") + name + "  (les prochains presets s'y enregistrent)");
    reloadPresets();
}

void PluginEditor::PresetView::openPresetFolder()
{
    const auto root = presetRoot();
    // The root may not exist before the first save, so it is created here; if that fails, nothing
    // is opened.
    root.createDirectory();
    if (root.isDirectory())
        platform::openWithDesktop (root);
}
