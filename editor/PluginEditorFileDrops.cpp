/*
 * Takes .vst3 files dragged onto the editor and loads the effects they hold into free places.
 * While dragOver is set, paintDropHint draws the hint. On a drop, the target places are computed
 * at once from the drop point; a posted message then matches the files to plug-in types and hands
 * each effect the next target. What could not be recognised or placed is reported in the
 * processor's status message.
 */
#include "editor/PluginEditor.h"

#include "editor/DropTargets.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"
#include "views/PluginEditorRackView.h"

namespace
{
bool isPluginFilePath (const juce::String& path)
{
    return path.endsWithIgnoreCase (".vst3");
}
} // namespace

bool PluginEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One matching file is enough to accept a mixed drag; addDroppedPlugins passes over the others
    // without counting them.
    for (const auto& f : files)
        if (isPluginFilePath (f))
            return true;
    return false;
}

void PluginEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void PluginEditor::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void PluginEditor::filesDropped (const juce::StringArray& files, int x, int y)
{
    dragOver = false;
    repaint();

    auto targets = computeDropTargets ({x, y});

    // The files are read only once the drop has returned: the file manager that started the
    // drag is not kept waiting for a scan.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PluginEditor> (this), files, targets = std::move (targets)]
    {
        if (safe != nullptr)
            safe->addDroppedPlugins (files, targets);
    });
}

std::vector<PluginLocation> PluginEditor::computeDropTargets (juce::Point<int> dropPoint) const
{
    if (openRackStage < 0)
    {
        const int numCards = (processor.viewMode != 0 || processor.cols2) ? 16 : 8;
        // A drop outside every card's area keeps start at 0. Card bounds are converted to editor
        // coordinates because the drop point is given in those.
        int start = 0;
        for (int i = 0; i < numCards; ++i)
            // A card not shown yet (past the last used one) still has its place in the column.
            if (cards[(size_t) i] != nullptr
                && getLocalArea (cards[(size_t) i].get(), cards[(size_t) i]->getLocalBounds()).contains (dropPoint))
            {
                start = i;
                break;
            }
        return droptargets::forCards (numCards, start, [this] (int slot)
            { return isSlotEmpty (slot); });
    }

    if (openRackStage >= numStages)
        return {};

    const auto type = (StageType) processor.getStages()[openRackStage].type.load();
    // A parallel stage, or a page without its view, keeps branch 0 and position 0 whatever the
    // drop point.
    int branch = 0, pos = 0;
    if (type != StageType::parallel && rackView != nullptr)
    {
        // Hidden cards keep their last bounds, so only the ones shown can take the drop.
        const auto inPage = rackView->getLocalPoint (this, dropPoint);
        bool found = false;
        for (int b = 0; b < maxRackBranches && ! found; ++b)
            for (int p = 0; p < maxRackPositions && ! found; ++p)
                if (auto* card = rackView->getCard (b, p); card != nullptr && card->isVisible() && card->getBounds().contains (inPage))
                {
                    branch = b;
                    pos = p;
                    found = true;
                }
    }
    return droptargets::forRackPage (openRackStage, type, branch, pos, [this] (const PluginLocation& loc)
        { return isLocationFree (loc); });
}

void PluginEditor::addDroppedPlugins (const juce::StringArray& files, const std::vector<PluginLocation>& targets)
{
    int unrecognised = 0, skipped = 0;
    // The index runs on across files, so one file holding several effects uses several targets.
    // With 2 targets, a first file of 3 effects and a second of 1, two are loaded and two are
    // counted as skipped.
    size_t next = 0;

    for (const auto& path : files)
    {
        if (! isPluginFilePath (path))
            continue;

        const auto types = findPluginTypesForFile (path);
        if (types.isEmpty())
        {
            // A file holding only instruments lands here too, since findPluginTypesForFile leaves
            // them out.
            ++unrecognised;
            continue;
        }

        for (const auto& desc : types)
        {
            if (next < targets.size())
                processor.loadPlugin (targets[next++], desc);
            else
                ++skipped;
        }
    }

    if (unrecognised == 0 && skipped == 0)
        return;

    juce::String text;
    if (unrecognised > 0)
        text << unrecognised << juce::String::fromUTF8 (" fichier(s) non reconnu(s) comme effet VST3. ");
    if (skipped > 0)
        text << skipped << juce::String::fromUTF8 (" plug-in(s) ignoré(s) : plus de place libre.");
    processor.setStatusMessage (text);
}

juce::Array<juce::PluginDescription> PluginEditor::findPluginTypesForFile (const juce::String& path)
{
    juce::Array<juce::PluginDescription> result;
    const auto wanted = juce::File (path).getFullPathName();
    auto& known = processor.getKnownPlugins();

    for (const auto& desc : known.getTypes())
        if (! desc.isInstrument && juce::File (desc.fileOrIdentifier).getFullPathName() == wanted)
            result.add (desc);

    if (! result.isEmpty())
        return result;

    // Not known yet: the list's scanner reads the file in a process of its own, and the
    // processor saves what the list gains.
    for (auto* format : processor.getFormatManager().getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        // The true argument lets the list answer for a file it already holds and that has not
        // changed. A known file with only instruments reaches this point that way, so instruments
        // are filtered out again below.
        known.scanAndAddFile (path, true, found, *format);
        for (auto* desc : found)
            if (! desc->isInstrument)
                result.add (*desc);

        if (! result.isEmpty())
            break;
    }
    return result;
}

bool PluginEditor::isLocationFree (const PluginLocation& loc) const
{
    if (loc.stage < 0 || loc.stage >= numStages)
        return false;

    auto& stage = processor.getStages()[loc.stage];
    // A unit still loading counts as taken, so a second drop can't claim the place of a plug-in on
    // its way in.
    const auto isEmpty = [] (const UnitRecord& u)
    { return ! (u.hasPlugin.load() || u.loading.load() || u.placeholder); };

    // Branch -1 addresses the stage's own unit, which is a target only while the stage's type is
    // 0; pos is not looked at in that case.
    if (loc.branch == -1)
        return stage.type == 0 && isEmpty (stage.unit);

    if (loc.branch < 0 || loc.branch >= maxRackBranches || loc.pos < 0 || loc.pos >= maxRackPositions)
        return false;

    // The fixed limits above bound the indices; these follow the stage as it is now, whose type
    // and branch count may leave part of that range out of use.
    const int positions = stage.type == (int) StageType::multiband ? multibandPositions : maxRackPositions;
    if (loc.branch >= processor.getNumBranches (loc.stage) || loc.pos >= positions)
        return false;

    auto& unit = processor.getUnit (loc);
    return isEmpty (unit) && unit.nestedStage.load() < 0;
}

void PluginEditor::paintDropHint (juce::Graphics& g)
{
    if (! dragOver)
        return;

    const float s = getUiScale();
    const auto area = layoutRects.rackPageArea;
    g.setColour (Palette::accent.withAlpha (0.1f));
    g.fillRoundedRectangle (area, 10.0f * s);
    g.setColour (Palette::accent);
    // The 2-pixel stroke is centred on its path, so a 1-pixel inset keeps it within the area; jmax
    // stops a tiny area from giving a negative size.
    g.drawRoundedRectangle ({area.getX() + 1.0f, area.getY() + 1.0f, juce::jmax (area.getWidth() - 2.0f, 0.0f), juce::jmax (area.getHeight() - 2.0f, 0.0f)},
        10.0f * s, 2.0f);
    g.setFont (makeUiFont (20.0f * s, true));
    g.drawText (juce::String::fromUTF8 ("Dépose un ou plusieurs plug-ins .vst3 ici"), area, juce::Justification::centred, false);
}
