/*
 * Draws the filtered presets as a scrolling grid of cards, turns mouse and keyboard input into
 * selecting, loading and starring, and builds and answers the context menu of a card. A grid
 * position indexes the owner's visiblePositions, which in turn indexes its presets; presetAt
 * resolves the pair. updateLayout has to run after the list or the viewport width changes, because
 * drawing, hit testing and arrow keys read the sizes it stores. Actions go back to the owner, and
 * some of them rescan the list, so the handlers copy a preset before acting on it.
 */
#include "editor/Palette.h"
#include "editor/UiFonts.h"
#include "views/PluginEditorPresetView.h"

namespace
{
// Decodes the literal as UTF-8. The plain char pointer constructor of juce::String is meant for
// ASCII, so accented text has to pass through here.
juce::String u8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

PluginEditor::PresetView::Grid::Grid (PresetView& o)
    : owner (o)
{
    setWantsKeyboardFocus (true);
}

// Gives null for a position out of range, which covers the -1 used for "no card". The pointer
// leads into the owner's list and is dead after the next reloadPresets.
const PresetInfo* PluginEditor::PresetView::Grid::presetAt (int position) const
{
    if (position < 0 || position >= (int) owner.visiblePositions.size())
        return nullptr;
    return &owner.presets[(size_t) owner.visiblePositions[(size_t) position]];
}

// Fits as many columns of at least 230 scaled pixels as the viewport holds, then widens the cards
// to fill the row. At scale 1 and 1000 px, 988 / 242 gives 4 columns, and the five gaps leave
// (1000 - 60) / 4 = 235 px per card.
void PluginEditor::PresetView::Grid::updateLayout()
{
    const float s = owner.scale();
    gap = 12 * s;
    cardHeight = 104 * s;
    const float W = (float) juce::jmax (100, owner.viewport.getMaximumVisibleWidth());
    columns = juce::jmax (1, (int) ((W - gap) / (230 * s + gap)));
    cardWidth = (W - (float) (columns + 1) * gap) / (float) columns;
    const int count = (int) owner.visiblePositions.size();
    // Rounds up so that a partly filled last row counts: 9 cards in 4 columns give 12 / 4 = 3
    // rows, and at scale 1 a height of 3 * 116 + 12 = 360 px.
    const int rows = (count + columns - 1) / columns;
    const int height = rows < 1 ? 0 : (int) ((cardHeight + gap) * (float) rows + gap);
    setSize ((int) W, height);
    repaint();
}

// Cards run row by row. With 4 columns of 235 px at scale 1, card 5 sits in column 1, row 1, at x
// = 12 + 247 = 259 and y = 12 + 116 = 128.
juce::Rectangle<float> PluginEditor::PresetView::Grid::getCardBounds (int i) const
{
    const int c = i % columns, r = i / columns;
    return {gap + (float) c * (cardWidth + gap), gap + (float) r * (cardHeight + gap), cardWidth, cardHeight};
}

// The square around the star of paintCard, with 4 px of margin on each side. At scale 1 it is 32
// px wide and starts 36 px left of the card's right edge, which centres it on the star 20 px from
// that edge. Move both together.
juce::Rectangle<float> PluginEditor::PresetView::Grid::getStarClickBox (int i) const
{
    const float s = owner.scale();
    const auto card = getCardBounds (i);
    const float side = juce::jmax (0.0f, 24 * s + 8);
    return {card.getX() + cardWidth - 32 * s - 4, card.getY() + 8 * s - 4, side, side};
}

// The gaps belong to no card, so a point between two cards gives -1.
int PluginEditor::PresetView::Grid::cardIndexAt (juce::Point<float> point) const
{
    for (int i = 0; i < (int) owner.visiblePositions.size(); ++i)
        if (getCardBounds (i).contains (point))
            return i;
    return -1;
}

//==============================================================================
void PluginEditor::PresetView::Grid::mouseMove (const juce::MouseEvent& e)
{
    const int index = cardIndexAt (e.position);
    if (index != hoveredIndex)
    {
        hoveredIndex = index;
        repaint();
    }
}

void PluginEditor::PresetView::Grid::mouseExit (const juce::MouseEvent&)
{
    if (hoveredIndex != -1)
    {
        hoveredIndex = -1;
        repaint();
    }
}

void PluginEditor::PresetView::Grid::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    const int i = cardIndexAt (e.position);
    const auto* p = presetAt (i);
    if (p == nullptr)
        return;
    const auto preset = *p; // the actions below rescan the list
    // A right click on the star skips this branch and opens the menu, as it does elsewhere on the
    // card.
    if (! e.mods.isRightButtonDown() && getStarClickBox (i).contains (e.position))
    {
        owner.toggleFavouriteOf (preset);
        return;
    }
    // Selecting comes before the menu because its rename entry only prepares the name field, and
    // the rename itself works on the selected preset.
    owner.selectPreset (preset.key);
    if (e.mods.isRightButtonDown())
        owner.showCardMenu (preset);
}

void PluginEditor::PresetView::Grid::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int i = cardIndexAt (e.position);
    const auto* p = presetAt (i);
    // A double click on the star has already gone through mouseDown; without this test it would
    // load the preset as well.
    if (p == nullptr || getStarClickBox (i).contains (e.position))
        return;
    const auto preset = *p;
    owner.loadPreset (preset);
}

bool PluginEditor::PresetView::Grid::keyPressed (const juce::KeyPress& key)
{
    const int n = (int) owner.visiblePositions.size();
    if (n == 0)
        return false;
    // Stays -1 when nothing is selected or the filter hides the selection. The right arrow then
    // reaches card 0, and left and up are clamped to it.
    int a = -1;
    for (int i = 0; i < n; ++i)
        if (presetAt (i)->key == owner.selectedKey)
            a = i;

    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::returnKey)
    {
        if (a >= 0)
        {
            const auto preset = *presetAt (a);
            owner.loadPreset (preset);
        }
        return true;
    }

    int target;
    if (code == juce::KeyPress::rightKey)
        target = a + 1;
    else if (code == juce::KeyPress::leftKey)
        target = a - 1;
    else if (code == juce::KeyPress::downKey)
        target = a + columns;
    else if (code == juce::KeyPress::upKey)
        target = a - columns;
    else
        return false;

    // The clamp keeps the target on an existing card, so presetAt cannot return null here. With 9
    // cards in 4 columns, down from card 6 asks for 10 and gets 8, while up from card 2 asks for
    // -2 and gets 0.
    owner.selectPreset (presetAt (juce::jlimit (0, n - 1, target))->key);
    return true;
}

juce::String PluginEditor::PresetView::Grid::getTooltip()
{
    // hoveredIndex can outlast a change of filter; once it lies past the end, presetAt returns
    // null and no tooltip shows.
    const auto* p = presetAt (hoveredIndex);
    if (p == nullptr)
        return {};
    if (p->isValid)
        return p->name + "\n" + p->lines.joinIntoString ("\n");
    return p->name + "\nFichier illisible";
}

//==============================================================================
void PluginEditor::PresetView::Grid::paint (juce::Graphics& g)
{
    const int n = (int) owner.visiblePositions.size();
    if (n == 0)
        return;
    const float s = owner.scale();
    const auto clip = g.getClipBounds().toFloat();
    for (int i = 0; i < n; ++i)
    {
        const auto card = getCardBounds (i);
        if (card.getWidth() <= 0 || card.getHeight() <= 0 || clip.isEmpty() || ! card.intersects (clip))
            continue;
        const auto& p = *presetAt (i);
        paintCard (g, p, card, p.key == owner.selectedKey, i == hoveredIndex, s);
    }
}

void PluginEditor::PresetView::Grid::paintCard (juce::Graphics& g, const PresetInfo& p, juce::Rectangle<float> card,
    bool selected, bool hovered, float s) const
{
    const float x = card.getX(), y = card.getY();
    g.setColour (selected ? juce::Colour (0xff353941) : hovered ? Palette::control.brighter (0.12f)
                                                                : Palette::control);
    g.fillRoundedRectangle (card, 10 * s);

    const juce::Rectangle<float> border (x + 0.5f, y + 0.5f, juce::jmax (0.0f, cardWidth - 1), juce::jmax (0.0f, cardHeight - 1));
    if (selected)
    {
        g.setColour (Palette::accent);
        g.drawRoundedRectangle (border, 10 * s, 1.5f);
    }
    else
    {
        // The cast picks the overload that takes 0 to 255; a plain int would be ambiguous between
        // it and the float one.
        g.setColour (hovered ? Palette::accent.withAlpha ((juce::uint8) 115) : Palette::outline);
        g.drawRoundedRectangle (border, 10 * s, 1.0f);
    }

    juce::Path star;
    star.addStar ({x + cardWidth - 20 * s, y + 20 * s}, 5, 24 * s * 0.22f, 12 * s, 0.0f);
    if (p.isFavourite)
    {
        g.setColour (Palette::amber);
        g.fillPath (star);
    }
    else
    {
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) (hovered || selected ? 230 : 128)));
        g.strokePath (star, juce::PathStrokeType (1.2f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    const float ix = x + 14 * s, iy = y + 10 * s;
    const float iw = juce::jmax (0.0f, cardWidth - 28 * s), ih = juce::jmax (0.0f, cardHeight - 20 * s);
    // Text rows draw on a shared height budget, title first, so a card that is too low squeezes
    // the bottom row before the title. At scale 1 the budget is 84 px and the rows use 22 + 36 +
    // 16 = 74.
    float left = ih;
    const auto take = [&left] (float wanted)
    {
        const float got = juce::jmin (left, wanted);
        left -= got;
        return got;
    };
    const float h1 = take (22 * s), h2 = take (36 * s), h3 = take (16 * s);

    g.setColour (Palette::text);
    g.setFont (makeUiFont (16 * s, true));
    g.drawText (p.name, juce::Rectangle<float> (ix, iy, iw - juce::jmin (iw, 24 * s), h1), juce::Justification::centredLeft, true);

    g.setFont (makeUiFont (12.5f * s));
    const auto summaryArea = juce::Rectangle<float> (ix, iy + h1, iw, h2).toNearestInt();
    if (p.isValid)
    {
        g.setColour (Palette::textDim);
        g.drawFittedText (p.summary.isEmpty() ? u8 ("(chaîne vide)") : p.summary, summaryArea, juce::Justification::topLeft, 2, 1.0f);
    }
    else
    {
        g.setColour (Palette::warning);
        g.drawFittedText ("Fichier illisible", summaryArea, juce::Justification::topLeft, 2, 1.0f);
    }

    // Anchored to the bottom of the card, so the spare height falls between the summary and this
    // row.
    const float rowTop = iy + ih - h3;
    const auto font = makeUiFont (12 * s);
    g.setFont (font);
    float leftWidth = iw;
    if (p.folder.isNotEmpty())
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, p.folder, 0, 0);
        // The folder label gets its measured width plus a margin, but at most 40 % of the row, so
        // a long folder name cannot push out the stage count and date.
        const float labelWidth = juce::jmin (juce::jmin (glyphs.getBoundingBox (0, -1, true).getWidth() + 6 * s, 0.4f * iw), iw);
        g.setColour (Palette::accent);
        g.drawText (p.folder, juce::Rectangle<float> (ix + iw - labelWidth, rowTop, labelWidth, h3), juce::Justification::centredRight, true);
        leftWidth = iw - labelWidth;
    }
    juce::String info;
    if (p.isValid)
        info << p.numStages << (p.numStages < 2 ? u8 (" étage") : u8 (" étages")) << u8 ("  ·  ");
    info << juce::Time (p.modifiedMs).formatted ("%d/%m/%Y  %H:%M");
    g.setColour (Palette::textDim);
    g.drawText (info, juce::Rectangle<float> (ix, rowTop, leftWidth, h3), juce::Justification::centredLeft, true);
}

//==============================================================================
juce::PopupMenu PluginEditor::PresetView::makeCardMenu (const PresetInfo& p, const juce::StringArray& folders) const
{
    // Item ids are the contract with handleCardMenuResult: 1 to 5 are actions, 100 is the root and
    // 101 + i is folders[i]. The place the preset is already in stays greyed out.
    juce::PopupMenu menu;
    menu.addItem (1, "Charger", p.isValid);
    menu.addItem (2, p.isFavourite ? "Retirer des favoris" : "Ajouter aux favoris");
    menu.addSeparator();
    menu.addItem (3, "Renommer");
    menu.addItem (4, "Dupliquer");
    juce::PopupMenu move;
    move.addItem (100, "Racine (sans dossier)", p.folder.isNotEmpty());
    for (int i = 0; i < folders.size(); ++i)
        move.addItem (101 + i, folders[i], folders[i] != p.folder);
    menu.addSubMenu (u8 ("Déplacer vers"), move, true);
    menu.addSeparator();
    menu.addItem (5, "Supprimer");
    return menu;
}

// The menu is asynchronous, so the view may be gone or the list rescanned when the answer arrives.
// Hence the safe pointer, the key instead of a preset pointer, and the same folder snapshot that
// numbered the items.
void PluginEditor::PresetView::showCardMenu (const PresetInfo& preset)
{
    const auto folders = listPresetFolders (presetRoot());
    juce::Component::SafePointer<PresetView> safe (this);
    makeCardMenu (preset, folders).showMenuAsync (juce::PopupMenu::Options(), [safe, key = preset.key, folders] (int result)
        {
        if (safe != nullptr)
            safe->handleCardMenuResult (result, key, folders); });
}

void PluginEditor::PresetView::handleCardMenuResult (int result, const juce::String& key, const juce::StringArray& folders)
{
    if (result == 0)
        return;
    const PresetInfo* found = nullptr;
    for (const auto& p : presets)
        if (p.key == key)
            found = &p;
    // The preset may have left the list while the menu was open; the choice is then dropped.
    if (found == nullptr)
        return;
    const auto preset = *found;

    switch (result)
    {
        case 1:
            loadPreset (preset);
            break;
        case 2:
            toggleFavouriteOf (preset);
            break;
        case 3:
            nameField.grabKeyboardFocus();
            nameField.selectAll();
            showHint ("Saisis le nouveau nom en haut puis clique RENOMMER.");
            break;
        case 4:
            duplicatePreset (preset.file);
            break;
        case 5:
            // Selecting has to come first, since selectPreset cancels a pending confirmation when
            // the selection changes. The file goes only on a further click on the delete button.
            selectPreset (key);
            armConfirmation (deleteConfirmation);
            showHint ("Clique CONFIRMER ? pour supprimer ce preset.");
            break;
        case 100:
            movePreset (preset, {});
            break;
        default:
            // Folder ids are checked against the snapshot: with 3 folders, 101 to 103 are
            // accepted.
            if (result > 100 && result - 101 < folders.size())
                movePreset (preset, folders[result - 101]);
            break;
    }
}
