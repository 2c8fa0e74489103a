/*
 * Builds the plus menu from the processor's current state and carries out the choice made in it.
 * showPlusMenu takes a fresh snapshot on each opening and returns at once; the chosen id arrives
 * later in handlePlusMenuResult, which calls the processor, switches tab or opens a dialog. The
 * update notice supplies the version entry and, when it changes, a new layout.
 */
#include "editor/PluginEditor.h"

#include "common/platform/UserLanguage.h"
#include "editor/UpdateNotice.h"
#include "services/BugReport.h"

PlusMenuState PluginEditor::readPlusMenuState() const
{
    PlusMenuState state;
    state.spaceToHost = processor.getSpaceToHost();
    state.learnRangeDb = processor.learnRangeDb.load();
    state.quickLearn = processor.quickLearn.load();
    state.seqLearn = processor.seqLearn.load();
    state.numSuspects = processor.getSuspects().size();
    state.updateShown = updateNotice->isShown();
    state.updateVersion = updateNotice->getLatest().version;
    state.french = platform::isUserLanguageFrench();
    return state;
}

void PluginEditor::showPlusMenu()
{
    buildPlusMenu (readPlusMenuState())
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&plusButton).withTargetScreenArea (plusButton.getScreenBounds()),
            [safe = juce::Component::SafePointer<PluginEditor> (this)] (int id)
            {
                // The menu is asynchronous and the editor can be deleted while it is open; the
                // safe pointer is then null and the choice is dropped.
                if (safe != nullptr)
                    safe->handlePlusMenuResult (id);
            });
}

void PluginEditor::handlePlusMenuResult (int id)
{
    using namespace PlusMenuIds;
    switch (id)
    {
        case resetGains:
            processor.resetAllGains();
            break;
        case pluginManager:
            showPluginManager();
            break;
        case presetsTab:
            setTab (EditorTab::presets);
            break;
        case retrySuspects:
            processor.retrySuspects();
            break;
        case spaceToHost:
            processor.setSpaceToHost (! processor.getSpaceToHost());
            break;
        case bugReport:
            hx::bugreport::showBugReportDialog (*this);
            break;
        case newVersion:
            showUpdateDialog();
            break;
        // The range travels inside the id: learnRangeBase + 24 gives 24 dB after the subtraction.
        // A new range needs its own case here, otherwise it falls to default and does nothing.
        case learnRangeBase + 12:
        case learnRangeBase + 24:
        case learnRangeBase + 36:
            processor.setLearnRangeDb (id - learnRangeBase);
            break;
        case quickLearn:
            processor.setQuickLearn (! processor.quickLearn.load());
            break;
        case seqLearn:
            processor.setSeqLearn (! processor.seqLearn.load());
            break;
        default: // 0 (dismissed), the version line
            break;
    }
}

void PluginEditor::refreshUpdateBanner()
{
    // refresh() runs even during construction, but the layout waits until the child components
    // exist.
    if (updateNotice->refresh() && constructed)
        resized();
}

void PluginEditor::showUpdateDialog()
{
    updateNotice->showDialog();
}
