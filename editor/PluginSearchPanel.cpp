/*
 * Builds the search entries from the plug-in descriptions and runs the panel that filters and
 * picks them. Typing refills filtered, a list of indices into entries, and the list box, whose
 * model is the panel itself, draws its rows through those indices. A click, Return in the field or
 * the list, and the manage button all end in pick, which closes the surrounding call-out box and
 * posts the chosen value to onChoice. Rows, entries and descriptions are three separate
 * numberings, so a row number has to be translated before it leaves the panel.
 */
#include "editor/PluginSearchPanel.h"

#include "editor/Palette.h"
#include "editor/UiFonts.h"

#include <algorithm>
#include <numeric>

std::vector<PluginSearchEntry> makePluginSearchEntries (const juce::Array<juce::PluginDescription>& descriptions,
    juce::Array<juce::PluginDescription>& effectsOut)
{
    effectsOut.clearQuick();
    for (const auto& d : descriptions)
        if (! d.isInstrument)
            effectsOut.add (d);

    // Indices are sorted instead of the effects themselves, so effectsOut keeps its order and each
    // index stays valid as a descriptionIndex.
    std::vector<int> order ((size_t) effectsOut.size());
    std::iota (order.begin(), order.end(), 0);
    // Natural order puts "Comp 2" before "Comp 10". The sort isn't stable, so effects with equal
    // names may come out in either order.
    std::sort (order.begin(), order.end(), [&] (int a, int b)
        { return effectsOut.getReference (a).name.compareNatural (effectsOut.getReference (b).name, false) < 0; });

    std::vector<PluginSearchEntry> entries;
    entries.reserve (order.size());
    for (const int i : order)
    {
        const auto& d = effectsOut.getReference (i);
        entries.push_back ({d.name, d.manufacturerName, (d.name + " " + d.manufacturerName + " " + d.category).toLowerCase(), i});
    }
    return entries;
}

bool SearchEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // With a modifier held, the arrows fall through to the text editor, so Shift+Up still extends
    // the text selection.
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());
    if (plain && onArrowKey != nullptr)
    {
        if (key.getKeyCode() == juce::KeyPress::upKey)
        {
            onArrowKey (-1);
            return true;
        }
        if (key.getKeyCode() == juce::KeyPress::downKey)
        {
            onArrowKey (1);
            return true;
        }
    }
    return juce::TextEditor::keyPressed (key);
}

PluginSearchPanel::PluginSearchPanel (std::vector<PluginSearchEntry> e, std::function<void (int)> choice)
    : entries (std::move (e)), onChoice (std::move (choice))
{
    searchField.setTextToShowWhenEmpty (juce::String::fromUTF8 ("Rechercher un plug-in…"), Palette::textDim);
    searchField.setFont (makeUiFont (15.0f));
    searchField.setColour (juce::TextEditor::backgroundColourId, Palette::background);
    searchField.setColour (juce::TextEditor::textColourId, Palette::text);
    searchField.setColour (juce::TextEditor::outlineColourId, Palette::outline);
    searchField.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    searchField.setColour (juce::CaretComponent::caretColourId, Palette::accent);
    searchField.setBorder ({});
    searchField.setIndents (10, 0);
    searchField.onTextChange = [this] { filterSearchResults(); };
    // With no row selected getSelectedRow gives -1, which pickRow ignores, so Return on an empty
    // result does nothing.
    searchField.onReturnKey = [this] { pickRow (list.getSelectedRow()); };
    searchField.onEscapeKey = [this] { dismiss(); };
    searchField.onArrowKey = [this] (int delta) { moveSelection (delta); };
    addAndMakeVisible (searchField);

    list.setModel (this);
    list.setRowHeight (30);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (list);

    manageButton.setButtonText (juce::String::fromUTF8 ("Gérer les plug-ins…"));
    manageButton.onClick = [this] { pick (managePlugins); };
    addAndMakeVisible (manageButton);

    setSize (360, 440);
    // The field is still empty here, so every entry passes and the first row starts out selected.
    filterSearchResults();
}

PluginSearchPanel::~PluginSearchPanel()
{
    // entries and filtered are declared after list and so are destroyed before it; detaching the
    // model first keeps the list from asking for rows out of vectors that are gone.
    list.setModel (nullptr);
}

void PluginSearchPanel::filterSearchResults()
{
    // Each word must occur somewhere in searchText, in any order and also inside a longer word:
    // "eq fab" finds an entry containing "fabrik" and "equalizer". Doubled spaces yield empty
    // tokens, which the loop skips.
    const auto tokens = juce::StringArray::fromTokens (searchField.getText().toLowerCase(), " ", {});
    filtered.clear();
    for (size_t i = 0; i < entries.size(); ++i)
    {
        bool passes = true;
        for (const auto& t : tokens)
            if (t.isNotEmpty() && ! entries[i].searchText.contains (t))
            {
                passes = false;
                break;
            }
        if (passes)
            filtered.push_back ((int) i);
    }

    // The list has to learn the new row count before a row is selected, or the selection would be
    // checked against the old one.
    list.updateContent();
    if (filtered.empty())
        list.deselectAllRows();
    else
        list.selectRow (0, false, true);
    list.scrollToEnsureRowIsOnscreen (0);
    repaint();
}

void PluginSearchPanel::moveSelection (int delta)
{
    const int rows = (int) filtered.size();
    if (rows == 0)
        return;
    // Without a selection the start lies just outside the list, so that one step lands on an end:
    // with 5 rows, Down goes from -1 to 0 and Up from 5 to 4.
    int current = list.getSelectedRow();
    if (current < 0)
        current = delta <= 0 ? rows : -1;
    // The selection stops at the first and last row; it doesn't wrap around.
    const int next = juce::jlimit (0, rows - 1, current + delta);
    list.selectRow (next, false, true);
    list.scrollToEnsureRowIsOnscreen (next);
}

void PluginSearchPanel::pickRow (int row)
{
    // Two lookups lead from the row to the effect: with filtered {2, 5}, row 1 is entries[5],
    // whose descriptionIndex is passed on.
    if (row >= 0 && row < (int) filtered.size())
        pick (entries[(size_t) filtered[(size_t) row]].descriptionIndex);
}

void PluginSearchPanel::pick (int value)
{
    // The message carries its own copy of the callback and doesn't capture this, because the panel
    // may be destroyed with its box before the message runs.
    auto choice = onChoice;
    dismiss();
    // Called once the box has started to close, never from inside the list's own handling.
    juce::MessageManager::callAsync ([choice = std::move (choice), value]
    {
        if (choice != nullptr)
            choice (value);
    });
}

void PluginSearchPanel::dismiss()
{
    // Outside a call-out box there is nothing to close and the call has no effect.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

int PluginSearchPanel::getNumRows()
{
    return (int) filtered.size();
}

void PluginSearchPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list box can ask for rows past the last one to fill its height, and those have no entry
    // behind them.
    if (row < 0 || row >= (int) filtered.size())
        return;
    const auto& e = entries[(size_t) filtered[(size_t) row]];
    const float w4 = (float) juce::jmax (width - 4, 0), h2 = (float) juce::jmax (height - 2, 0);

    if (selected)
    {
        g.setColour (Palette::button);
        g.fillRoundedRectangle (2.0f, 1.0f, w4, h2, 5.0f);
    }

    // The manufacturer takes at most 40 % of the text width and never more than 130. For a width
    // of 340, w4 is 336, t is 320 and m is 128: the name runs from x 10 to 196, the manufacturer
    // from 202 to 330. Without a manufacturer the name gets nearly the full width.
    const float t = juce::jmax (w4 - 16.0f, 0.0f);
    const float m = e.manufacturer.isNotEmpty() ? juce::jmin (0.4f * t, 130.0f) : 0.0f;

    g.setColour (Palette::text);
    g.setFont (makeUiFont (14.5f));
    g.drawText (e.name, juce::Rectangle<float> (10.0f, 1.0f, juce::jmax (t - (m + 6.0f), 0.0f), h2), juce::Justification::centredLeft, true);

    if (m > 0.0f)
    {
        g.setColour (Palette::textDim);
        g.setFont (makeUiFont (12.0f));
        g.drawText (e.manufacturer, juce::Rectangle<float> (t + 10.0f - m, 1.0f, m, h2), juce::Justification::centredRight, true);
    }
}

void PluginSearchPanel::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    pickRow (row);
}

// Reached when the list itself has the keyboard focus; Return in the search field comes through
// onReturnKey.
void PluginSearchPanel::returnKeyPressed (int row)
{
    pickRow (row);
}

void PluginSearchPanel::resized()
{
    // Space is handed out from the top, then the button takes the bottom and the list gets the
    // rest; each jmin keeps a small panel from producing negative sizes. At 360 by 440 the field
    // spans y 10 to 44, the list 52 to 392 and the button 400 to 430.
    const int w = juce::jmax (getWidth() - 20, 0);
    int h = juce::jmax (getHeight() - 20, 0);

    const int e = juce::jmin (h, 34);
    searchField.setBounds (10, 10, w, e);
    h -= e;
    const int fontHeight = juce::roundToInt (searchField.getFont().getHeight());
    // The top indent centres the line of text in the 34-pixel field: a font height of 15 gives 19
    // / 2 - 1 = 8.
    searchField.setIndents (10, juce::jmax ((34 - fontHeight) / 2 - 1, 0));

    const int gap = juce::jmin (h, 8);
    const int listY = 10 + e + gap;
    h -= gap;

    const int b = juce::jmin (h, 30);
    manageButton.setBounds (10, listY + h - b, w, b);
    h -= b;
    h -= juce::jmin (h, 8);

    list.setBounds (10, listY, w, h);
}

void PluginSearchPanel::parentHierarchyChanged()
{
    // The focus is requested in a later message, when the box has had time to come on screen,
    // since a component that isn't showing can't take it. The SafePointer turns null if the panel
    // is deleted first.
    juce::MessageManager::callAsync ([field = juce::Component::SafePointer<juce::Component> (&searchField)]
    {
        if (field != nullptr)
            field->grabKeyboardFocus();
    });
}

juce::StringArray PluginSearchPanel::getShownNames() const
{
    juce::StringArray names;
    for (const int i : filtered)
        names.add (entries[(size_t) i].name);
    return names;
}
