// The editor's side of the rack pages: which page shows, where, and its refresh.
#include "views/PluginEditorRackView.h"

void PluginEditor::RackPageDeleter::operator() (RackView* page) const noexcept
{
    delete page;
}

void PluginEditor::createRackPages()
{
    rackView.reset (new RackView (*this));
    addChildComponent (*rackView);
}

void PluginEditor::openRackView (int stage)
{
    if (stage < 0 || stage >= numStages || processor.getStages()[stage].type == (int) StageType::single)
        return;
    openRackStage = stage;
    if (rackView->getShownStage() != stage)
    {
        rackView->showStage (stage);
        layoutRackPages();
        rackView->rebuild();
        rackView->resized();
    }
    layoutColumns();
    resized();
    rackView->rebuild();
    repaint();
}

void PluginEditor::refreshRackPage()
{
    if (openRackStage < 0 || rackView == nullptr)
        return;
    if (processor.getStages()[openRackStage].type == (int) StageType::single)
    {
        closeRackView();
        return;
    }
    rackView->rebuild();
}

void PluginEditor::layoutRackPages()
{
    if (rackView == nullptr)
        return;
    const bool shown = openRackStage >= 0 && ! isAnalysisEnlarged();
    rackView->setVisible (shown);
    if (shown)
        rackView->setBounds (layoutRects.rackPageArea.getSmallestIntegerContainer());
}
